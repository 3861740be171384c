package com.tolvern;

import org.emberhost.simulator.Device;

/** The companion plugin's push side: the token, and the listener told of new ones. */
public final class FcmHelper {
  private static TokenRefreshListener listener;

  private FcmHelper() {}

  public static synchronized void reset() {
    listener = null;
  }

  public static void SetTokenListener(TokenRefreshListener l) {
    Device.check("FcmHelper.SetTokenListener");
    synchronized (FcmHelper.class) {
      listener = l;
    }
    Device.record("push token listener set");
  }

  public static String GetToken() {
    Device.check("FcmHelper.GetToken");
    synchronized (Device.class) {
      return Device.pushToken;
    }
  }

  /** Tells the listener of token on a thread of the plugin's own, and waits for it. */
  public static void deliver(String token) throws InterruptedException {
    final TokenRefreshListener l;
    synchronized (FcmHelper.class) {
      l = listener;
    }
    Device.record("push token refreshed: " + token);
    if (l == null) return;
    Thread t = new Thread(() -> l.Refresh(token), "fcm-plugin");
    t.start();
    t.join();
  }
}
