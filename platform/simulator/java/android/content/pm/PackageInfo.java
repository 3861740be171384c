package android.content.pm;

public class PackageInfo {
  public String packageName;
  public String versionName;
  public int versionCode;
  public ApplicationInfo applicationInfo;
  public Signature[] signatures;

  static PackageInfo named(String name) {
    PackageInfo p = new PackageInfo();
    p.packageName = name;
    return p;
  }
}
