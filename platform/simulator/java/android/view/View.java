package android.view;

import android.graphics.Rect;
import org.emberhost.simulator.Device;

public class View {
  /** The part of the screen the window shows: all of it but what the keyboard covers. */
  public void getWindowVisibleDisplayFrame(Rect outRect) {
    Device.check("View.getWindowVisibleDisplayFrame");
    outRect.set(0, 0, Device.screenWidth, Device.screenHeight - Device.keyboardHeight);
  }
}
