package android.content;

public interface DialogInterface {
  int BUTTON_POSITIVE = -1;
  int BUTTON_NEGATIVE = -2;

  void dismiss();

  /** Dismisses the dialog as a cancel: the cancel listener runs, no button's does. */
  void cancel();

  interface OnClickListener {
    void onClick(DialogInterface dialog, int which);
  }

  interface OnCancelListener {
    void onCancel(DialogInterface dialog);
  }
}
