package android.content;

import android.content.pm.PackageManager;
import android.content.res.Resources;

public abstract class Context {
  public static final String CLIPBOARD_SERVICE = "clipboard";

  public abstract PackageManager getPackageManager();

  public abstract String getPackageName();

  public abstract Resources getResources();

  public abstract Object getSystemService(String name);

  public abstract java.io.File getObbDir();

  public abstract void startActivity(Intent intent);
}
