package com.huawei.hms.support.api.client;

import android.app.Activity;
import android.content.Intent;
import org.emberhost.simulator.Device;

/** A status; with a resolution, it can start the screen that resolves it (the purchase screen). */
public class Status {
  private final int code;
  private final Intent resolution; // null: nothing to start

  public Status(int code, Intent resolution) {
    this.code = code;
    this.resolution = resolution;
  }

  public int getStatusCode() {
    return code;
  }

  public boolean hasResolution() {
    Device.record("Status.hasResolution -> " + (resolution != null));
    return resolution != null;
  }

  public void startResolutionForResult(Activity activity, int requestCode) {
    Device.check("Status.startResolutionForResult");
    Device.record("Status.startResolutionForResult(" + requestCode + ")");
    activity.startActivityForResult(resolution, requestCode);
  }
}
