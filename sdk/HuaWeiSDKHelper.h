// The scripts' way to Huawei Mobile Services (HMS): account sign-in and in-app purchases.
// Every operation is a chain of HMS calls through the Java bridge; asynchronous ones end
// on an HMS task, on which a success listener and then (on the task that call returned)
// a failure listener are registered.
//
//   helper.onqueryProduct = function(products) ... end     -- {{productId=, price=, Currency=},
//   ...} helper:HuaweiQueryProduct(0, {"gems_100", "gems_500"})
//
// Outcomes for scripts, always on the frame loop:
// - onqueryProduct(list of {"productId", "price", "Currency"}) after HuaweiQueryProduct;
//   onsupplementOrder(purchase data texts, signature texts) after SupplementOrder. The
//   field is read when the queued delivery runs, so a callback assigned meanwhile gets it.
// - onLoginMessage(text) and onPayMessage(text), through LoginMessage / PayMessage, with a
//   JSON object. The sign-in screen (request code 1002) and the purchase screen (4002)
//   return to the game's activity, whose result this component forwards (to every live
//   HuaWeiSDKHelper):
//     {"kind":"signIn","statusCode":0,"openId":..,"displayName":..,"idToken":..,
//      "accessToken":..,"authorizationCode":..}   (absent values are null)
//     {"kind":"signIn","statusCode":<HMS status code, or -1>}          a failed or cancelled
//     sign-in
//     {"kind":"purchase","returnCode":0,"inAppPurchaseData":..,"inAppDataSignature":..}
//     {"kind":"purchase","returnCode":<OrderStatusCode>}              cancelled or failed
//   and a silent sign-in reports to the component that started it:
//     {"kind":"silentSignIn","statusCode":0,"openId":..,...}  or
//     {"kind":"silentSignIn","statusCode":<code>}
//   The purchase data and its signature are handed on as HMS gave them: checking the
//   signature is the game server's job, not the client's.
//
// Failures: a synchronous Java failure (building a request, getting a client) reaches the
// caller; asynchronous failures end in the log lines of each operation.
//
// Thread: the operations on the frame loop. The listeners run on the thread HMS calls
// them on; there they make Java calls only, and hand anything for scripts to the frame
// loop through the main-thread work queue (SetMainThreadQueue). The callback fields are
// frame-loop only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/Object.h"
#include "java/JavaObject.h"
#include "java/JavaProxy.h"

namespace eh::sdk {

class HuaWeiSDKHelper : public engine::Component {
  EH_COMPONENT(HuaWeiSDKHelper)
 public:
  using JavaObject = java::JavaObject;
  using ProductList = std::vector<std::map<std::string, std::string>>;
  using StringList = std::vector<std::string>;

  static constexpr int REQUEST_SIGN_IN_LOGIN = 1002;
  static constexpr int REQ_CODE_BUY = 4002;

  std::function<void(const std::string&)> onLoginMessage;
  std::function<void(const std::string&)> onPayMessage;
  std::function<void(const ProductList&)> onqueryProduct;
  std::function<void(const StringList&, const StringList&)> onsupplementOrder;

  // ---- account
  static void Init();
  static JavaObject GetmAuthParam();
  void Login();
  void LoginWithCode();
  void SilentLogin();
  static void SignOut();
  void LoginMessage(const std::string& msg);
  void PayMessage(const std::string& msg);
  // act on the Android UI thread; its failures are dropped there. Nothing for an empty act.
  static void RunOnUiThread(std::function<void()> act);

  // ---- purchases
  void Pay(const std::string& ProductID, int PriceType, const std::string& msg);
  static void PmsPay(const std::string& ProductID, int PriceType, const std::string& msg);
  void SpeedItem(const std::string& purchaseToken);
  void HuaweiQueryProduct(int type, const StringList& productIdList);
  void SupplementOrder();
  // Java list conversions (any thread).
  ProductList GetProductlist(const JavaObject& resultList) const;
  std::optional<std::string> GetProductPrice(const JavaObject& resultlist,
                                             const std::string& productId) const;
  StringList PurchaseDataToListString(const JavaObject& datalist) const;
  StringList SignatureToListString(const JavaObject& signaturelist) const;

  // The main-thread work queue; plugged in by the composition root (this layer cannot
  // name it). A delivery the queue refuses (it throws) is lost.
  using MainThreadQueue = std::function<void(std::function<void()>)>;
  static void SetMainThreadQueue(MainThreadQueue queue);

  // HMS task listeners, each with one handler fixed at construction (may be empty).
  class OnSuccessListener : public java::JavaProxy {
   public:
    explicit OnSuccessListener(std::function<void(const JavaObject&)> handler);
    void onSuccess(const JavaObject& result);
    java::JavaValue Invoke(std::string_view method, std::span<const java::JavaValue> args) override;

   private:
    const std::function<void(const JavaObject&)> handler_;
  };
  class OnFailureListener : public java::JavaProxy {
   public:
    explicit OnFailureListener(std::function<void(const JavaObject&)> handler);
    void onFailure(const JavaObject& e);
    java::JavaValue Invoke(std::string_view method, std::span<const java::JavaValue> args) override;

   private:
    const std::function<void(const JavaObject&)> handler_;
  };

  void Awake() override;
  void OnDestroy() override;

 private:
  static JavaObject GetCurrentActivity();
  static JavaObject toJavaString(const std::string& str);
  static void StartSignIn(JavaObject params);
  static ProductList ProductsOf(const JavaObject& list);
  static StringList ToStrings(const JavaObject& list);
};

}  // namespace eh::sdk
