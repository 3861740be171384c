package com.huawei.hms.iap;

import com.huawei.hms.common.ApiException;
import com.huawei.hms.support.api.client.Status;

public class IapApiException extends ApiException {
  private static final long serialVersionUID = 1L;
  private final Status status;

  public IapApiException(Status status) {
    super(status.getStatusCode(), "in-app purchases failed");
    this.status = status;
  }

  public Status getStatus() {
    return status;
  }
}
