package com.huawei.hms.support.hwid.request;

import java.util.Set;
import java.util.TreeSet;

/** What a sign-in asks for: any of "idToken", "accessToken", "authorizationCode". */
public class HuaweiIdAuthParams {
  public static final HuaweiIdAuthParams DEFAULT_AUTH_REQUEST_PARAM = new HuaweiIdAuthParams(new TreeSet<>());

  private final Set<String> asks;

  HuaweiIdAuthParams(Set<String> asks) {
    this.asks = asks;
  }

  public Set<String> asks() {
    return new TreeSet<>(asks);
  }

  @Override
  public String toString() {
    return this == DEFAULT_AUTH_REQUEST_PARAM ? "DEFAULT_AUTH_REQUEST_PARAM" : "params" + asks;
  }
}
