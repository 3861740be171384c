package com.huawei.hms.iap.entity;

public class IsEnvReadyResult {
  public IsEnvReadyResult() {}
}
