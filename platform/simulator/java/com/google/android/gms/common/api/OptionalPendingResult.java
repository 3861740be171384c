package com.google.android.gms.common.api;

public class OptionalPendingResult<R extends Result> extends PendingResult<R> {
  public OptionalPendingResult(R result, boolean done) {
    super(result, done);
  }
}
