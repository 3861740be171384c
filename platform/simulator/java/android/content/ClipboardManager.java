package android.content;

import org.emberhost.simulator.Device;

public class ClipboardManager {
  public void setPrimaryClip(ClipData clip) {
    Device.check("ClipboardManager.setPrimaryClip");
    Device.setClipboard(clip.getText() == null ? null : clip.getText().toString());
  }
}
