package org.emberhost.notify;

import java.util.ArrayList;
import java.util.Iterator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import org.emberhost.simulator.Clock;
import org.emberhost.simulator.Device;

/**
 * The platform's local-notification scheduler (API level 26 and up): it assigns the ids,
 * and shows each notification when its time comes on the phone's clock. From API level 26
 * the platform shows a notification only on a channel the app has created; one sent to
 * another channel is dropped with the platform's warning, and a channel of importance 0
 * (none) shows nothing. Synchronized on the class.
 */
public final class NotificationScheduler {
  public static final int IMPORTANCE_NONE = 0;
  public static final int IMPORTANCE_DEFAULT = 3;

  private static final class Pending {
    final int id;
    final double due;
    final NotificationConfig config;
    Pending(int id, double due, NotificationConfig config) {
      this.id = id;
      this.due = due;
      this.config = config;
    }
  }

  private static int nextId = -1;
  private static final Map<String, Integer> channels = new LinkedHashMap<>(); // id -> importance
  private static final List<Pending> pending = new ArrayList<>();

  private NotificationScheduler() {}

  public static synchronized void reset() {
    nextId = -1;
    channels.clear();
    pending.clear();
  }

  /** Creates the channel, or renames it; as on the platform its importance stays the first one given. */
  public static void registerChannel(String id, String name, int importance) {
    Device.check("NotificationScheduler.registerChannel");
    boolean created;
    synchronized (NotificationScheduler.class) {
      created = !channels.containsKey(id);
      if (created) channels.put(id, importance);
    }
    if (created) Device.record("notification channel " + id + " created: " + name + ", importance " + importance);
  }

  public static int schedule(NotificationConfig c) {
    Device.check("NotificationScheduler.schedule");
    int id;
    boolean dropped;
    synchronized (NotificationScheduler.class) {
      if (nextId < 0) nextId = Device.firstNotificationId;
      id = nextId++;
      dropped = android.os.Build.VERSION.SDK_INT >= 26 && !channels.containsKey(c.channel);
      if (!dropped) add(new Pending(id, Clock.now() + c.secondsFromNow, c));
    }
    String flags = (c.sound ? " sound" : "") + (c.vibrate ? " vibrate" : "");
    Device.record("notification " + id + " scheduled in " + c.secondsFromNow + " s: " + c.title + " - " + c.subtitle
        + (c.ticker.isEmpty() ? "" : " (" + c.ticker + ")") + (flags.isEmpty() ? "" : " [" + flags.trim() + "]"));
    if (dropped)
      Device.record("warning: No Channel found for pkg=" + Device.packageName() + ", channelId=" + c.channel + ", id=" + id
          + ": the notification is dropped");
    return id;
  }

  public static void cancel(int id) {
    Device.check("NotificationScheduler.cancel");
    synchronized (NotificationScheduler.class) {
      pending.removeIf(p -> p.id == id);
    }
    Device.record("notification " + id + " cancelled");
  }

  public static void cancelAll() {
    Device.check("NotificationScheduler.cancelAll");
    synchronized (NotificationScheduler.class) {
      pending.clear();
    }
    Device.record("all notifications cancelled");
  }

  /** The companion plugin's notifications (API level 25 and below): no channels, its own ids. */
  public static synchronized void scheduleLegacy(int id, int secondsAfter, String title, String text) {
    NotificationConfig c = new NotificationConfig();
    c.title = title;
    c.subtitle = text;
    c.channel = null;
    add(new Pending(id, Clock.now() + secondsAfter, c));
  }

  // Keeps pending in the order of falling due (the first scheduled first among equals).
  private static void add(Pending p) {
    int at = pending.size();
    while (at > 0 && pending.get(at - 1).due > p.due) at--;
    pending.add(at, p);
  }

  public static synchronized void cancelLegacy() {
    pending.removeIf(p -> p.config.channel == null);
  }

  /** Shows every notification whose time has come, in the order they fall due. */
  public static void showDue(double now) {
    List<Pending> due = new ArrayList<>();
    List<Integer> importance = new ArrayList<>();
    synchronized (NotificationScheduler.class) {
      for (Iterator<Pending> it = pending.iterator(); it.hasNext();) {
        Pending p = it.next();
        if (p.due <= now) {
          due.add(p);
          importance.add(p.config.channel == null ? IMPORTANCE_DEFAULT
                                                  : channels.getOrDefault(p.config.channel, IMPORTANCE_DEFAULT));
          it.remove();
        }
      }
    }
    for (int i = 0; i < due.size(); i++) {
      Pending p = due.get(i);  // pending is kept in the order they fall due
      if (p.config.channel == null)
        Device.record("legacy notification " + p.id + " shown: " + p.config.title + " - " + p.config.subtitle);
      else if (importance.get(i) == IMPORTANCE_NONE)
        Device.record("notification " + p.id + " not shown: channel " + p.config.channel + " is blocked");
      else
        Device.record("notification " + p.id + " shown: " + p.config.title + " - " + p.config.subtitle);
    }
  }
}
