package org.emberhost.player;

/** What the game's activity tells the host of a screen's result (on the UI thread). */
public interface ActivityResultListener {
  void onActivityResult(int requestCode, int resultCode, android.content.Intent data);
}
