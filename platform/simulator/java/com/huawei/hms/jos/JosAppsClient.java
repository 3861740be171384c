package com.huawei.hms.jos;

import org.emberhost.simulator.Device;

public class JosAppsClient {
  JosAppsClient() {}

  public void init() {
    Device.check("JosAppsClient.init");
    Device.record("JosAppsClient.init");
  }
}
