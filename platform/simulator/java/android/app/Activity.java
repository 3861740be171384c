package android.app;

import android.content.ClipboardManager;
import android.content.Context;
import android.content.Intent;
import android.content.pm.PackageManager;
import android.content.res.Resources;
import org.emberhost.simulator.Device;

public class Activity extends Context {
  private final PackageManager packageManager = new PackageManager();
  private final Resources resources = new Resources();
  private final ClipboardManager clipboard = new ClipboardManager();

  @Override
  public PackageManager getPackageManager() {
    Device.check("Activity.getPackageManager");
    return packageManager;
  }

  @Override
  public String getPackageName() {
    Device.check("Activity.getPackageName");
    return PackageManager.ownPackageName();
  }

  @Override
  public Resources getResources() {
    Device.check("Activity.getResources");
    return resources;
  }

  @Override
  public Object getSystemService(String name) {
    Device.check("Activity.getSystemService");
    return CLIPBOARD_SERVICE.equals(name) ? clipboard : null;
  }

  @Override
  public java.io.File getObbDir() {
    Device.check("Activity.getObbDir");
    return new java.io.File("/storage/emulated/0/Android/obb/" + getPackageName());
  }

  public Intent getIntent() {
    Device.check("Activity.getIntent");
    return Intent.launchIntent();
  }

  /** At once on the UI thread; from any other thread, posted to it. */
  public final void runOnUiThread(Runnable action) {
    android.os.Looper main = android.os.Looper.getMainLooper();
    if (main.isCurrentThread()) action.run();
    else main.post(action);
  }

  /** RESULT_OK and RESULT_CANCELED of an activity's result. */
  public static final int RESULT_OK = -1;
  public static final int RESULT_CANCELED = 0;

  /**
   * Starts a vendor screen; what it returns (the profile says) comes back to
   * onActivityResult on the UI thread, under the request code it was started with.
   */
  public void startActivityForResult(Intent intent, int requestCode) {
    Device.check("Activity.startActivityForResult");
    Device.record("activity started for result " + requestCode + ": " + intent.getAction());
    org.emberhost.simulator.Screens.start(intent, requestCode, this::onActivityResult);
  }

  protected void onActivityResult(int requestCode, int resultCode, Intent data) {}

  @Override
  public void startActivity(Intent intent) {
    Device.check("Activity.startActivity");
    if (Intent.ACTION_VIEW.equals(intent.getAction()) && intent.getData() != null) {
      String url = intent.getData().toString();
      Device.record((url.contains("/store/apps/details?id=") ? "store page opened: " : "view opened: ") + url);
    } else {
      Device.record("activity started: " + intent.getAction());
    }
  }
}
