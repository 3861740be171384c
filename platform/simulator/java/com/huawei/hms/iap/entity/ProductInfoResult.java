package com.huawei.hms.iap.entity;

import java.util.List;

public class ProductInfoResult {
  private final List<ProductInfo> list;

  public ProductInfoResult(List<ProductInfo> list) {
    this.list = list;
  }

  public List<ProductInfo> getProductInfoList() {
    return list;
  }
}
