package android.app;

import android.content.Context;
import android.content.DialogInterface;
import org.emberhost.simulator.Device;

public class AlertDialog implements DialogInterface {
  private CharSequence title = "";
  private CharSequence message = "";
  private CharSequence positiveText;
  private CharSequence negativeText;
  private OnClickListener positive;
  private OnClickListener negative;
  // As on the platform: a dialog is cancelable unless told otherwise, and an alert dialog
  // is then also cancelled by a touch outside it.
  private boolean cancelable = true;
  private boolean cancelOnTouchOutside = true;
  private OnCancelListener onCancel;

  public static class Builder {
    private final AlertDialog d = new AlertDialog();

    public Builder(Context context) {
      Device.check("AlertDialog$Builder.<init>");
      if (context == null) throw new NullPointerException("context");
    }

    public Builder setTitle(CharSequence title) {
      d.title = title;
      return this;
    }

    public Builder setMessage(CharSequence message) {
      d.message = message;
      return this;
    }

    public Builder setPositiveButton(CharSequence text, OnClickListener listener) {
      d.positiveText = text;
      d.positive = listener;
      return this;
    }

    public Builder setNegativeButton(CharSequence text, OnClickListener listener) {
      d.negativeText = text;
      d.negative = listener;
      return this;
    }

    public Builder setCancelable(boolean cancelable) {
      d.cancelable = cancelable;
      return this;
    }

    public Builder setOnCancelListener(OnCancelListener listener) {
      d.onCancel = listener;
      return this;
    }

    public AlertDialog show() {
      Device.check("AlertDialog$Builder.show");
      Device.dialogShown(d);
      return d;
    }
  }

  @Override
  public void dismiss() {
    Device.dialogDismissed(this);
  }

  @Override
  public void cancel() {
    Device.record("dialog cancelled: " + title);
    if (onCancel != null) onCancel.onCancel(this);
    dismiss();
  }

  public void setCancelable(boolean on) {
    cancelable = on;
  }

  public void setCanceledOnTouchOutside(boolean on) {
    if (on) cancelable = true;
    cancelOnTouchOutside = on;
  }

  /**
   * The back key ("back") or a touch outside the dialog ("outside") reached it, on the UI
   * thread: a cancelable dialog is cancelled, one that is not stays open.
   */
  public void userCancel(String how) {
    boolean cancels = cancelable && ("back".equals(how) || cancelOnTouchOutside);
    if (cancels) {
      cancel();
    } else {
      Device.record("dialog stays open: " + title + " (" + how + ")");
    }
  }

  public String title() {
    return String.valueOf(title);
  }

  public String describe() {
    String s = title + " - " + message;
    if (positiveText != null) s += " [" + positiveText + "]";
    if (negativeText != null) s += " [" + negativeText + "]";
    return s;
  }

  public boolean hasButton(int which) {
    return which == BUTTON_POSITIVE ? positiveText != null : negativeText != null;
  }

  /** The user pressed a button (on the UI thread): its listener runs, then the dialog goes. */
  public void press(int which) {
    CharSequence text = which == BUTTON_POSITIVE ? positiveText : negativeText;
    Device.record("dialog button pressed: " + text);
    OnClickListener l = which == BUTTON_POSITIVE ? positive : negative;
    if (l != null) l.onClick(this, which);
    dismiss();
  }
}
