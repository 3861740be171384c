package com.huawei.hms.iap.entity;

import org.emberhost.simulator.Device;

public class OwnedPurchasesReq {
  private int priceType;
  private String continuationToken;

  public OwnedPurchasesReq() {}

  public void setPriceType(int type) {
    Device.record("OwnedPurchasesReq.setPriceType(" + type + ")");
    priceType = type;
  }

  public void setContinuationToken(String token) {
    Device.record("OwnedPurchasesReq.setContinuationToken(" + token + ")");
    continuationToken = token;
  }

  @Override
  public String toString() {
    return priceType + (continuationToken == null ? "" : ", " + continuationToken);
  }
}
