package com.huawei.hms.support.hwid.service;

import android.content.Intent;
import com.huawei.hmf.tasks.Task;
import com.huawei.hms.common.ApiException;
import com.huawei.hms.support.hwid.request.HuaweiIdAuthParams;
import com.huawei.hms.support.hwid.result.AuthHuaweiId;
import org.emberhost.simulator.Device;
import org.emberhost.simulator.Screens;
import org.emberhost.simulator.Vendor;

public class HuaweiIdAuthService {
  private final HuaweiIdAuthParams params;

  public HuaweiIdAuthService(HuaweiIdAuthParams params) {
    this.params = params;
  }

  public Intent getSignInIntent() {
    Device.check("HuaweiIdAuthService.getSignInIntent");
    Device.record("HuaweiIdAuthService.getSignInIntent");
    Intent i = new Intent(Screens.HUAWEI_SIGN_IN);
    for (String k : params.asks()) i.putExtra(k, "true");
    return i;
  }

  /** Succeeds with the account signed in on the phone; fails (2002) when there is none. */
  public Task<AuthHuaweiId> silentSignIn() {
    Device.check("HuaweiIdAuthService.silentSignIn");
    Device.record("HuaweiIdAuthService.silentSignIn");
    String[] a = Vendor.huaweiAccount();
    if (a == null) return Task.failed("silentSignIn", new ApiException(2002, "no account signed in"));
    boolean t = params.asks().contains("idToken");
    boolean at = params.asks().contains("accessToken");
    boolean c = params.asks().contains("authorizationCode");
    return Task.succeeded("silentSignIn",
        new AuthHuaweiId(a[0], a[1], t ? a[2] : null, at ? a[3] : null, c ? a[4] : null));
  }

  public Task<Void> signOut() {
    Device.check("HuaweiIdAuthService.signOut");
    Device.record("HuaweiIdAuthService.signOut");
    Vendor.huaweiSignedOut();
    return Task.succeeded("signOut", null);
  }
}
