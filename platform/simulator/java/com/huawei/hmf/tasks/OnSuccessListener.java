package com.huawei.hmf.tasks;

public interface OnSuccessListener<T> {
  void onSuccess(T result);
}
