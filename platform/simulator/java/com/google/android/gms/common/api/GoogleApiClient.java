package com.google.android.gms.common.api;

import android.content.Context;
import com.google.android.gms.auth.api.signin.GoogleSignInOptions;
import org.emberhost.simulator.Device;

/** A client of Google Play services, built with the sign-in API and its options. */
public class GoogleApiClient {
  private static int made = 0;
  private final int number;
  private final boolean idToken;
  // Connected from connect() until disconnect(); a call that needs the connection is
  // refused on a client that is not connected, as Play services refuses it.
  private volatile boolean connected;

  GoogleApiClient(boolean idToken) {
    synchronized (GoogleApiClient.class) {
      number = ++made;
    }
    this.idToken = idToken;
  }

  /** The simulator's reset: clients are numbered from 1 again. */
  public static synchronized void resetNumbers() {
    made = 0;
  }

  public int number() {
    return number;
  }

  public boolean wantsIdToken() {
    return idToken;
  }

  public void connect() {
    Device.check("GoogleApiClient.connect");
    Device.record("GoogleApiClient.connect(client" + number + ")");
    connected = true;
  }

  public void disconnect() {
    Device.record("GoogleApiClient.disconnect(client" + number + ")");
    connected = false;
  }

  public boolean isConnected() {
    return connected;
  }

  public static final class Builder {
    private boolean idToken;

    public Builder(Context context) {
      Device.record("GoogleApiClient.Builder(" + context.getClass().getSimpleName() + ")");
    }

    public Builder addApi(Api api, GoogleSignInOptions options) {
      Device.record("GoogleApiClient.Builder.addApi(" + api + ")");
      idToken = idTokenOf(options);
      return this;
    }

    public GoogleApiClient build() {
      GoogleApiClient c = new GoogleApiClient(idToken);
      Device.record("GoogleApiClient.Builder.build -> client" + c.number);
      return c;
    }
  }

  private static boolean idTokenOf(GoogleSignInOptions o) {
    return o.wantsIdToken();
  }
}
