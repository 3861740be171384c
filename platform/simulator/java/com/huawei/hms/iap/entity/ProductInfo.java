package com.huawei.hms.iap.entity;

public class ProductInfo {
  private final String productId, price, currency;

  public ProductInfo(String productId, String price, String currency) {
    this.productId = productId;
    this.price = price;
    this.currency = currency;
  }

  public String getProductId() { return productId; }
  public String getPrice() { return price; }
  public String getCurrency() { return currency; }
}
