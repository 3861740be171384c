package com.google.android.gms.auth.api.signin;

import android.content.Intent;
import com.google.android.gms.common.api.GoogleApiClient;
import com.google.android.gms.common.api.OptionalPendingResult;
import com.google.android.gms.common.api.PendingResult;
import com.google.android.gms.common.api.Status;
import org.emberhost.simulator.Device;
import org.emberhost.simulator.Screens;
import org.emberhost.simulator.Vendor;

/** The sign-in API of Google Play services (Auth.GoogleSignInApi). */
public class GoogleSignInApi {
  public GoogleSignInApi() {}

  private static String clientText(GoogleApiClient c) {
    return c == null ? "null" : "client" + c.number();
  }

  /** Answered at once, later (on the vendor thread) or with a failure, as the profile says. */
  public OptionalPendingResult<GoogleSignInResult> silentSignIn(GoogleApiClient client) {
    Device.check("GoogleSignInApi.silentSignIn");
    if (client == null) throw new NullPointerException("silentSignIn: no client");
    if (!client.isConnected()) {
      Device.record("GoogleSignInApi.silentSignIn(" + clientText(client) + ") refused: not connected");
      throw new IllegalStateException("GoogleApiClient is not connected yet.");
    }
    String mode = Vendor.googleSilent();
    Device.record("GoogleSignInApi.silentSignIn(" + clientText(client) + ") answers " + mode);
    Vendor.GoogleAccount a = Vendor.googleSignedIn();
    GoogleSignInResult result = "fail".equals(mode) || a == null
        ? new GoogleSignInResult(null, new Status(4))
        : new GoogleSignInResult(new GoogleSignInAccount(a.id, client.wantsIdToken() ? a.idToken : null), new Status(0));
    return new OptionalPendingResult<>(result, "now".equals(mode));
  }

  public Intent getSignInIntent(GoogleApiClient client) {
    Device.check("GoogleSignInApi.getSignInIntent");
    if (client == null) throw new NullPointerException("getSignInIntent: no client");
    Device.record("GoogleSignInApi.getSignInIntent(" + clientText(client) + ")");
    Intent i = new Intent(Screens.GOOGLE_SIGN_IN);
    if (client.wantsIdToken()) i.putExtra("idTokenRequested", "true");
    return i;
  }

  public GoogleSignInResult getSignInResultFromIntent(Intent data) {
    Device.record("GoogleSignInApi.getSignInResultFromIntent");
    if (data == null || data.getStringExtra("id") == null) return new GoogleSignInResult(null, new Status(12501));
    return new GoogleSignInResult(new GoogleSignInAccount(data.getStringExtra("id"), data.getStringExtra("idToken")),
        new Status(0));
  }

  public PendingResult<Status> signOut(GoogleApiClient client) {
    Device.check("GoogleSignInApi.signOut");
    if (client == null) throw new NullPointerException("signOut: no client");
    Device.record("GoogleSignInApi.signOut(" + clientText(client) + ")");
    Vendor.googleSignedOut();
    return new PendingResult<>(new Status(0), true);
  }
}
