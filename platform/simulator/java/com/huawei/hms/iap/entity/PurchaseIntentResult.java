package com.huawei.hms.iap.entity;

import com.huawei.hms.support.api.client.Status;

public class PurchaseIntentResult {
  private final Status status;

  public PurchaseIntentResult(Status status) {
    this.status = status;
  }

  public Status getStatus() {
    return status;
  }
}
