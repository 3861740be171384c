package com.huawei.hms.support.hwid.request;

import java.util.TreeSet;
import org.emberhost.simulator.Device;

public class HuaweiIdAuthParamsHelper {
  private final TreeSet<String> asks = new TreeSet<>();

  public HuaweiIdAuthParamsHelper(HuaweiIdAuthParams from) {
    Device.record("HuaweiIdAuthParamsHelper(" + from + ")");
    asks.addAll(from.asks());
  }

  public HuaweiIdAuthParamsHelper setIdToken() {
    Device.record("HuaweiIdAuthParamsHelper.setIdToken");
    asks.add("idToken");
    return this;
  }

  public HuaweiIdAuthParamsHelper setAccessToken() {
    Device.record("HuaweiIdAuthParamsHelper.setAccessToken");
    asks.add("accessToken");
    return this;
  }

  public HuaweiIdAuthParamsHelper setAuthorizationCode() {
    Device.record("HuaweiIdAuthParamsHelper.setAuthorizationCode");
    asks.add("authorizationCode");
    return this;
  }

  public HuaweiIdAuthParams createParams() {
    Device.record("HuaweiIdAuthParamsHelper.createParams");
    return new HuaweiIdAuthParams(new TreeSet<>(asks));
  }
}
