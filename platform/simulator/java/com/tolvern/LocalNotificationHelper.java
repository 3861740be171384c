package com.tolvern;

import android.content.Context;
import org.emberhost.simulator.Device;

/** The companion plugin's local notifications, used on API level 25 and below. */
public final class LocalNotificationHelper {
  private LocalNotificationHelper() {}

  public static void InitNotification(Context context, int icon, int color) {
    Device.check("LocalNotificationHelper.InitNotification");
    Device.record(String.format("legacy notifications initialised: icon 0x%x, colour 0x%08X", icon, color));
  }

  public static void SendLocalNotification(Context context, int secondsAfter, String title, String text, int id) {
    Device.check("LocalNotificationHelper.SendLocalNotification");
    Device.record("legacy notification " + id + " in " + secondsAfter + " s: " + title + " - " + text);
    org.emberhost.notify.NotificationScheduler.scheduleLegacy(id, secondsAfter, title, text);
  }

  public static void CancelAllLocalNotification(Context context, int flags) {
    Device.check("LocalNotificationHelper.CancelAllLocalNotification");
    Device.record("legacy notifications cancelled (" + flags + ")");
    org.emberhost.notify.NotificationScheduler.cancelLegacy();
  }
}
