package com.tolvern.helper;

import android.content.Intent;

/** Told of every activity result the helper fragment catches. */
public interface ActivityResult {
  void onResult(int requestCode, int resultCode, Intent data);
}
