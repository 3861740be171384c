package com.tolvern.helper;

import android.app.Activity;
import android.content.Intent;
import java.util.ArrayList;
import java.util.List;
import org.emberhost.simulator.Device;
import org.emberhost.simulator.Screens;

/**
 * The companion plugin's fragment on the game's activity: screens started through it
 * report their results, with the request code they were started with, to every listener
 * registered with Create, on the UI thread.
 */
public final class ActivityHelperFragment {
  private static final List<ActivityResult> listeners = new ArrayList<>();
  private static ActivityHelperFragment fragment;

  private ActivityHelperFragment() {}

  public static synchronized void reset() {
    listeners.clear();
    fragment = null;
  }

  public static boolean Create(Activity activity, ActivityResult listener) {
    Device.check("ActivityHelperFragment.Create");
    int n;
    synchronized (ActivityHelperFragment.class) {
      listeners.add(listener);
      n = listeners.size();
    }
    Device.record("ActivityHelperFragment.Create: listener " + n);
    return true;
  }

  public static synchronized ActivityHelperFragment FindActivity(Activity activity) {
    Device.record("ActivityHelperFragment.FindActivity");
    if (fragment == null) fragment = new ActivityHelperFragment();
    return fragment;
  }

  public void startActivityForResult(Intent intent, int requestCode) {
    Device.check("ActivityHelperFragment.startActivityForResult");
    Device.record("fragment started for result " + requestCode + ": " + intent.getAction());
    Screens.start(intent, requestCode, ActivityHelperFragment::deliver);
  }

  /** On the UI thread: the result goes to every listener, in registration order. */
  public static void deliver(int requestCode, int resultCode, Intent data) {
    List<ActivityResult> to;
    synchronized (ActivityHelperFragment.class) {
      to = new ArrayList<>(listeners);
    }
    Device.record("activity result " + requestCode + " (" + resultCode + ") to " + to.size() + " listener(s)");
    for (ActivityResult l : to) l.onResult(requestCode, resultCode, data);
  }
}
