package com.huawei.hms.iap.entity;

import org.emberhost.simulator.Device;

public class PurchaseIntentReq {
  private String productId;
  private int priceType;
  private String developerPayload;

  public PurchaseIntentReq() {}

  public void setProductId(String id) {
    Device.record("PurchaseIntentReq.setProductId(" + id + ")");
    productId = id;
  }

  public void setPriceType(int type) {
    Device.record("PurchaseIntentReq.setPriceType(" + type + ")");
    priceType = type;
  }

  public void setDeveloperPayload(String payload) {
    Device.record("PurchaseIntentReq.setDeveloperPayload(" + payload + ")");
    developerPayload = payload;
  }

  public String getProductId() { return productId; }
  public int getPriceType() { return priceType; }
  public String getDeveloperPayload() { return developerPayload; }

  @Override
  public String toString() {
    return productId + ", " + priceType + ", " + developerPayload;
  }
}
