package org.emberhost.player;

/** The game's activity: it holds the engine's player. */
public class EmberPlayerActivity extends android.app.Activity {
  public EmberPlayer mEmberPlayer = new EmberPlayer();

  /** The phone starts the game: the activity becomes current. */
  public static EmberPlayerActivity launch() {
    EmberPlayerActivity a = new EmberPlayerActivity();
    EmberPlayer.currentActivity = a;
    android.os.Looper.getMainLooper();
    return a;
  }
}
