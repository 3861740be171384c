package com.huawei.hmf.tasks;

import org.emberhost.simulator.Device;
import org.emberhost.simulator.Vendor;

/**
 * An HMS answer: a result or a failure, decided when the simulated service made it.
 * Listeners hear of it on the vendor callback thread, each once, after they are added.
 */
public class Task<T> {
  private final String name;
  private final T result;
  private final Exception failure;

  private Task(String name, T result, Exception failure) {
    this.name = name;
    this.result = result;
    this.failure = failure;
  }

  public static <T> Task<T> succeeded(String name, T result) {
    return new Task<>(name, result, null);
  }

  public static <T> Task<T> failed(String name, Exception failure) {
    return new Task<>(name, null, failure);
  }

  public boolean isComplete() {
    return true;
  }

  public boolean isSuccessful() {
    return failure == null;
  }

  public T getResult() {
    return result;
  }

  public Exception getException() {
    return failure;
  }

  public Task<T> addOnSuccessListener(OnSuccessListener<T> listener) {
    Device.record("Task(" + name + ").addOnSuccessListener");
    if (failure == null)
      Vendor.callback(() -> {
        Device.record("Task(" + name + ") onSuccess on " + Thread.currentThread().getName());
        listener.onSuccess(result);
      });
    return this;
  }

  public Task<T> addOnFailureListener(OnFailureListener listener) {
    Device.record("Task(" + name + ").addOnFailureListener");
    if (failure != null)
      Vendor.callback(() -> {
        Device.record("Task(" + name + ") onFailure on " + Thread.currentThread().getName());
        listener.onFailure(failure);
      });
    return this;
  }
}
