// Lua glue of the SDK layer. Java handles cross as the platform glue's "JavaObject"
// userdata (the same C++ type), so scripts can hand them to the list conversions.
#include "sdk/SdkBinding.h"

#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"
#include "script/lua/LuaEnv.h"

#ifdef EH_SDK_HMS
#include "engine/ComponentFactory.h"
#include "engine/Engine.h"
#include "sdk/HuaWeiSDKHelper.h"
#endif

namespace eh::sdk {
namespace {

#ifdef EH_SDK_HMS
using java::JavaObject;

const JavaObject& Need(const JavaObject* o) {
  static const JavaObject null;
  return o ? *o : null;  // the bridge raises the null-handle error, naming the call
}

std::function<void(std::function<void()>)> g_queue;

// RunOnUiThread's action is a script function: it runs on the frame loop, later, and its
// errors vanish as the UI thread's would.
std::function<void()> ToFrameLoop(std::function<void()> fn) {
  if (!fn) return {};
  auto held = std::shared_ptr<std::function<void()>>(new std::function<void()>(std::move(fn)),
                                                     [](std::function<void()>* f) {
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
  return [held] {
    g_queue([held] {
      try {
        (*held)();
      } catch (...) {
      }
    });
  };
}

void BindSdk(script::LuaEnv& env) {
  using H = HuaWeiSDKHelper;
  auto wrap = [](JavaObject o) { return o.IsNull() ? nullptr : std::make_shared<JavaObject>(std::move(o)); };
  script::BindClass<H>(env, "HuaWeiSDKHelper")
      .Base<engine::Component>()
      .Constant("REQUEST_SIGN_IN_LOGIN", H::REQUEST_SIGN_IN_LOGIN)
      .Constant("REQ_CODE_BUY", H::REQ_CODE_BUY)
      .Field("onLoginMessage", &H::onLoginMessage)
      .Field("onPayMessage", &H::onPayMessage)
      .Field("onqueryProduct", &H::onqueryProduct)
      .Field("onsupplementOrder", &H::onsupplementOrder)
      .StaticMethod("Init", [] { H::Init(); })
      .StaticMethod("GetmAuthParam", [wrap] { return wrap(H::GetmAuthParam()); })
      .Method("Login", [](H& h) { h.Login(); })
      .Method("LoginWithCode", [](H& h) { h.LoginWithCode(); })
      .Method("SilentLogin", [](H& h) { h.SilentLogin(); })
      .StaticMethod("SignOut", [] { H::SignOut(); })
      .Method("LoginMessage", [](H& h, const std::string& msg) { h.LoginMessage(msg); })
      .Method("PayMessage", [](H& h, const std::string& msg) { h.PayMessage(msg); })
      .StaticMethod("RunOnUiThread", [](std::function<void()> act) { H::RunOnUiThread(ToFrameLoop(std::move(act))); })
      .Method("Pay", [](H& h, const std::string& id, int type, const std::string& msg) { h.Pay(id, type, msg); })
      .StaticMethod("PmsPay", [](const std::string& id, int type, const std::string& msg) { H::PmsPay(id, type, msg); })
      .Method("SpeedItem", [](H& h, const std::string& token) { h.SpeedItem(token); })
      .Method("HuaweiQueryProduct",
              [](H& h, int type, const std::vector<std::string>& ids) { h.HuaweiQueryProduct(type, ids); })
      .Method("SupplementOrder", [](H& h) { h.SupplementOrder(); })
      .Method("GetProductlist", [](const H& h, const JavaObject* list) { return h.GetProductlist(Need(list)); })
      .Method("GetProductPrice",
              [](const H& h, const JavaObject* list, const std::string& id) { return h.GetProductPrice(Need(list), id); })
      .Method("PurchaseDataToListString",
              [](const H& h, const JavaObject* list) { return h.PurchaseDataToListString(Need(list)); })
      .Method("SignatureToListString",
              [](const H& h, const JavaObject* list) { return h.SignatureToListString(Need(list)); });
}
#endif

}  // namespace

void RegisterSdkBindings([[maybe_unused]] std::function<void(std::function<void()>)> queue) {
#ifdef EH_SDK_HMS
  g_queue = queue;
  HuaWeiSDKHelper::SetMainThreadQueue(std::move(queue));
  engine::ComponentFactory::Register<HuaWeiSDKHelper>();
  script::BindingRegistry::Add("sdk", &BindSdk);
#endif
}

}  // namespace eh::sdk
