package android.content.pm;

public class ApplicationInfo {
  public String packageName;
  public android.os.Bundle metaData;
  private final String label;

  ApplicationInfo(String packageName, String label, android.os.Bundle metaData) {
    this.packageName = packageName;
    this.label = label;
    this.metaData = metaData;
  }

  public CharSequence loadLabel(PackageManager pm) {
    return new StringBuilder(label);
  }
}
