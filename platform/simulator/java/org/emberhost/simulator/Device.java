package org.emberhost.simulator;

import android.app.AlertDialog;
import android.content.DialogInterface;
import com.tolvern.FcmHelper;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;

/**
 * The simulated phone: what it answers (set from a device profile by the host) and what
 * the host asked of it (recorded, and reported to the listener line by line). Every
 * member is synchronized on the class: the host, the UI thread and plugin threads meet
 * here.
 */
public final class Device {
  private Device() {}

  // ---- what the phone answers
  public static volatile int screenHeight = 1920;
  public static volatile int screenWidth = 1080;
  public static volatile int keyboardHeight = 0;
  public static volatile int playServicesStatus = 0;
  public static volatile String pushToken = null;
  public static volatile int firstNotificationId = 1;
  public static volatile int failInstalledPackageAt = -1;

  static String packageName = "com.tolvern.emberwatch";
  static String versionName = "1.0";
  static int versionCode = 1;
  static String label = "Emberwatch";
  static Map<String, String> metaData = null; // null: the application has no meta-data
  static final List<byte[]> signatures = new ArrayList<>();
  static final List<String> installed = new ArrayList<>();
  static final Map<String, String> extras = new LinkedHashMap<>();
  static final Map<String, String> strings = new LinkedHashMap<>();
  static final Set<String> failing = new HashSet<>();

  // ---- what the host asked
  private static final List<String> records = new ArrayList<>();
  private static final List<AlertDialog> openDialogs = new ArrayList<>();
  private static DeviceListener listener;
  private static String clipboard = null;

  /** Back to the default phone; records are cleared. */
  public static synchronized void reset() {
    screenHeight = 1920;
    screenWidth = 1080;
    keyboardHeight = 0;
    playServicesStatus = 0;
    pushToken = null;
    firstNotificationId = 1;
    failInstalledPackageAt = -1;
    android.os.Build.VERSION.SDK_INT = 26;
    android.os.Build.MODEL = "Simulated Phone";
    android.os.Build.MANUFACTURER = "Emberhost";
    packageName = "com.tolvern.emberwatch";
    versionName = "1.0";
    versionCode = 1;
    label = "Emberwatch";
    metaData = null;
    signatures.clear();
    installed.clear();
    extras.clear();
    strings.clear();
    failing.clear();
    records.clear();
    openDialogs.clear();
    clipboard = null;
    FcmHelper.reset();
    Vendor.reset();
    org.emberhost.player.EmberPlayerActivity.setActivityResultListener(null);
    org.emberhost.notify.NotificationScheduler.reset();
    Clock.reset(1);
    Locale.setDefault(new Locale("en", "US"));
  }

  public static synchronized void setApiLevel(int level) {
    android.os.Build.VERSION.SDK_INT = level;
  }

  public static synchronized void setBuild(String model, String manufacturer) {
    android.os.Build.MODEL = model;
    android.os.Build.MANUFACTURER = manufacturer;
  }

  public static synchronized void setLocale(String language, String country) {
    Locale.setDefault(new Locale(language, country));
  }

  public static synchronized void setPackage(String name, String version, int code, String appLabel) {
    packageName = name;
    versionName = version;
    versionCode = code;
    label = appLabel;
  }

  public static synchronized void setScreen(int width, int height, int keyboard) {
    screenWidth = width;
    screenHeight = height;
    keyboardHeight = keyboard;
  }

  public static synchronized void setServices(int playStatus, int firstId, int failPackageAt) {
    playServicesStatus = playStatus;
    firstNotificationId = firstId;
    failInstalledPackageAt = failPackageAt;
  }

  /** The phone's clock runs at this many seconds a second of real time, from now. */
  public static void setClockRate(double rate) {
    Clock.reset(rate);
  }

  /** What falls due on the phone's clock by now: its notifications. */
  public static void tick() {
    org.emberhost.notify.NotificationScheduler.showDue(Clock.now());
  }

  public static synchronized void setPushToken(String token) {
    pushToken = token;
  }

  /** Gives the application meta-data (so far empty). */
  public static synchronized void setMetaData() {
    metaData = new LinkedHashMap<>();
  }

  public static synchronized void putMetaData(String key, String value) {
    if (metaData == null) metaData = new LinkedHashMap<>();
    metaData.put(key, value);
  }

