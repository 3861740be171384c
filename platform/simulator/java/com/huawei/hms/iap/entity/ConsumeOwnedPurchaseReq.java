package com.huawei.hms.iap.entity;

import org.emberhost.simulator.Device;

public class ConsumeOwnedPurchaseReq {
  private String purchaseToken;

  public ConsumeOwnedPurchaseReq() {}

  public void setPurchaseToken(String token) {
    Device.record("ConsumeOwnedPurchaseReq.setPurchaseToken(" + token + ")");
    purchaseToken = token;
  }

  public String getPurchaseToken() { return purchaseToken; }

  @Override
  public String toString() {
    return String.valueOf(purchaseToken);
  }
}
