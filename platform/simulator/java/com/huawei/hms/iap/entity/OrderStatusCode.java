package com.huawei.hms.iap.entity;

/** The store's status codes (the simulator's values). */
public final class OrderStatusCode {
  private OrderStatusCode() {}

  public static final int ORDER_STATE_SUCCESS = 0;
  public static final int ORDER_STATE_FAILED = -1;
  public static final int ORDER_STATE_CANCEL = 60000;
  public static final int ORDER_STATE_PARAM_ERROR = 60001;
  public static final int ORDER_HWID_NOT_LOGIN = 60050;
  public static final int ORDER_PRODUCT_OWNED = 60051;
  public static final int ORDER_PRODUCT_NOT_OWNED = 60052;
  public static final int ORDER_ACCOUNT_AREA_NOT_SUPPORTED = 60054;
}
