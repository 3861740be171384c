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

  // ---- the simulator's own: the store's lists as the Java lists the store answers with,
  // so that scripts can hand real lists to the host's list conversions.

  /** The profile's products, as the store's product-info objects. */
  public java.util.List<com.huawei.hms.iap.entity.ProductInfo> simulatedProductInfoList() {
    java.util.List<com.huawei.hms.iap.entity.ProductInfo> out = new java.util.ArrayList<>();
    for (org.emberhost.simulator.Vendor.Product p : org.emberhost.simulator.Vendor.products())
      out.add(new com.huawei.hms.iap.entity.ProductInfo(p.id, p.price, p.currency));
    return out;
  }

  /** The purchase data texts of what the account owns, in the store's order. */
  public java.util.List<String> simulatedOwnedPurchaseData() {
    java.util.List<String> out = new java.util.ArrayList<>();
    for (String[] o : org.emberhost.simulator.Vendor.owned()) out.add(o[0]);
    return out;
  }

  /** The signatures of what the account owns, parallel to simulatedOwnedPurchaseData. */
  public java.util.List<String> simulatedOwnedPurchaseSignatures() {
    java.util.List<String> out = new java.util.ArrayList<>();
    for (String[] o : org.emberhost.simulator.Vendor.owned()) out.add(o[1]);
    return out;
  }

  /** The phone starts the game: the activity becomes current. */
  public static EmberPlayerActivity launch() {
    EmberPlayerActivity a = new EmberPlayerActivity();
    EmberPlayer.currentActivity = a;
    android.os.Looper.getMainLooper();
    return a;
  }
}
