package com.google.android.gms.common.api;

import org.emberhost.simulator.Device;
import org.emberhost.simulator.Vendor;

/** A result that is there at once, or arrives later through a callback on the vendor thread. */
public class PendingResult<R extends Result> {
  private final R result;
  private final boolean done;

  public PendingResult(R result, boolean done) {
    this.result = result;
    this.done = done;
  }

  public boolean isDone() {
    return done;
  }

  public R get() {
    return result;
  }

  public void setResultCallback(ResultCallback<R> callback) {
    Device.record("PendingResult.setResultCallback");
    Vendor.callback(() -> {
      Device.record("ResultCallback.onResult on " + Thread.currentThread().getName());
      callback.onResult(result);
    });
  }
}
