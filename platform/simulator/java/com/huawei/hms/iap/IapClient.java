package com.huawei.hms.iap;

import android.content.Intent;
import com.huawei.hmf.tasks.Task;
import com.huawei.hms.iap.entity.ConsumeOwnedPurchaseReq;
import com.huawei.hms.iap.entity.ConsumeOwnedPurchaseResult;
import com.huawei.hms.iap.entity.IsEnvReadyResult;
import com.huawei.hms.iap.entity.OrderStatusCode;
import com.huawei.hms.iap.entity.OwnedPurchasesReq;
import com.huawei.hms.iap.entity.OwnedPurchasesResult;
import com.huawei.hms.iap.entity.ProductInfo;
import com.huawei.hms.iap.entity.ProductInfoReq;
import com.huawei.hms.iap.entity.ProductInfoResult;
import com.huawei.hms.iap.entity.PurchaseIntentReq;
import com.huawei.hms.iap.entity.PurchaseIntentResult;
import com.huawei.hms.iap.entity.PurchaseResultInfo;
import com.huawei.hms.support.api.client.Status;
import java.util.ArrayList;
import java.util.List;
import org.emberhost.simulator.Device;
import org.emberhost.simulator.Screens;
import org.emberhost.simulator.Vendor;

/** The store: what it answers is the profile's. */
public class IapClient {
  IapClient() {}

  private static IapApiException failure(int code) {
    return new IapApiException(new Status(code, null));
  }

  public Task<IsEnvReadyResult> isEnvReady() {
    Device.check("IapClient.isEnvReady");
    int code = Vendor.envReady();
    Device.record("IapClient.isEnvReady -> " + code);
    return code == 0 ? Task.succeeded("isEnvReady", new IsEnvReadyResult()) : Task.failed("isEnvReady", failure(code));
  }

  public Task<PurchaseIntentResult> createPurchaseIntent(PurchaseIntentReq req) {
    Device.check("IapClient.createPurchaseIntent");
    Device.record("IapClient.createPurchaseIntent(" + req + ")");
    if (Vendor.huaweiAccount() == null)
      return Task.failed("createPurchaseIntent", failure(OrderStatusCode.ORDER_HWID_NOT_LOGIN));
    // A consumable stays owned until it is consumed: the store sells it again only then.
    if (Vendor.ownsUnconsumed(req.getProductId())) {
      Device.record("IapClient.createPurchaseIntent -> " + OrderStatusCode.ORDER_PRODUCT_OWNED + " ORDER_PRODUCT_OWNED");
      return Task.failed("createPurchaseIntent", failure(OrderStatusCode.ORDER_PRODUCT_OWNED));
    }
    Intent screen = null;
    if (!"noResolution".equals(Vendor.purchaseScreen())) {
      screen = new Intent(Screens.HUAWEI_PURCHASE);
      screen.putExtra("productId", req.getProductId());
      screen.putExtra("developerPayload", req.getDeveloperPayload());
    }
    return Task.succeeded("createPurchaseIntent", new PurchaseIntentResult(new Status(0, screen)));
  }

  public Task<ConsumeOwnedPurchaseResult> consumeOwnedPurchase(ConsumeOwnedPurchaseReq req) {
    Device.check("IapClient.consumeOwnedPurchase");
    Device.record("IapClient.consumeOwnedPurchase(" + req + ")");
    int code = Vendor.consumeCode();
    if (code == 0 && !Vendor.consume(req.getPurchaseToken())) code = OrderStatusCode.ORDER_PRODUCT_NOT_OWNED;
    return code == 0 ? Task.succeeded("consumeOwnedPurchase", new ConsumeOwnedPurchaseResult())
                     : Task.failed("consumeOwnedPurchase", failure(code));
  }

  public Task<ProductInfoResult> obtainProductInfo(ProductInfoReq req) {
    Device.check("IapClient.obtainProductInfo");
    Device.record("IapClient.obtainProductInfo(" + req + ")");
    List<ProductInfo> out = new ArrayList<>();
    for (Vendor.Product p : Vendor.products())
      if (req.getProductIds().contains(p.id)) out.add(new ProductInfo(p.id, p.price, p.currency));
    return Task.succeeded("obtainProductInfo", new ProductInfoResult(out));
  }

  public Task<OwnedPurchasesResult> obtainOwnedPurchases(OwnedPurchasesReq req) {
    Device.check("IapClient.obtainOwnedPurchases");
    Device.record("IapClient.obtainOwnedPurchases(" + req + ")");
    if (Vendor.huaweiAccount() == null)
      return Task.failed("obtainOwnedPurchases", failure(OrderStatusCode.ORDER_HWID_NOT_LOGIN));
    List<String> data = new ArrayList<>();
    List<String> sigs = new ArrayList<>();
    for (String[] o : Vendor.owned()) {
      data.add(o[0]);
      sigs.add(o[1]);
    }
    return Task.succeeded("obtainOwnedPurchases", new OwnedPurchasesResult(data, sigs));
  }

  /** What the purchase screen returned in its result intent. */
  public PurchaseResultInfo parsePurchaseResultInfoFromIntent(Intent data) {
    Device.record("IapClient.parsePurchaseResultInfoFromIntent");
    if (data == null || data.getStringExtra("returnCode") == null)
      return new PurchaseResultInfo(OrderStatusCode.ORDER_STATE_FAILED, null, null);
    return new PurchaseResultInfo(Integer.parseInt(data.getStringExtra("returnCode")),
        data.getStringExtra("inAppPurchaseData"), data.getStringExtra("inAppDataSignature"));
  }
}
