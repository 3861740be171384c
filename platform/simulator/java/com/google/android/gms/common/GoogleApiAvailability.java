package com.google.android.gms.common;

import android.content.Context;
import org.emberhost.simulator.Device;

public class GoogleApiAvailability {
  private static final GoogleApiAvailability INSTANCE = new GoogleApiAvailability();

  public static GoogleApiAvailability getInstance() {
    return INSTANCE;
  }

  /** 0 when usable; otherwise the profile's status code (1 missing, 2 update, 3 disabled...). */
  public int isGooglePlayServicesAvailable(Context context) {
    Device.check("GoogleApiAvailability.isGooglePlayServicesAvailable");
    if (context == null) throw new NullPointerException("context");
    return Device.playServicesStatus;
  }
}
