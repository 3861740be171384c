package com.google.android.gms.auth.api.signin;

/** A signed-in Google account. Its text form names the account, never its token. */
public class GoogleSignInAccount {
  private final String id;
  private final String idToken;

  GoogleSignInAccount(String id, String idToken) {
    this.id = id;
    this.idToken = idToken;
  }

  public String getId() {
    return id;
  }

  public String getIdToken() {
    return idToken;
  }

  @Override
  public String toString() {
    return "GoogleSignInAccount{id=" + id + "}";
  }
}
