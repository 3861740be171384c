package org.emberhost.notify;

/** One local notification for the scheduler; unset options keep their defaults. */
public class NotificationConfig {
  long secondsFromNow;
  String title = "";
  String subtitle = "";
  String ticker = "";
  boolean sound = false;
  boolean vibrate = false;
  String smallIcon = null;
  String largeIcon = null;
  String channel = "default";

  public NotificationConfig() {}

  public void setSecondsFromNow(long s) {
    secondsFromNow = s;
  }

  public void setTitle(String t) {
    title = t;
  }

  public void setSubtitle(String s) {
    subtitle = s;
  }

  public void setTicker(String t) {
    ticker = t;
  }

  public void setSound(boolean on) {
    sound = on;
  }

  public void setVibrate(boolean on) {
    vibrate = on;
  }

  public void setChannel(String id) {
    channel = id;
  }
}
