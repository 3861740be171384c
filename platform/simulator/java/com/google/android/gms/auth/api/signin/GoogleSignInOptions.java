package com.google.android.gms.auth.api.signin;

import org.emberhost.simulator.Device;

/** What a sign-in asks for: the e-mail address, an ID token for a server client id. */
public class GoogleSignInOptions {
  public static final GoogleSignInOptions DEFAULT_SIGN_IN = new GoogleSignInOptions(false, null);

  final boolean email;
  final String serverClientId; // null: no ID token asked for

  GoogleSignInOptions(boolean email, String serverClientId) {
    this.email = email;
    this.serverClientId = serverClientId;
  }

  /** Whether an ID token was asked for (the simulated client reads it). */
  public boolean wantsIdToken() {
    return serverClientId != null;
  }

  public static final class Builder {
    private boolean email;
    private String serverClientId;

    public Builder(GoogleSignInOptions from) {
      Device.record("GoogleSignInOptions.Builder(" + (from == DEFAULT_SIGN_IN ? "DEFAULT_SIGN_IN" : "options") + ")");
      email = from.email;
      serverClientId = from.serverClientId;
    }

    public Builder requestEmail() {
      Device.check("GoogleSignInOptions.Builder.requestEmail");
      Device.record("GoogleSignInOptions.Builder.requestEmail");
      email = true;
      return this;
    }

    public Builder requestIdToken(String serverClientId) {
      Device.record("GoogleSignInOptions.Builder.requestIdToken(" + serverClientId + ")");
      this.serverClientId = serverClientId;
      return this;
    }

    public GoogleSignInOptions build() {
      Device.record("GoogleSignInOptions.Builder.build");
      return new GoogleSignInOptions(email, serverClientId);
    }
  }
}