  /** A signing certificate, as hexadecimal text of its encoded bytes. */
  public static synchronized void addSignature(String hex) {
    byte[] b = new byte[hex.length() / 2];
    for (int i = 0; i < b.length; i++) b[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
    signatures.add(b);
  }

  public static synchronized void addInstalledPackage(String name) {
    installed.add(name);
  }

  public static synchronized void putExtra(String name, String value) {
    extras.put(name, value);
  }

  public static synchronized void putString(String name, String value) {
    strings.put(name, value);
  }

  /** Makes the named call ("PackageManager.getInstalledPackages") throw from now on. */
  public static synchronized void failCall(String call) {
    failing.add(call);
  }

  /** Throws the simulated failure when the profile says the call fails. */
  public static synchronized void check(String call) {
    if (failing.contains(call)) throw new RuntimeException("simulated failure of " + call);
  }

  public static synchronized void setListener(DeviceListener l) {
    listener = l;
  }

  // ---- read by the simulated Android classes
  public static synchronized Map<String, String> launchExtras() {
    return new LinkedHashMap<>(extras);
  }

  public static synchronized String packageName() {
    return packageName;
  }

  public static synchronized String versionName() {
    return versionName;
  }

  public static synchronized int versionCode() {
    return versionCode;
  }

  public static synchronized String label() {
    return label;
  }

  public static synchronized Map<String, String> metaData() {
    return metaData == null ? null : new LinkedHashMap<>(metaData);
  }

  public static synchronized List<byte[]> signatures() {
    return new ArrayList<>(signatures);
  }

  public static synchronized List<String> installedPackages() {
    return new ArrayList<>(installed);
  }

  public static synchronized Map<String, String> strings() {
    return new LinkedHashMap<>(strings);
  }

  // ---- records
  public static void record(String line) {
    DeviceListener l;
    synchronized (Device.class) {
      records.add(line);
      l = listener;
    }
    // Outside the lock: the listener is host code and may call back in.
    if (l != null) l.onEvent(line);
  }

  public static synchronized List<String> records() {
    return new ArrayList<>(records);
  }

  public static synchronized String recordsText() {
    return String.join("\n", records);
  }

  public static synchronized void clearRecords() {
    records.clear();
  }

  public static synchronized String clipboardText() {
    return clipboard;
  }

  public static void setClipboard(String text) {
    synchronized (Device.class) {
      clipboard = text;
    }
    record("clipboard: " + text);
  }

  // ---- dialogs
  public static void dialogShown(AlertDialog d) {
    synchronized (Device.class) {
      openDialogs.add(d);
    }
    record("dialog shown: " + d.describe());
  }

  public static void dialogDismissed(AlertDialog d) {
    boolean was;
    synchronized (Device.class) {
      was = openDialogs.remove(d);
    }
    if (was) record("dialog dismissed: " + d.title());
  }

  /** The dialog in front, or null. */
  public static synchronized AlertDialog newestDialog() {
    return openDialogs.isEmpty() ? null : openDialogs.get(openDialogs.size() - 1);
  }

  public static synchronized int openDialogCount() {
    return openDialogs.size();
  }

  /**
   * Presses a button of the oldest open dialog, as the user would: on the UI thread.
   * Returns false when no dialog is open or it has no such button. Waits until the
   * press has been handled.
   */
  public static boolean pressDialogButton(boolean positive) {
    AlertDialog d;
    synchronized (Device.class) {
      if (openDialogs.isEmpty()) return false;
      d = openDialogs.get(0);
    }
    final int which = positive ? DialogInterface.BUTTON_POSITIVE : DialogInterface.BUTTON_NEGATIVE;
    if (!d.hasButton(which)) return false;
    android.os.Looper.getMainLooper().post(() -> d.press(which));
    android.os.Looper.getMainLooper().drain();
    return true;
  }

  /**
   * The back key ("back") or a touch outside ("outside") as the user gives them while a
   * dialog is open: the dialog in front takes it, on the UI thread. Returns false when no
   * dialog is open (the back key then goes to the game). Waits until it has been handled.
   */
  public static boolean cancelDialog(String how) {
    AlertDialog d;
    synchronized (Device.class) {
      if (openDialogs.isEmpty()) return false;
      d = openDialogs.get(openDialogs.size() - 1);
    }
    android.os.Looper.getMainLooper().post(() -> d.userCancel(how));
    android.os.Looper.getMainLooper().drain();
    return true;
  }

  /** A new push token from the push service, delivered on a plugin thread; waits for it. */
  public static void refreshToken(String token) throws InterruptedException {
    synchronized (Device.class) {
      pushToken = token;
    }
    FcmHelper.deliver(token);
  }

  /** Waits until the vendor callback thread and the UI thread are idle. */
  public static void drainVendor() {
    Vendor.drain();
  }

  /** Waits until the UI thread has run everything posted to it so far. */
  public static void drainUiThread() {
    android.os.Looper.getMainLooper().drain();
  }
}
