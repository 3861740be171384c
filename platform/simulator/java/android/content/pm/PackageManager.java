package android.content.pm;

import java.util.AbstractList;
import java.util.ArrayList;
import java.util.List;
import org.emberhost.simulator.Device;

public class PackageManager {
  public static final int GET_SIGNATURES = 64;
  public static final int GET_META_DATA = 128;

  public static class NameNotFoundException extends Exception {
    private static final long serialVersionUID = 1L;

    public NameNotFoundException(String name) {
      super(name);
    }
  }

  public static String ownPackageName() {
    return Device.packageName();
  }

  public List<PackageInfo> getInstalledPackages(int flags) {
    Device.check("PackageManager.getInstalledPackages");
    final List<PackageInfo> all = new ArrayList<>();
    for (String name : Device.installedPackages()) all.add(PackageInfo.named(name));
    final int failAt = Device.failInstalledPackageAt;
    if (failAt < 0) return all;
    // A list that breaks part way, as a binder transaction that dies mid-scan does.
    return new AbstractList<PackageInfo>() {
      @Override
      public PackageInfo get(int index) {
        if (index >= failAt) throw new IllegalStateException("package service died at entry " + index);
        return all.get(index);
      }

      @Override
      public int size() {
        return all.size();
      }
    };
  }

  public PackageInfo getPackageInfo(String packageName, int flags) throws NameNotFoundException {
    Device.check("PackageManager.getPackageInfo");
    if (!Device.packageName().equals(packageName)) throw new NameNotFoundException(packageName);
    PackageInfo p = PackageInfo.named(packageName);
    p.versionName = Device.versionName();
    p.versionCode = Device.versionCode();
    p.applicationInfo = new ApplicationInfo(packageName, Device.label(), null);
    if ((flags & GET_SIGNATURES) != 0) {
      List<byte[]> certs = Device.signatures();
      p.signatures = new Signature[certs.size()];
      for (int i = 0; i < certs.size(); i++) p.signatures[i] = new Signature(certs.get(i));
    }
    return p;
  }

  public ApplicationInfo getApplicationInfo(String packageName, int flags) throws NameNotFoundException {
    Device.check("PackageManager.getApplicationInfo");
    if (!Device.packageName().equals(packageName)) throw new NameNotFoundException(packageName);
    java.util.Map<String, String> meta = Device.metaData();
    android.os.Bundle bundle = (flags & GET_META_DATA) != 0 && meta != null ? new android.os.Bundle(meta) : null;
    return new ApplicationInfo(packageName, Device.label(), bundle);
  }
}
