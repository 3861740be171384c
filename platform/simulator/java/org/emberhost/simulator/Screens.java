package org.emberhost.simulator;

import android.app.Activity;
import android.content.Intent;

/**
 * The vendor screens a started intent opens (Google's and Huawei's sign-in screens, the
 * Huawei purchase screen): each returns what the profile says, to the given receiver on
 * the UI thread, later.
 */
public final class Screens {
  private Screens() {}

  public interface Receiver {
    void onActivityResult(int requestCode, int resultCode, Intent data);
  }

  public static final String GOOGLE_SIGN_IN = "com.google.android.gms.auth.SIGN_IN";
  public static final String HUAWEI_SIGN_IN = "com.huawei.hms.account.SIGN_IN";
  public static final String HUAWEI_PURCHASE = "com.huawei.hms.iap.PURCHASE";

  public static void start(Intent intent, int requestCode, Receiver to) {
    final Intent data = new Intent(intent.getAction() + ".RESULT");
    int resultCode = Activity.RESULT_CANCELED;
    String what = intent.getAction();
    if (GOOGLE_SIGN_IN.equals(what)) {
      Vendor.GoogleAccount a = Vendor.googleScreenAccount();
      if (a != null) {
        Vendor.googleSignedInWith(a);
        data.putExtra("id", a.id);
        if (a.idToken != null && "true".equals(intent.getStringExtra("idTokenRequested")))
          data.putExtra("idToken", a.idToken);
        resultCode = Activity.RESULT_OK;
      }
      Device.record("google sign-in screen: " + (a == null ? "cancelled" : "signed in " + a.id));
    } else if (HUAWEI_SIGN_IN.equals(what)) {
      if (Vendor.huaweiScreenSignsIn()) {
        Vendor.huaweiSignedIn();
        resultCode = Activity.RESULT_OK;
        data.putExtra("signedIn", "true");
        for (String k : new String[] {"idToken", "accessToken", "authorizationCode"})
          if (intent.hasExtra(k)) data.putExtra(k, "true");
      }
      Device.record("huawei sign-in screen: " + (resultCode == Activity.RESULT_OK ? "signed in" : "cancelled"));
    } else if (HUAWEI_PURCHASE.equals(what)) {
      if ("success".equals(Vendor.purchaseScreen())) {
        String[] bought = Vendor.buy(intent.getStringExtra("productId"), intent.getStringExtra("developerPayload"));
        data.putExtra("returnCode", "0");
        data.putExtra("inAppPurchaseData", bought[0]);
        data.putExtra("inAppDataSignature", bought[1]);
        resultCode = Activity.RESULT_OK;
        Device.record("huawei purchase screen: bought " + intent.getStringExtra("productId"));
      } else {
        data.putExtra("returnCode", String.valueOf(com.huawei.hms.iap.entity.OrderStatusCode.ORDER_STATE_CANCEL));
        Device.record("huawei purchase screen: cancelled");
      }
    } else {
      Device.record("no screen for " + what);
    }
    final int code = resultCode;
    android.os.Looper.getMainLooper().post(() -> to.onActivityResult(requestCode, code, data));
  }

  /** A result under any request code, as another screen of the app would send (tests). */
  public static void deliverToFragments(int requestCode, int resultCode) {
    final Intent data = new Intent("org.emberhost.OTHER.RESULT");
    android.os.Looper.getMainLooper().post(
        () -> com.tolvern.helper.ActivityHelperFragment.deliver(requestCode, resultCode, data));
  }
}
