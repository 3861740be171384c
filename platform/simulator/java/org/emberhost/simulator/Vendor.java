package org.emberhost.simulator;

import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.List;

/**
 * What the simulated vendor services (Google sign-in, Huawei account and store) answer,
 * set from the device profile, and the thread their callbacks arrive on: a vendor thread
 * of their own by default ("vendor"), or the UI thread ("ui"). Synchronized on the class.
 */
public final class Vendor {
  private Vendor() {}

  public static final class GoogleAccount {
    public final String id;
    public final String idToken;
    GoogleAccount(String id, String idToken) {
      this.id = id;
      this.idToken = idToken;
    }
  }

  public static final class Product {
    public final String id, price, currency;
    Product(String id, String price, String currency) {
      this.id = id;
      this.price = price;
      this.currency = currency;
    }
  }

  // ---- Google
  static GoogleAccount googleSignedIn; // null: no account signed in on the phone
  static GoogleAccount googleScreenAccount; // what the sign-in screen picks; null: cancelled
  static String googleSilent = "now"; // "now", "later" or "fail"
  // ---- Huawei
  static boolean hwSignedIn;
  static String hwOpenId, hwDisplayName, hwIdToken, hwAccessToken, hwAuthCode;
  static boolean hwScreenSignsIn = true;
  static int envReady = 0; // 0 ready, else the status code of the failure
  static int consumeCode = 0; // 0 consumed, else the failure's status code
  static String purchaseScreen = "success"; // "success", "cancel" or "noResolution"
  static final List<Product> products = new ArrayList<>();
  static final List<String[]> owned = new ArrayList<>(); // {data, signature, token}
  static int nextPurchase = 1;
  static boolean callbacksOnUi = false;

  public static synchronized void reset() {
    googleSignedIn = null;
    googleScreenAccount = null;
    googleSilent = "now";
    hwSignedIn = false;
    hwOpenId = hwDisplayName = hwIdToken = hwAccessToken = hwAuthCode = null;
    hwScreenSignsIn = true;
    envReady = 0;
    consumeCode = 0;
    purchaseScreen = "success";
    products.clear();
    owned.clear();
    nextPurchase = 1;
    callbacksOnUi = false;
    com.tolvern.helper.ActivityHelperFragment.reset();
    com.google.android.gms.common.api.GoogleApiClient.resetNumbers();
  }

  public static synchronized void setGoogle(String signedInId, String signedInToken, String screenId,
      String screenToken, String silent) {
    googleSignedIn = signedInId == null ? null : new GoogleAccount(signedInId, signedInToken);
    googleScreenAccount = screenId == null ? null : new GoogleAccount(screenId, screenToken);
    googleSilent = silent;
  }

  public static synchronized void setHuaweiAccount(String openId, String displayName, String idToken,
      String accessToken, String authCode, boolean signedIn, boolean screenSignsIn) {
    hwSignedIn = signedIn;
    hwOpenId = openId;
    hwDisplayName = displayName;
    hwIdToken = idToken;
    hwAccessToken = accessToken;
    hwAuthCode = authCode;
    hwScreenSignsIn = screenSignsIn;
  }

  public static synchronized void setStore(int ready, int consume, String screen) {
    envReady = ready;
    consumeCode = consume;
    purchaseScreen = screen;
  }

  public static synchronized void addProduct(String id, String price, String currency) {
    products.add(new Product(id, price, currency));
  }

  public static synchronized void addOwnedPurchase(String data, String signature) {
    owned.add(new String[] {data, signature, tokenOf(data)});
  }

  public static synchronized void setCallbackThread(String which) {
    callbacksOnUi = "ui".equals(which);
  }

  // ---- read by the stand-ins
  public static synchronized GoogleAccount googleSignedIn() { return googleSignedIn; }
  public static synchronized GoogleAccount googleScreenAccount() { return googleScreenAccount; }
  public static synchronized String googleSilent() { return googleSilent; }

  /** The screen signed an account in: it stays signed in for later silent sign-ins. */
  public static synchronized void googleSignedInWith(GoogleAccount a) { googleSignedIn = a; }
  public static synchronized void googleSignedOut() { googleSignedIn = null; }

