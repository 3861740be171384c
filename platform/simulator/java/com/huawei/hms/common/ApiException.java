package com.huawei.hms.common;

public class ApiException extends Exception {
  private static final long serialVersionUID = 1L;
  private final int statusCode;

  public ApiException(int statusCode, String message) {
    super(statusCode + ": " + message);
    this.statusCode = statusCode;
  }

  public int getStatusCode() {
    return statusCode;
  }
}
