package com.huawei.hms.jos;

import android.app.Activity;
import com.huawei.hms.support.hwid.result.AuthHuaweiId;
import org.emberhost.simulator.Device;

public final class JosApps {
  private JosApps() {}

  public static JosAppsClient getJosAppsClient(Activity activity, AuthHuaweiId account) {
    Device.check("JosApps.getJosAppsClient");
    Device.record("JosApps.getJosAppsClient(" + activity.getClass().getSimpleName() + ", " + account + ")");
    return new JosAppsClient();
  }
}
