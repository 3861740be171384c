// Lua glue of HuaWeiSDKHelper (the Android target only). Java handles cross as the
// platform glue's "JavaObject" userdata (the same C++ type), so scripts can hand them to
// the list conversions.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/ComponentFactory.h"
#include "engine/Engine.h"
#include "script/lua/ApiDocs.h"
#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"
#include "script/lua/LuaEnv.h"
#include "sdk/HuaWeiSDKHelper.h"
#include "sdk/lua/SdkBinding.h"

namespace eh::sdk {
namespace {

using java::JavaObject;

// Binds the Huawei component for Lua and carries script functions safely between threads.
// RegisterVendorSdkBindings stores the main-thread queue, hands it to the component and registers
// the binder, which fills one class builder group by group. Functions given to RunOnUiThread pass
// through ToFrameLoop, so the call and the release of the script function both end up on the frame
// loop through that queue. Java lists arrive as pointers, and Need turns a null one into a null
// handle for the conversions.
const JavaObject& Need(const JavaObject* o) {
  static const JavaObject null;
  return o ? *o : null;  // the bridge raises the null-handle error, naming the call
}

// Shared by the actions of ToFrameLoop; it is empty until RegisterVendorSdkBindings sets it, which
// happens before the binder is registered.
std::function<void(std::function<void()>)> g_queue;

// RunOnUiThread's action is a script function: it runs on the frame loop, later, and its
// errors vanish as the UI thread's would.
std::function<void()> ToFrameLoop(std::function<void()> fn) {
  // An empty function stays empty, so the component doesn't get a wrapper around nothing.
  if (!fn) return {};
  // One shared holder, so copying the action on another thread only counts references and doesn't
  // copy the script function inside.
  auto held = std::shared_ptr<std::function<void()>>(
      new std::function<void()>(std::move(fn)), [](std::function<void()>* f) {
        // The last owner may let go on another thread. On the frame loop, or without a queue, the
        // function is deleted at once; otherwise the deletion is queued, because it can release a
        // Lua value.
        if (engine::Engine::OnFrameLoop() || !g_queue) {
          delete f;
          return;
        }
        try {
          g_queue([f] { delete f; });
        } catch (...) {
          // No frame loop: keeping it beats touching the environment here.
        }
      });
  // The outer action may run on the UI thread and does nothing but queue; the inner one calls the
  // script function. Both hold the function, so it outlives an action dropped before its turn
  // comes.
  return [held] {
    g_queue([held] {
      try {
        (*held)();
      } catch (...) {
      }
    });
  };
}

using H = HuaWeiSDKHelper;
using Builder = script::ClassBuilder<H>;

void ConstantsAndHandlers(Builder& b) {
  b.Base<engine::Component>()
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
      .Field(
          "onsupplementOrder", &H::onsupplementOrder,
          "function(purchaseData, signatures) for SupplementOrder: two parallel lists of texts.");
}

void Account(Builder& b) {
  // A null Java handle becomes a null pointer, so a script can test for it; another handle is
  // moved into a shared object that Lua can keep.
  auto wrap = [](JavaObject o) {
    return o.IsNull() ? nullptr : std::make_shared<JavaObject>(std::move(o));
  };
  b.StaticMethod(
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
          "dropped.");
}

void Purchases(Builder& b) {
  b.Method(
       "Pay",
       [](H& h, const std::string& id, int type, const std::string& msg) { h.Pay(id, type, msg); },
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
            h.HuaweiQueryProduct(type, ids);
          },
          "Asks the store for the products (priceType, ids); the answer goes to onqueryProduct.")
      .Method(
          "SupplementOrder", [](H& h) { h.SupplementOrder(); },
          "Asks for the consumable purchases still owned; the answer goes to onsupplementOrder.");
}

// The lists are taken as pointers because a script may pass nil; Need keeps that from being
// dereferenced here.
void JavaListConversions(Builder& b) {
  b.Method(
       "GetProductlist",
       [](const H& h, const JavaObject* list) { return h.GetProductlist(Need(list)); },
       "A Java list of product infos as a list of {productId, price, Currency}.")
      .Method(
          "GetProductPrice",
          [](const H& h, const JavaObject* list, const std::string& id) {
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

void BindHuaWeiSDKHelper(script::LuaEnv& env) {
  // Declared before the class is bound and kept to the end of the function, so the scope covers
  // the whole class.
  const script::ApiPlatformScope androidOnly(env, {"android-sim"});
  auto b = script::BindClass<H>(env, "HuaWeiSDKHelper");
  ConstantsAndHandlers(b);
  Account(b);
  Purchases(b);
  JavaListConversions(b);
}

}  // namespace

void RegisterVendorSdkBindings(std::function<void(std::function<void()>)> queue) {
  // Copied here because the next line moves the queue away; script actions and the component's
  // results thus share one queue.
  g_queue = queue;
  H::SetMainThreadQueue(std::move(queue));
  engine::ComponentFactory::Register<H>();
  script::BindingRegistry::Add("sdk", &BindHuaWeiSDKHelper);
}

}  // namespace eh::sdk
