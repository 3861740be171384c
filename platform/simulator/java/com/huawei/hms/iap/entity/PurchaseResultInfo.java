package com.huawei.hms.iap.entity;

public class PurchaseResultInfo {
  private final int returnCode;
  private final String data, signature;

  public PurchaseResultInfo(int returnCode, String data, String signature) {
    this.returnCode = returnCode;
    this.data = data;
    this.signature = signature;
  }

  public int getReturnCode() { return returnCode; }
  public String getInAppPurchaseData() { return data; }
  public String getInAppDataSignature() { return signature; }
}
