package org.emberhost.notify;

import org.emberhost.simulator.Device;

/** The platform's local-notification scheduler (API level 26 and up): it assigns the ids. */
public final class NotificationScheduler {
  private static int nextId = -1;

  private NotificationScheduler() {}

  public static synchronized void reset() {
    nextId = -1;
  }

  public static int schedule(NotificationConfig c) {
    Device.check("NotificationScheduler.schedule");
    int id;
    synchronized (NotificationScheduler.class) {
      if (nextId < 0) nextId = Device.firstNotificationId;
      id = nextId++;
    }
    String flags = (c.sound ? " sound" : "") + (c.vibrate ? " vibrate" : "");
    Device.record("notification " + id + " scheduled in " + c.secondsFromNow + " s: " + c.title + " - " + c.subtitle
        + (c.ticker.isEmpty() ? "" : " (" + c.ticker + ")") + (flags.isEmpty() ? "" : " [" + flags.trim() + "]"));
    return id;
  }

  public static void cancel(int id) {
    Device.check("NotificationScheduler.cancel");
    Device.record("notification " + id + " cancelled");
  }

  public static void cancelAll() {
    Device.check("NotificationScheduler.cancelAll");
    Device.record("all notifications cancelled");
  }
}