  public static synchronized String[] huaweiAccount() {
    return !hwSignedIn ? null : new String[] {hwOpenId, hwDisplayName, hwIdToken, hwAccessToken, hwAuthCode};
  }
  public static synchronized boolean huaweiScreenSignsIn() { return hwScreenSignsIn; }
  public static synchronized void huaweiSignedOut() { hwSignedIn = false; }
  public static synchronized void huaweiSignedIn() { hwSignedIn = true; }
  /** The store is not ready without a signed-in account, whatever else the profile says. */
  public static synchronized int envReady() {
    return !hwSignedIn ? com.huawei.hms.iap.entity.OrderStatusCode.ORDER_HWID_NOT_LOGIN : envReady;
  }
  /** Whether the account owns a purchase of that product that is not consumed yet. */
  public static synchronized boolean ownsUnconsumed(String productId) {
    for (String[] o : owned)
      if (o[0].contains("\"productId\":\"" + productId + "\"")) return true;
    return false;
  }
  public static synchronized int consumeCode() { return consumeCode; }
  public static synchronized String purchaseScreen() { return purchaseScreen; }
  public static synchronized List<Product> products() { return new ArrayList<>(products); }
  public static synchronized List<String[]> owned() { return new ArrayList<>(owned); }

  /** A bought product: owned until consumed. Returns {data, signature}. */
  public static synchronized String[] buy(String productId, String payload) {
    String token = "token-" + nextPurchase;
    String data = "{\"productId\":\"" + productId + "\",\"purchaseToken\":\"" + token
        + "\",\"developerPayload\":\"" + payload + "\"}";
    String sig = "signature-" + nextPurchase++;
    owned.add(new String[] {data, sig, token});
    return new String[] {data, sig};
  }

  /** Consumes the purchase of that token; false when no owned purchase has it. */
  public static synchronized boolean consume(String token) {
    for (int i = 0; i < owned.size(); i++)
      if (owned.get(i)[2].equals(token)) {
        owned.remove(i);
        return true;
      }
    return false;
  }

  static String tokenOf(String data) {
    int k = data.indexOf("\"purchaseToken\":\"");
    if (k < 0) return data;
    int start = k + 17;
    int end = data.indexOf('"', start);
    return end < 0 ? data : data.substring(start, end);
  }

  // ---- the vendor thread
  private static final ArrayDeque<Runnable> queue = new ArrayDeque<>();
  private static boolean running;
  private static Thread thread;

  /** Runs r later on the thread the profile chose for vendor callbacks. */
  public static void callback(Runnable r) {
    boolean ui;
    synchronized (Vendor.class) {
      ui = callbacksOnUi;
    }
    if (ui) {
      android.os.Looper.getMainLooper().post(r);
      return;
    }
    synchronized (queue) {
      if (thread == null) {
        thread = new Thread(Vendor::loop, "vendor");
        thread.setDaemon(true);
        thread.start();
      }
      queue.add(r);
      queue.notifyAll();
    }
  }

  /** Waits until the vendor thread and the UI thread have run everything given to them. */
  public static void drain() {
    for (int round = 0; round < 8; round++) {
      synchronized (queue) {
        while (!queue.isEmpty() || running) {
          try {
            queue.wait();
          } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return;
          }
        }
      }
      android.os.Looper.getMainLooper().drain();
      synchronized (queue) {
        if (queue.isEmpty() && !running) {
          if (android.os.Looper.getMainLooper().idle()) return;
        }
      }
    }
  }

  private static void loop() {
    while (true) {
      Runnable r;
      synchronized (queue) {
        while (queue.isEmpty()) {
          try {
            queue.wait();
          } catch (InterruptedException e) {
            return;
          }
        }
        r = queue.poll();
        running = true;
      }
      try {
        r.run();
      } catch (Throwable t) {
        Device.record("vendor thread crashed: " + t);
      }
      synchronized (queue) {
        running = false;
        queue.notifyAll();
      }
    }
  }
}
