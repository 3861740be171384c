package com.google.android.gms.auth.api.signin;

import com.google.android.gms.common.api.Result;
import com.google.android.gms.common.api.Status;

/** The outcome of a sign-in: an account, or none. */
public class GoogleSignInResult implements Result {
  private final GoogleSignInAccount account;
  private final Status status;

  public GoogleSignInResult(GoogleSignInAccount account, Status status) {
    this.account = account;
    this.status = status;
  }

  public boolean isSuccess() {
    return account != null;
  }

  public GoogleSignInAccount getSignInAccount() {
    return account;
  }

  @Override
  public Status getStatus() {
    return status;
  }
}
