package com.huawei.hms.iap.entity;

import java.util.List;

public class OwnedPurchasesResult {
  private final List<String> data, signatures;

  public OwnedPurchasesResult(List<String> data, List<String> signatures) {
    this.data = data;
    this.signatures = signatures;
  }

  public List<String> getInAppPurchaseDataList() { return data; }
  public List<String> getInAppSignature() { return signatures; }
}
