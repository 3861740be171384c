package org.emberhost.player;

/** The game's activity: it holds the engine's player. */
public class EmberPlayerActivity extends android.app.Activity {
  public EmberPlayer mEmberPlayer = new EmberPlayer();

  private static ActivityResultListener resultListener;

  /** The host's receiver of the results of screens started on this activity. */
  public static synchronized void setActivityResultListener(ActivityResultListener l) {
    resultListener = l;
  }

  @Override
  protected void onActivityResult(int requestCode, int resultCode, android.content.Intent data) {
    ActivityResultListener l;
    synchronized (EmberPlayerActivity.class) {
      l = resultListener;
    }
    if (l != null) l.onActivityResult(requestCode, resultCode, data);
  }

  /** The phone starts the game: the activity becomes current. */
  public static EmberPlayerActivity launch() {
    EmberPlayerActivity a = new EmberPlayerActivity();
    EmberPlayer.currentActivity = a;
    android.os.Looper.getMainLooper();
    return a;
  }
}
