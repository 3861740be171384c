package org.emberhost.player;

import android.app.Activity;
import android.view.View;

/** The engine's player: the activity it runs in, and the view it draws into. */
public class EmberPlayer {
  public static Activity currentActivity;

  private final View view = new View();

  public View getView() {
    return view;
  }
}
