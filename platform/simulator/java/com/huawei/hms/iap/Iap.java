package com.huawei.hms.iap;

import android.app.Activity;
import org.emberhost.simulator.Device;

public final class Iap {
  private Iap() {}

  public static IapClient getIapClient(Activity activity) {
    Device.check("Iap.getIapClient");
    Device.record("Iap.getIapClient(" + activity.getClass().getSimpleName() + ")");
    return new IapClient();
  }
}
