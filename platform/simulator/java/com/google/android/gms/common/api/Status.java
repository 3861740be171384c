package com.google.android.gms.common.api;

public class Status implements Result {
  private final int code;

  public Status(int code) {
    this.code = code;
  }

  public int getStatusCode() {
    return code;
  }

  public boolean isSuccess() {
    return code == 0;
  }

  @Override
  public Status getStatus() {
    return this;
  }
}
