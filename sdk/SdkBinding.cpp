// Lua glue of the SDK layer. Java handles cross as the platform glue's "JavaObject"
// userdata (the same C++ type), so scripts can hand them to the list conversions. Ad
// event handlers take the ad's description as optional text; the support SDK's account
// settings are readable, its client id is not bound.
#include "sdk/SdkBinding.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/ComponentFactory.h"
#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"
#include "script/lua/LuaEnv.h"
#include "sdk/AdManager.h"
#include "sdk/HelpDeskLauncher.h"
#include "sdk/ObjectTemplate.h"
#include "sdk/SupportSdk.h"

#ifdef EH_SDK_HMS
#include "engine/Engine.h"
#include "sdk/HuaWeiSDKHelper.h"
#endif

namespace eh::sdk {
namespace {

// The handler's lines in the reference: what the SDK calls it for.
std::string HandlerDoc(const AdManager::Subscription& s) {
  // The text is built from the event's name, not the handler's, so the two handlers of the
  // rewarded close get the same description, "Handler of the SDK's RewardedVideoClosed event" and
  // so on.
  return "Handler of the SDK's " + std::string(AdEventName(s.event)) +
         " event (the SDK calls it; the ad's description is optional).";
}

// AdManager, AdHelper and HelpDeskLauncher: every target has them.
void BindAdsAndHelpDesk(script::LuaEnv& env) {
  // The binder is kept in a variable because the class is bound in two steps: the fixed members in
  // the chain below, then the event handlers in the loop after it.
  auto ads = script::BindClass<AdManager>(env, "AdManager");
  ads.Base<engine::Component>()
      .StaticProperty(
          "Instance",
          [] {
            // Instance() gives a plain reference, so shared_from_this supplies a pointer that
            // shares the existing ownership; building a new shared_ptr from the address would
            // delete the component twice. The pointer comes back as a base type, hence the cast
            // down.
            return std::static_pointer_cast<AdManager>(AdManager::Instance().shared_from_this());
          },
          "The one AdManager, made on first use on its own object kept across scene loads.")
      .StaticField("appKey", &AdManager::appKey,
                   "The ad SDK's application key; Initialized sets it from the package setting.")
      .StaticField(
          "uniqueUserId", &AdManager::uniqueUserId,
          "A user identifier kept for the scripts (\"test\" at first); never sent to the SDK.")
      .Field("rewardsCallback", &AdManager::rewardsCallback,
             "The reward function of the last show request that found a video.")
      .Property(
          "IsPlayRewardVideo", &AdManager::IsPlayRewardVideo,
          "True from a show request that found a video until its reward, close or show failure.")
      .Method("Initialized", &AdManager::Initialized,
              "Reads the package setting ad_app_key (9 lowercase hex digits), initialises the SDK, "
              "subscribes the handlers once.")
      .Method(
          "ShowRewardedVideo",
          [](AdManager& m, std::function<void()> callback, std::optional<std::string> from) {
            // A missing second argument becomes "", the same value as the C++ default, which the
            // script call would not apply by itself.
            m.ShowRewardedVideo(std::move(callback), from.value_or(""));
          },
          "Shows a rewarded video if one is available; the function runs once it is watched.")
      .Method("IsRewardedVideoAvailable", &AdManager::IsRewardedVideoAvailable,
              "Whether the SDK has a rewarded video to show (desktop: the device profile's \"ads\" "
              "section).")
      .Method(
          "OnApplicationPause", [](AdManager& m, bool isPaused) { m.OnApplicationPause(isPaused); },
          "Logs the pause state and passes it to the SDK (the engine calls it).");
  // The event handlers, as the SDK calls them; named by the subscription table.
  for (const AdManager::Subscription& s : AdManager::kSubscriptions) {
    // Each row of the table becomes one script method, so a handler added there is bound without a
    // change here. The lambda copies the member pointer out of the row.
    ads.Method(
        s.name,
        [h = s.handler](AdManager& m, std::optional<std::string> adInfo) {
          // A call from a script fills in adInfo alone; placement and error stay empty and
          // available stays false. The real handler then runs with its effects on the manager's
          // state: RewardedVideoAdShowFailedEvent, for one, clears IsPlayRewardVideo.
          AdEventArgs args;
          args.adInfo = adInfo.value_or("");
          (m.*h)(args);
        },
        HandlerDoc(s));
  }

  script::BindClass<AdHelper>(env, "AdHelper")
      .StaticMethod(
          "SetAdvertiserTrackingEnabled",
          [](bool advertiserTrackingEnabled) {
            // The C++ function has an empty body, so true and false alike change nothing.
            AdHelper::SetAdvertiserTrackingEnabled(advertiserTrackingEnabled);
          },
          "Accepts the advertiser-tracking switch; no SDK of this host needs it.");

  // Scripts can make a template, read its name and assign it to helpDeskTemplate, but instantiate
  // is not bound. As the file is read only at instantiation, a bad one shows up in Awake and not
  // in FromFile.
  script::BindClass<ObjectTemplate>(env, "ObjectTemplate")
      .StaticMethod(
          "FromFile", [](const std::string& file) { return PackageTemplateFile(file); },
          "A template file of the package (below its assets folder), read at each instantiation.")
      .Property(
          "Name", [](const ObjectTemplate& t) { return t.name; }, "The template's name.");

  // These properties have getters only, and the lambdas return by value, so a script receives
  // copies of the settings and cannot change the account through them.
  script::BindClass<SupportSdkMain>(env, "SupportSdkMain")
      .Base<engine::Component>()
      .Property(
          "ApplicationId", [](const SupportSdkMain& m) { return m.settings.applicationId; },
          "The help-desk account's application id.")
      .Property(
          "HelpDeskUrl", [](const SupportSdkMain& m) { return m.settings.helpDeskUrl; },
          "The help desk's https address.")
      .Property(
          "Locale", [](const SupportSdkMain& m) { return m.settings.locale; },
          "The help desk's language.")
      .Property(
          "HasUi", [](const SupportSdkMain& m) { return m.ui != nullptr; },
          "Whether the SDK's screens are available.");

  // The three fields are bound as members, so a script can replace helpDeskTemplate and then call
  // Awake to build from the new one. Awake is called directly here, so an exception from a failing
  // template leaves through the binding.
  script::BindClass<HelpDeskLauncher>(env, "HelpDeskLauncher")
      .Base<engine::Component>()
      .StaticProperty(
          "Instance", [] { return HelpDeskLauncher::Instance(); },
          "The first launcher made, or nil before one.")
      .Field("helpDeskTemplate", &HelpDeskLauncher::helpDeskTemplate,
             "The support SDK's template with the account it stores (desktop: the device profile's "
             "\"support\").")
      .Field("helpDeskObject", &HelpDeskLauncher::helpDeskObject,
             "The SDK object this launcher made; kept across scene loads.")
      .Field("helpDeskMain", &HelpDeskLauncher::helpDeskMain,
             "The SDK's main component on helpDeskObject, or nil when the template failed.")
      .Method(
          "Awake", [](HelpDeskLauncher& l) { l.Awake(); },
          "Makes a further SDK object from the template (done once when the launcher is made).")
      .Method("OpenHelpCenter", &HelpDeskLauncher::OpenHelpCenter,
              "Opens the help center; nothing without helpDeskMain or its UI.")
      .Method("OpenSupport", &HelpDeskLauncher::OpenSupport,
              "Opens the support request form with empty tags; nothing without helpDeskMain or its "
              "UI.");
}

#ifdef EH_SDK_HMS
using java::JavaObject;

const JavaObject& Need(const JavaObject* o) {
  static const JavaObject null;
  return o ? *o : null;  // the bridge raises the null-handle error, naming the call
}

// Used both to post a script function and to destroy it. It has no lock, so it must be set before
// a wrapped function can reach another thread.
std::function<void(std::function<void()>)> g_queue;

// RunOnUiThread's action is a script function: it runs on the frame loop, later, and its
// errors vanish as the UI thread's would.
std::function<void()> ToFrameLoop(std::function<void()> fn) {
  // An empty function must stay empty: RunOnUiThread ignores an empty action, but would post a
  // wrapper around one.
  if (!fn) return {};
  // Copies of the wrapper may be dropped on the UI thread, while a script function may be released
  // only on the frame loop. All copies therefore share one heap object, and its deleter chooses
  // where the destruction happens.
  auto held = std::shared_ptr<std::function<void()>>(
      new std::function<void()>(std::move(fn)), [](std::function<void()>* f) {
        if (engine::Engine::OnFrameLoop() || !g_queue) {
          delete f;
          return;
        }
        // The deleter runs inside a shared_ptr destructor, where an escaping exception would end
        // the process, so a queue that refuses the work must be caught here.
        try {
          // Ownership of f passes to the queued item, which frees it when it runs.
          g_queue([f] { delete f; });
        } catch (...) {
          // No frame loop: keeping it beats touching the environment here.
        }
      });
  // Running the wrapper on the UI thread only posts an item; the script function itself is not
  // entered there.
  return [held] {
    // The item holds its own reference. With the wrapper and the item alive the count is 2; the
    // wrapper dies on the UI thread, leaving 1; the item is then destroyed on the frame loop, the
    // count reaches 0 and the deleter frees the function at once.
    g_queue([held] {
      // Without this catch a script error would travel into the code that drains the queue.
      try {
        (*held)();
      } catch (...) {
      }
    });
  };
}

void BindSdk(script::LuaEnv& env) {
  // A named local, so that the scope lasts to the end of the function and covers the whole binding
  // below.
  const script::ApiPlatformScope androidOnly(env, {"android-sim"});
  using H = HuaWeiSDKHelper;
  // Gives a null Java handle to scripts as a null pointer, so they can test for nil instead of
  // holding an object that fails on first use.
  auto wrap = [](JavaObject o) {
    return o.IsNull() ? nullptr : std::make_shared<JavaObject>(std::move(o));
  };
  // The store and sign-in methods return before their outcome is known; answers come later through
  // the four callback fields. The listener classes and SetMainThreadQueue are not bound.
  script::BindClass<H>(env, "HuaWeiSDKHelper")
      .Base<engine::Component>()
      .Constant("REQUEST_SIGN_IN_LOGIN", H::REQUEST_SIGN_IN_LOGIN,
                "1002: the request code of the sign-in screen.")
      .Constant("REQ_CODE_BUY", H::REQ_CODE_BUY, "4002: the request code of the purchase screen.")
      .Field("onLoginMessage", &H::onLoginMessage,
             "function(json) for sign-in outcomes: the sign-in screen's and SilentLogin's (kind, "
             "statusCode, account).")
      .Field("onPayMessage", &H::onPayMessage,
             "function(json) for the purchase screen's outcome (kind, returnCode, purchase data "
             "and signature).")
      .Field("onqueryProduct", &H::onqueryProduct,
             "function(products) for HuaweiQueryProduct: a list of {productId, price, Currency}.")
      .Field("onsupplementOrder", &H::onsupplementOrder,
             "function(purchaseData, signatures) for SupplementOrder: two parallel lists of texts.")
      .StaticMethod(
          "Init", [] { H::Init(); }, "Initialises the HMS game services client.")
      .StaticMethod(
          "GetmAuthParam", [wrap] { return wrap(H::GetmAuthParam()); },
          "The HMS account parameters asking for an ID token and an access token.")
      .Method(
          "Login", [](H& h) { h.Login(); },
          "Opens the Huawei sign-in screen (1002); its answer goes to onLoginMessage.")
      .Method(
          "LoginWithCode", [](H& h) { h.LoginWithCode(); },
          "Opens the Huawei sign-in screen asking for an authorization code (1002).")
      .Method(
          "SilentLogin", [](H& h) { h.SilentLogin(); },
          "Signs in without a screen; the outcome goes to onLoginMessage as kind \"silentSignIn\".")
      .StaticMethod(
          "SignOut", [] { H::SignOut(); }, "Signs the Huawei account out; nothing is reported.")
      .Method(
          "LoginMessage", [](H& h, const std::string& msg) { h.LoginMessage(msg); },
          "Hands the text to onLoginMessage, when set.")
      .Method(
          "PayMessage", [](H& h, const std::string& msg) { h.PayMessage(msg); },
          "Hands the text to onPayMessage, when set.")
      .StaticMethod(
          "RunOnUiThread",
          [](std::function<void()> act) { H::RunOnUiThread(ToFrameLoop(std::move(act))); },
          "Runs the function for the Android UI thread; it runs on the frame loop, its errors "
          "dropped.")
      .Method(
          "Pay",
          [](H& h, const std::string& id, int type, const std::string& msg) {
            // Nothing is returned to the script; the purchase screen's outcome reaches
            // onPayMessage.
            h.Pay(id, type, msg);
          },
          "Buys the product (productId, priceType, payload) once the store is ready; signs in "
          "first when needed.")
      .StaticMethod(
          "PmsPay",
          [](const std::string& id, int type, const std::string& msg) { H::PmsPay(id, type, msg); },
          "Opens the purchase screen (4002) for the product without the readiness check.")
      .Method(
          "SpeedItem", [](H& h, const std::string& token) { h.SpeedItem(token); },
          "Consumes the purchase of that token; the outcome is only logged.")
      .Method(
          "HuaweiQueryProduct",
          [](H& h, int type, const std::vector<std::string>& ids) {
            // The callback field is read at delivery, so onqueryProduct may still be assigned
            // after this call.
            h.HuaweiQueryProduct(type, ids);
          },
          "Asks the store for the products (priceType, ids); the answer goes to onqueryProduct.")
      .Method(
          "SupplementOrder", [](H& h) { h.SupplementOrder(); },
          "Asks for the consumable purchases still owned; the answer goes to onsupplementOrder.")
      .Method(
          "GetProductlist",
          [](const H& h, const JavaObject* list) { return h.GetProductlist(Need(list)); },
          "A Java list of product infos as a list of {productId, price, Currency}.")
      .Method(
          "GetProductPrice",
          [](const H& h, const JavaObject* list, const std::string& id) {
            // An id that is not in the list gives nil, whereas a missing list raises the bridge's
            // null-handle error.
            return h.GetProductPrice(Need(list), id);
          },
          "The price of the first product of that id in a Java list of product infos, or nil.")
      .Method(
          "PurchaseDataToListString",
          [](const H& h, const JavaObject* list) { return h.PurchaseDataToListString(Need(list)); },
          "A Java list of strings as a list of texts.")
      .Method(
          "SignatureToListString",
          [](const H& h, const JavaObject* list) { return h.SignatureToListString(Need(list)); },
          "A Java list of strings as a list of texts.");
}
#endif

}  // namespace

// Records component types and binding functions; the binders run later, when they are handed a
// script environment. The queue is used only in builds with EH_SDK_HMS, hence the attribute.
void RegisterSdkBindings([[maybe_unused]] std::function<void(std::function<void()>)> queue) {
  // Lets scripts add the launcher by its type name. AdManager is not registered here; scripts
  // reach it through Instance.
  engine::ComponentFactory::Register<HelpDeskLauncher>();
  SupportSdkMain::RegisterComponentType();
  script::BindingRegistry::Add("sdk-ads-help-desk", &BindAdsAndHelpDesk);
#ifdef EH_SDK_HMS
  // The copy has to come before the move on the next line; in the other order g_queue would
  // receive a moved-from function.
  g_queue = queue;
  HuaWeiSDKHelper::SetMainThreadQueue(std::move(queue));
  engine::ComponentFactory::Register<HuaWeiSDKHelper>();
  script::BindingRegistry::Add("sdk", &BindSdk);
#endif
}

}  // namespace eh::sdk
