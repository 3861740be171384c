package com.huawei.hms.support.hwid;

import android.app.Activity;
import android.content.Intent;
import com.huawei.hmf.tasks.Task;
import com.huawei.hms.common.ApiException;
import com.huawei.hms.support.hwid.request.HuaweiIdAuthParams;
import com.huawei.hms.support.hwid.result.AuthHuaweiId;
import com.huawei.hms.support.hwid.service.HuaweiIdAuthService;
import org.emberhost.simulator.Device;
import org.emberhost.simulator.Vendor;

public final class HuaweiIdAuthManager {
  private HuaweiIdAuthManager() {}

  public static HuaweiIdAuthService getService(Activity activity, HuaweiIdAuthParams params) {
    Device.check("HuaweiIdAuthManager.getService");
    Device.record("HuaweiIdAuthManager.getService(" + activity.getClass().getSimpleName() + ", " + params + ")");
    return new HuaweiIdAuthService(params);
  }

  /** The account the sign-in screen returned in its result, with what was asked for. */
  public static Task<AuthHuaweiId> parseAuthResultFromIntent(Intent data) {
    Device.record("HuaweiIdAuthManager.parseAuthResultFromIntent");
    String[] a = Vendor.huaweiAccount();
    if (data == null || !"true".equals(data.getStringExtra("signedIn")) || a == null)
      return Task.failed("parseAuthResultFromIntent", new ApiException(2012, "sign-in cancelled"));
    return Task.succeeded("parseAuthResultFromIntent", new AuthHuaweiId(a[0], a[1],
        data.hasExtra("idToken") ? a[2] : null, data.hasExtra("accessToken") ? a[3] : null,
        data.hasExtra("authorizationCode") ? a[4] : null));
  }
}
