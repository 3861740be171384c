/*
 * Turns script calls into HMS account and purchase requests and carries the answers back along two
 * routes. Requests that end on an HMS task get their listeners through Listen, and those listeners
 * turn the Java result into plain C++ values before anything is queued. The sign-in and purchase
 * screens answer through ScreenResults instead, the activity's one result receiver, so a
 * component's Awake must have run before such an outcome can arrive. Both routes meet in
 * QueueOnMainThread, which drops results until SetMainThreadQueue has supplied a queue. Pending
 * work holds components weakly and checks that they are alive on delivery.
 */
#include "sdk/HuaWeiSDKHelper.h"

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "engine/Log.h"

namespace eh::sdk {
namespace {

using java::JavaObject;
using java::JavaValue;
using nlohmann::json;

// The engine's player activity class (its static field currentActivity is the activity),
// and the game activity class whose screens' results reach the host.
constexpr const char* kPlayerClass = "org.emberhost.player.EmberPlayer";
constexpr const char* kActivityClass = "org.emberhost.player.EmberPlayerActivity";

constexpr const char* kParams = "com.huawei.hms.support.hwid.request.HuaweiIdAuthParams";
constexpr const char* kParamsHelper =
    "com.huawei.hms.support.hwid.request.HuaweiIdAuthParamsHelper";
constexpr const char* kAuthManager = "com.huawei.hms.support.hwid.HuaweiIdAuthManager";
constexpr const char* kIap = "com.huawei.hms.iap.Iap";
constexpr const char* kIapApiException = "com.huawei.hms.iap.IapApiException";
constexpr const char* kOrderStatusCode = "com.huawei.hms.iap.entity.OrderStatusCode";

// Guards g_queue, which is set from one thread and read from whichever thread HMS or Android runs
// a listener on.
std::mutex g_queueMu;
HuaWeiSDKHelper::MainThreadQueue g_queue;

// Hands work to the frame loop; a refused item is lost (the caller has nothing to retry).
void QueueOnMainThread(std::function<void()> work) {
  // The queue is copied under the lock and called after it is released, so a slow queue, or one
  // that calls back into this code, cannot hold up or deadlock SetMainThreadQueue.
  HuaWeiSDKHelper::MainThreadQueue q;
  {
    std::lock_guard lock(g_queueMu);
    q = g_queue;
  }
  if (!q) {
    engine::Log::Warning("HuaWeiSDKHelper: no main-thread queue, a result is lost");
    return;
  }
  // The callers are Java callbacks with nobody above them to handle a refusal, so the exception
  // ends here as a warning.
  try {
    q(std::move(work));
  } catch (const std::exception& e) {
    engine::Log::Warning(std::string("HuaWeiSDKHelper: a result is lost: ") + e.what());
  }
}

// Success first, then failure on the task the first registration returned.
void Listen(const JavaObject& task, std::function<void(const JavaObject&)> onSuccess,
            std::function<void(const JavaObject&)> onFailure) {
  // Each handler moves into a proxy owned by a shared pointer, because the task finishes long
  // after this call has returned. Handlers must therefore capture by value or weakly, never by
  // reference to the caller's locals.
  JavaObject next = task.Call<JavaObject>(
      "addOnSuccessListener",
      java::MakeJavaProxy(
          std::make_shared<HuaWeiSDKHelper::OnSuccessListener>(std::move(onSuccess))));
  next.Call<JavaObject>("addOnFailureListener",
                        java::MakeJavaProxy(std::make_shared<HuaWeiSDKHelper::OnFailureListener>(
                            std::move(onFailure))));
}

// A builder seeded with HMS's default sign-in request. Callers chain the setters they need and
// finish with createParams; without a setter the parameters ask for no token and no code.
JavaObject NewParamsHelper() {
  return JavaObject::New(kParamsHelper,
                         JavaObject::Class(kParams).GetStatic("DEFAULT_AUTH_REQUEST_PARAM"));
}

JavaObject IapClient(const JavaObject& activity) {
  return JavaObject::Class(kIap).CallStatic<JavaObject>("getIapClient", activity);
}

// Tells whether e has the getStatus and getStatusCode calls the purchase handlers rely on. The
// null test comes first so that a missing exception simply counts as "no".
bool IsIapApiException(const JavaObject& e) {
  return !e.IsNull() && JavaObject::Class(kIapApiException).Call<bool>("isInstance", e);
}

// Keeps an absent Java string distinct from an empty one: no value becomes JSON null, while an
// empty text stays "".
json TextOrNull(const std::optional<std::string>& s) {
  return s ? json(*s) : json(nullptr);
}

// ---- the live components, for results that belong to no one call (frame loop only)
std::vector<std::weak_ptr<engine::Component>> g_live;

// Runs f on each registered component that is still alive. Life is tested just before each call,
// since an earlier f may have destroyed a later component. The downcast holds because only
// HuaWeiSDKHelper::Awake adds to g_live.
template <class F>
void ForEachLive(F f) {
  auto live = g_live;  // a message may add or destroy components
  for (auto& w : live)
    if (auto c = w.lock(); c && c->IsAlive()) f(static_cast<HuaWeiSDKHelper&>(*c));
}

// The account as scripts get it (tokens and code included: they are the sign-in's product,
// for the game server; they are never logged).
json AccountFields(json out, const JavaObject& account) {
  // The keys are added to the object passed in, so the caller's kind and statusCode stay beside
  // them. All five keys are written even when HMS returns no value.
  out["openId"] = TextOrNull(account.Call<std::optional<std::string>>("getOpenId"));
  out["displayName"] = TextOrNull(account.Call<std::optional<std::string>>("getDisplayName"));
  out["idToken"] = TextOrNull(account.Call<std::optional<std::string>>("getIdToken"));
  out["accessToken"] = TextOrNull(account.Call<std::optional<std::string>>("getAccessToken"));
  out["authorizationCode"] =
      TextOrNull(account.Call<std::optional<std::string>>("getAuthorizationCode"));
  return out;
}

// Gives -1 for a null exception and for one that is not an ApiException, as neither has an HMS
// code to read. An ApiException carrying 2012, for example, gives 2012.
int StatusCodeOf(const JavaObject& e) {
  if (e.IsNull()) return -1;
  if (JavaObject::Class("com.huawei.hms.common.ApiException").Call<bool>("isInstance", e))
    return e.Call<int>("getStatusCode");
  return -1;
}

// On the UI thread: the sign-in and purchase screens' results, as JSON texts for scripts.
class ScreenResults : public java::JavaProxy {
 public:
  ScreenResults() : JavaProxy("org.emberhost.player.ActivityResultListener") {}
  JavaValue Invoke(std::string_view method, std::span<const JavaValue> args) override {
    // Anything but the expected callback shape is ignored. The middle argument, the activity's
    // result code, is not consulted: success or failure is read from the returned intent by HMS's
    // own parsers.
    if (method != "onActivityResult" || args.size() != 3 ||
        !std::holds_alternative<int32_t>(args[0]))
      return nullptr;
    const int requestCode = std::get<int32_t>(args[0]);
    // A screen closed without data may bring a null instead of an object; it becomes a null
    // JavaObject so that the parsers below are called the same way in both cases.
    const JavaObject* d = std::get_if<JavaObject>(&args[2]);
    const JavaObject data = d ? *d : JavaObject();
    // The request code tells the screens apart: 1002 goes to the sign-in parser, 4002 to the
    // purchase parser, and a result of some other screen in the game, say 7, is left alone. The
    // text is built here and captured by value, so the queued work makes no Java calls.
    if (requestCode == HuaWeiSDKHelper::REQUEST_SIGN_IN_LOGIN) {
      const std::string text = SignInText(data);
      QueueOnMainThread([text] { ForEachLive([&](HuaWeiSDKHelper& h) { h.LoginMessage(text); }); });
    } else if (requestCode == HuaWeiSDKHelper::REQ_CODE_BUY) {
      const std::string text = PurchaseText(data);
      QueueOnMainThread([text] { ForEachLive([&](HuaWeiSDKHelper& h) { h.PayMessage(text); }); });
    }
    return nullptr;
  }

