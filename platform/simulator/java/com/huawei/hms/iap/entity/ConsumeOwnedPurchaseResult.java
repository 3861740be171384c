package com.huawei.hms.iap.entity;

public class ConsumeOwnedPurchaseResult {
  public ConsumeOwnedPurchaseResult() {}
}
