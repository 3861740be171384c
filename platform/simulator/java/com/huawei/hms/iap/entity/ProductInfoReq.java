package com.huawei.hms.iap.entity;

import java.util.ArrayList;
import java.util.List;
import org.emberhost.simulator.Device;

public class ProductInfoReq {
  private int priceType;
  private List<String> productIds = new ArrayList<>();

  public ProductInfoReq() {}

  public void setPriceType(int type) {
    Device.record("ProductInfoReq.setPriceType(" + type + ")");
    priceType = type;
  }

  public void setProductIds(List<String> ids) {
    Device.record("ProductInfoReq.setProductIds(" + ids + ")");
    productIds = new ArrayList<>(ids);
  }

  public int getPriceType() { return priceType; }
  public List<String> getProductIds() { return new ArrayList<>(productIds); }

  @Override
  public String toString() {
    return priceType + ", " + productIds;
  }
}