 private:
  static std::string SignInText(const JavaObject& data) {
    JavaObject task =
        JavaObject::Class(kAuthManager).CallStatic<JavaObject>("parseAuthResultFromIntent", data);
    // The parsed task is already finished, so its result or exception can be read at once without
    // listeners. getResult is called only after isSuccessful, because a failed HMS task throws
    // there.
    if (task.Call<bool>("isSuccessful"))
      return AccountFields({{"kind", "signIn"}, {"statusCode", 0}},
                           task.Call<JavaObject>("getResult"))
          .dump();
    return json{{"kind", "signIn"},
                {"statusCode", StatusCodeOf(task.Call<JavaObject>("getException"))}}
        .dump();
  }
  static std::string PurchaseText(const JavaObject& data) {
    JavaObject activity = JavaObject::Class(kPlayerClass).GetStatic("currentActivity");
    JavaObject info =
        IapClient(activity).Call<JavaObject>("parsePurchaseResultInfoFromIntent", data);
    const int code = info.Call<int>("getReturnCode");
    json out{{"kind", "purchase"}, {"returnCode", code}};
    // The success value is read from HMS's own class instead of being repeated here. With any
    // other code the purchase data and signature keys are left out altogether, so scripts should
    // test returnCode before reading them.
    if (code == JavaObject::Class(kOrderStatusCode).GetStaticInt("ORDER_STATE_SUCCESS")) {
      out["inAppPurchaseData"] =
          TextOrNull(info.Call<std::optional<std::string>>("getInAppPurchaseData"));
      out["inAppDataSignature"] =
          TextOrNull(info.Call<std::optional<std::string>>("getInAppDataSignature"));
    }
    return out.dump();
  }
};

}  // namespace

void HuaWeiSDKHelper::SetMainThreadQueue(MainThreadQueue queue) {
  // An empty queue is accepted and has the same effect as none: later results are dropped with a
  // warning.
  std::lock_guard lock(g_queueMu);
  g_queue = std::move(queue);
}

void HuaWeiSDKHelper::Awake() {
  // Held weakly so that this list never keeps a component alive. The component must already be
  // owned by a shared pointer at this point, or the entry would be empty from the start.
  g_live.push_back(weak_from_this());
  // The activity has one receiver; each new component sets it again (a fresh phone may
  // have forgotten it), and it delivers to every live component.
  JavaObject::Class(kActivityClass)
      .CallStatic("setActivityResultListener",
                  java::MakeJavaProxy(std::make_shared<ScreenResults>()));
}

void HuaWeiSDKHelper::OnDestroy() {
  // Removes this component and, in the same pass, entries whose component is already gone. A
  // ForEachLive in progress is unaffected, as it walks its own copy.
  std::erase_if(g_live, [this](const std::weak_ptr<engine::Component>& w) {
    auto c = w.lock();
    return !c || c.get() == this;
  });
}

// ---- Java bridge utilities (own copies)

JavaObject HuaWeiSDKHelper::GetCurrentActivity() {
  return JavaObject::Class(kPlayerClass).GetStatic("currentActivity");
}

// Makes an explicit java.lang.String handle for calls that take a Java object argument.
JavaObject HuaWeiSDKHelper::toJavaString(const std::string& str) {
  return JavaObject::New("java.lang.String", str);
}

void HuaWeiSDKHelper::RunOnUiThread(std::function<void()> act) {
  if (!act) return;
  // Finding the activity and posting the work happen in the caller, so their failures reach it;
  // only what act itself throws is swallowed. Android runs the action before returning if the
  // caller is already on the UI thread, and later otherwise.
  GetCurrentActivity().Call<void>("runOnUiThread", java::MakeJavaRunnable([act = std::move(act)] {
                                    try {
                                      act();
                                    } catch (...) {
                                      // The UI thread never sees an action's failure.
                                    }
                                  }));
}

// ---- account

void HuaWeiSDKHelper::Init() {
  JavaObject activity = GetCurrentActivity();
  JavaObject::Class("com.huawei.hms.jos.JosApps")
      .CallStatic<JavaObject>("getJosAppsClient", activity, nullptr)
      .Call<void>("init");
}

// Each HMS setter returns the builder, which is what lets the calls chain. SignOut uses these
// parameters too, so a change here affects both Login and SignOut.
JavaObject HuaWeiSDKHelper::GetmAuthParam() {
  return NewParamsHelper()
      .Call<JavaObject>("setIdToken")
      .Call<JavaObject>("setAccessToken")
      .Call<JavaObject>("createParams");
}

// Only opens the screen and returns. The outcome comes back through ScreenResults under
// REQUEST_SIGN_IN_LOGIN, which is why Login, LoginWithCode and the sign-in started by Pay all
// report with kind "signIn".
void HuaWeiSDKHelper::StartSignIn(JavaObject params) {
  JavaObject activity = GetCurrentActivity();
  JavaObject intent = JavaObject::Class(kAuthManager)
                          .CallStatic<JavaObject>("getService", activity, params)
                          .Call<JavaObject>("getSignInIntent");
  activity.Call<void>("startActivityForResult", intent, REQUEST_SIGN_IN_LOGIN);
}

void HuaWeiSDKHelper::Login() {
  JavaObject params = GetmAuthParam();
  StartSignIn(std::move(params));
}

void HuaWeiSDKHelper::LoginWithCode() {
  StartSignIn(
      NewParamsHelper().Call<JavaObject>("setAuthorizationCode").Call<JavaObject>("createParams"));
}

void HuaWeiSDKHelper::SilentLogin() {
  JavaObject params = NewParamsHelper().Call<JavaObject>("createParams");
  JavaObject activity = GetCurrentActivity();
  JavaObject task = JavaObject::Class(kAuthManager)
                        .CallStatic<JavaObject>("getService", activity, params)
                        .Call<JavaObject>("silentSignIn");
  // Its outcome, to this component only, so scripts can tell success from failure.
  std::weak_ptr<engine::Component> self = weak_from_this();
  // Shared by both listeners below. It captures a weak reference, since the component may be
  // destroyed before HMS answers; the text is then discarded on the frame loop. IsAlive is tested
  // as well, because a destroyed component may still be held by someone else.
  auto report = [self](std::string text) {
    QueueOnMainThread([self, text = std::move(text)] {
      if (auto c = self.lock(); c && c->IsAlive())
        static_cast<HuaWeiSDKHelper&>(*c).LoginMessage(text);
    });
  };
  Listen(
      task,
      [report](const JavaObject& account) {
        report(AccountFields({{"kind", "silentSignIn"}, {"statusCode", 0}}, account).dump());
      },
      [report](const JavaObject& e) {
        report(json{{"kind", "silentSignIn"}, {"statusCode", StatusCodeOf(e)}}.dump());
      });
}

void HuaWeiSDKHelper::SignOut() {
  JavaObject activity = GetCurrentActivity();
  JavaObject task = JavaObject::Class(kAuthManager)
                        .CallStatic<JavaObject>("getService", activity, GetmAuthParam())
                        .Call<JavaObject>("signOut");
  // Listen needs both handlers, so empty ones are given; neither success nor failure is passed on.
  Listen(
      task, [](const JavaObject&) {}, [](const JavaObject&) {});
}

void HuaWeiSDKHelper::LoginMessage(const std::string& msg) {
  if (auto f = onLoginMessage) f(msg);  // a copy: the callback may replace its own field
}

void HuaWeiSDKHelper::PayMessage(const std::string& msg) {
  if (auto f = onPayMessage) f(msg);
}

// ---- purchases

void HuaWeiSDKHelper::Pay(const std::string& ProductID, int PriceType, const std::string& msg) {
  // Asks first whether the store can be used by this account. The handlers capture copies of the
  // arguments and no component, so a purchase goes on even if the component that began it is
  // destroyed meanwhile.
  JavaObject task = IapClient(GetCurrentActivity()).Call<JavaObject>("isEnvReady");
  Listen(
      task,
      [ProductID, PriceType, msg](const JavaObject&) {
        engine::Log::Info("can success buy");
        engine::Log::Info("ProductID: " + ProductID + "PriceType: " + std::to_string(PriceType) +
                          "msg: " + msg);
        PmsPay(ProductID, PriceType, msg);
      },
      [](const JavaObject& e) {
        engine::Log::Info("IS FALSE");
        if (!IsIapApiException(e)) return;
        // The code sits in the exception's Status object. It is compared with constants read from
        // HMS at run time, and codes other than the two handled below end without further action.
        const int code = e.Call<JavaObject>("getStatus").Call<int>("getStatusCode");
        JavaObject codes = JavaObject::Class(kOrderStatusCode);
        const int notLogin = codes.GetStaticInt("ORDER_HWID_NOT_LOGIN");
        const int areaNotSupported = codes.GetStaticInt("ORDER_ACCOUNT_AREA_NOT_SUPPORTED");
        if (code == notLogin) {
          engine::Log::Info("Not Logged in");
          // Opens the sign-in screen but does not remember the purchase. After a successful
          // "signIn" message the script has to call Pay again.
          StartSignIn(NewParamsHelper()
                          .Call<JavaObject>("setAuthorizationCode")
                          .Call<JavaObject>("createParams"));
        } else if (code == areaNotSupported) {
          engine::Log::Info("The current region does not support HUAWEI IAP");
        }
      });
}

void HuaWeiSDKHelper::PmsPay(const std::string& ProductID, int PriceType, const std::string& msg) {
  // Taken once and captured by the success handler, so the purchase screen is started on the
  // activity for which the intent was created.
  JavaObject activity = GetCurrentActivity();
  JavaObject req = JavaObject::New("com.huawei.hms.iap.entity.PurchaseIntentReq");
  req.Call<void>("setProductId", toJavaString(ProductID));
  req.Call<void>("setPriceType", PriceType);
  req.Call<void>("setDeveloperPayload", msg);
  JavaObject task = IapClient(activity).Call<JavaObject>("createPurchaseIntent", req);
  Listen(
      task,
      [activity](const JavaObject& result) {
        JavaObject status = result.Call<JavaObject>("getStatus");
        // A successful task only means that a purchase intent exists. Its Status must carry a
        // resolution, which is the purchase screen; the purchase itself is reported later through
        // ScreenResults under REQ_CODE_BUY.
        if (!status.Call<bool>("hasResolution")) return;
        try {
          status.Call<void>("startResolutionForResult", activity, REQ_CODE_BUY);
        } catch (const std::exception&) {
          // The purchase screen could not be started; nothing to tell.
        }
      },
      [](const JavaObject&) {});
}

// Consuming tells HMS that the goods were delivered, after which a consumable can be bought again.
// The token must therefore be spent only once the item has been granted.
void HuaWeiSDKHelper::SpeedItem(const std::string& purchaseToken) {
  JavaObject req = JavaObject::New("com.huawei.hms.iap.entity.ConsumeOwnedPurchaseReq");
  req.Call<void>("setPurchaseToken", toJavaString(purchaseToken));
  JavaObject task = IapClient(GetCurrentActivity()).Call<JavaObject>("consumeOwnedPurchase", req);
  Listen(
      task, [](const JavaObject&) { engine::Log::Info("xiaohao success!!!"); },
      [](const JavaObject& e) {
        engine::Log::Info("this is false");
        if (IsIapApiException(e))
          engine::Log::Info("returnCode  " + std::to_string(e.Call<int>("getStatusCode")));
      });
}

void HuaWeiSDKHelper::HuaweiQueryProduct(int type, const StringList& productIdList) {
  JavaObject ids = JavaObject::New("java.util.ArrayList");
  // The bridge call takes a Java list, so the ids are copied one by one in order; {"gems_100",
  // "gems_500"} becomes a two-element ArrayList. Duplicates and an empty list are passed to HMS
  // unchanged.
  for (const auto& id : productIdList) ids.Call<bool>("add", toJavaString(id));
  JavaObject req = JavaObject::New("com.huawei.hms.iap.entity.ProductInfoReq");
  req.Call<void>("setPriceType", type);
  req.Call<void>("setProductIds", ids);
  JavaObject task = IapClient(GetCurrentActivity()).Call<JavaObject>("obtainProductInfo", req);
  std::weak_ptr<engine::Component> self = weak_from_this();
  Listen(
      task,
      [self](const JavaObject& result) {
        // Converted here, on the listener's thread; the component may be gone by now.
        auto list = std::make_shared<ProductList>(
            ProductsOf(result.Call<JavaObject>("getProductInfoList")));
        QueueOnMainThread([self, list] {
          auto c = self.lock();
          if (!c || !c->IsAlive()) return;
          if (auto f = static_cast<HuaWeiSDKHelper&>(*c).onqueryProduct) f(*list);
        });
      },
      [](const JavaObject&) { engine::Log::Info("this is false"); });
}

void HuaWeiSDKHelper::SupplementOrder() {
  JavaObject req = JavaObject::New("com.huawei.hms.iap.entity.OwnedPurchasesReq");
  // Fixed to price type 0, the consumables, so other kinds of owned purchases are not asked for.
  req.Call<void>("setPriceType", 0);
  JavaObject task = IapClient(GetCurrentActivity()).Call<JavaObject>("obtainOwnedPurchases", req);
  std::weak_ptr<engine::Component> self = weak_from_this();
  Listen(
      task,
      [self](const JavaObject& result) {
        // Both lists are converted before queuing and delivered together, because a purchase text
        // can be checked only against the signature at the same index.
        auto data = std::make_shared<StringList>(
            ToStrings(result.Call<JavaObject>("getInAppPurchaseDataList")));
        auto sigs =
            std::make_shared<StringList>(ToStrings(result.Call<JavaObject>("getInAppSignature")));
        QueueOnMainThread([self, data, sigs] {
          auto c = self.lock();
          if (!c || !c->IsAlive()) return;
          if (auto f = static_cast<HuaWeiSDKHelper&>(*c).onsupplementOrder) f(*data, *sigs);
        });
      },
      [](const JavaObject&) { engine::Log::Info("this is false"); });
}

// ---- conversions

HuaWeiSDKHelper::ProductList HuaWeiSDKHelper::GetProductlist(const JavaObject& resultList) const {
  return ProductsOf(resultList);
}

HuaWeiSDKHelper::ProductList HuaWeiSDKHelper::ProductsOf(const JavaObject& resultList) {
  ProductList out;
  const int n = resultList.Call<int>("size");
  for (int i = 0; i < n; ++i) {
    // Fetches element i anew for each getter and turns a missing value into "", so each map has
    // all three keys. A product without a currency gives Currency = "".
    auto text = [&](const char* getter) {
      return resultList.Call<JavaObject>("get", i)
          .Call<std::optional<std::string>>(getter)
          .value_or("");
    };
    std::map<std::string, std::string> m;
    m["productId"] = text("getProductId");
    m["price"] = text("getPrice");
    m["Currency"] = text("getCurrency");
    out.push_back(std::move(m));
  }
  return out;
}

std::optional<std::string> HuaWeiSDKHelper::GetProductPrice(const JavaObject& resultlist,
                                                            const std::string& productId) const {
  // Stops at the first match. An element without an id matches nothing, not even an empty
  // productId. No value is returned both when the id is not found and when the matching product
  // has no price, whereas ProductsOf would give "" for the latter.
  const int n = resultlist.Call<int>("size");
  for (int i = 0; i < n; ++i)
    if (resultlist.Call<JavaObject>("get", i).Call<std::optional<std::string>>("getProductId") ==
        productId)
      return resultlist.Call<JavaObject>("get", i).Call<std::optional<std::string>>("getPrice");
  return std::nullopt;
}

// A null element becomes "" instead of being skipped, so the output has as many entries as the
// Java list and parallel lists keep their indexes aligned: {"a", null, "c"} gives {"a", "", "c"}.
HuaWeiSDKHelper::StringList HuaWeiSDKHelper::ToStrings(const JavaObject& list) {
  StringList out;
  const int n = list.Call<int>("size");
  for (int i = 0; i < n; ++i)
    out.push_back(list.Call<std::optional<std::string>>("get", i).value_or(""));
  return out;
}

HuaWeiSDKHelper::StringList HuaWeiSDKHelper::PurchaseDataToListString(
    const JavaObject& datalist) const {
  return ToStrings(datalist);
}

HuaWeiSDKHelper::StringList HuaWeiSDKHelper::SignatureToListString(
    const JavaObject& signaturelist) const {
  return ToStrings(signaturelist);
}

// ---- listeners

HuaWeiSDKHelper::OnSuccessListener::OnSuccessListener(
    std::function<void(const JavaObject&)> handler)
    : JavaProxy("com.huawei.hmf.tasks.OnSuccessListener"), handler_(std::move(handler)) {}

void HuaWeiSDKHelper::OnSuccessListener::onSuccess(const JavaObject& result) {
  if (handler_) handler_(result);
}

JavaValue HuaWeiSDKHelper::OnSuccessListener::Invoke(std::string_view method,
                                                     std::span<const JavaValue> args) {
  // HMS may succeed with a null result, as tasks without a product do; the handler then gets a
  // null JavaObject. Other methods or argument counts run nothing, and null is the answer Java
  // expects from a void method.
  if (method == "onSuccess" && args.size() == 1) {
    const JavaObject* o = std::get_if<JavaObject>(&args[0]);
    onSuccess(o ? *o : JavaObject());
  }
  return nullptr;
}

HuaWeiSDKHelper::OnFailureListener::OnFailureListener(
    std::function<void(const JavaObject&)> handler)
    : JavaProxy("com.huawei.hmf.tasks.OnFailureListener"), handler_(std::move(handler)) {}

void HuaWeiSDKHelper::OnFailureListener::onFailure(const JavaObject& e) {
  if (handler_) handler_(e);
}

JavaValue HuaWeiSDKHelper::OnFailureListener::Invoke(std::string_view method,
                                                     std::span<const JavaValue> args) {
  // Follows the same scheme as OnSuccessListener, so failure handlers must accept a null
  // exception; StatusCodeOf and IsIapApiException both do.
  if (method == "onFailure" && args.size() == 1) {
    const JavaObject* o = std::get_if<JavaObject>(&args[0]);
    onFailure(o ? *o : JavaObject());
  }
  return nullptr;
}

}  // namespace eh::sdk
