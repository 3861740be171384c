// Lua glue for ProtobufSocket. Messages cross as Lua strings holding exactly their bytes
// (zero bytes included); the delay as a Lua integer.
#include "net/NetBinding.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/ComponentFactory.h"
#include "net/LoginSystem.h"
#include "net/Loom.h"
#include "net/ProtobufSocket.h"
#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"
#include "script/lua/LuaEnv.h"

namespace eh::net {
namespace {

// sendMsg's argument: a byte string read in place (WriteMessage copies it into the send
// buffer, so no copy is needed here), or nil for "absent". Numbers are refused, unlike
// for text: a number where an encoded message belongs is a script fault.
struct MessageArg {
  std::optional<std::string_view> bytes;
};

// Scripts queue only from the frame loop, where the item also runs and lets go of its
// parameter, so the reference never crosses threads. The item is the environment's: it
// goes with it, and one due after the environment was disposed runs nothing.
using EnvCoreRef = std::weak_ptr<script::detail::EnvCore>;
bool Gone(const EnvCoreRef& core) {
  const auto c = core.lock();
  return !c || !c->alive;
}

void QueueScriptAction(EnvCoreRef core, std::function<void(const script::LuaRef&)> action,
                       script::LuaRef param, double time) {
  auto held = std::make_shared<script::LuaRef>(std::move(param));
  Loom::QueueOnMainThread(
      [core = std::move(core), action = std::move(action), held] {
        if (!Gone(core)) action(*held);
      },
      time);
}

}  // namespace
}  // namespace eh::net

namespace eh::script {

template <>
inline constexpr const char* kApiTypeName<net::MessageArg> = "string?";

template <>
struct Stack<net::MessageArg> {
  // Throws ConversionError only (never a Lua error): C++ objects may be alive here.
  static net::MessageArg Get(lua_State* L, int idx) {
    if (lua_isnoneornil(L, idx)) return {};
    if (lua_type(L, idx) != LUA_TSTRING) detail::ThrowExpected(L, idx, "byte string");
    size_t n = 0;
    const char* s = lua_tolstring(L, idx, &n);  // valid while the argument is on the stack
    return {std::string_view(s, n)};
  }
};

}  // namespace eh::script

namespace eh::net {

void BindNet(script::LuaEnv& env) {
  script::BindClass<ProtobufSocket>(env, "network.ProtobufSocket")
      .Constructor<std::function<void()>>(
          "A socket whose function is called when the connection is lost (nil for none).")
      .Method("ConnectToServer", &ProtobufSocket::ConnectToServer,
              "Connects to host and port; the function gets whether it worked.")
      .Method(
          "sendMsg", [](ProtobufSocket& s, MessageArg m) { s.sendMsg(m.bytes); },
          "Sends one encoded message (a byte string); nil sends nothing.")
      .Method("Disconnect", &ProtobufSocket::Disconnect,
              "Closes the connection without calling the lost-connection function.")
      .Property("IsConnected", &ProtobufSocket::IsConnected, "Whether the connection is up.")
      .Method("shutdown", &ProtobufSocket::shutdown, "Closes the connection and stops its I/O.")
      .Method("shutdown2", &ProtobufSocket::shutdown2,
              "Closes the connection, keeping the socket for a new connect.")
      .Field("OnReceivedMessage", &ProtobufSocket::OnReceivedMessage,
             "Called with each message's bytes and how many milliseconds it waited.")
      .Field("ErrorMsgTip", &ProtobufSocket::ErrorMsgTip,
             "The text shown to the player when the connection fails.");

  // Credentials reach scripts only through the getters; the m_ fields are not bound.
  script::BindClass<LoginSystem>(env, "LoginSystem")
      .Base<engine::Component>()
      .StaticProperty(
          "Instance", [] { return LoginSystem::Instance(); },
          "The account client component, or nil before one was added.")
      .Field("DemoLogURl", &LoginSystem::DemoLogURl, "The beta account service's base URL (https).")
      .Field("LiveLogURL", &LoginSystem::LiveLogURL, "The live account service's base URL (https).")
      .Field("LiveIp", &LoginSystem::LiveIp,
             "The live game server's host: a server address starting with it uses the live URL.")
      .Field("restroekey", &LoginSystem::restroekey,
             "The preferences key of the saved user id and restore code.")
      .Field("udid", &LoginSystem::udid, "The device identifier sent with the last request.")
      .Method("getLogURlName", &LoginSystem::getLogURlName,
              "The base URL named \"Demo\" or \"Live\"; any other name reads \"\".")
      .Method("setLogURlName", &LoginSystem::setLogURlName,
              "Sets the base URL named \"Demo\" or \"Live\"; any other name sets nothing.")
      .Method("getUserId", &LoginSystem::getUserId, "The account's user id, or nil.")
      .Method("getAccessToken", &LoginSystem::getAccessToken, "The session's access token, or nil.")
      .Method("getRestoreCode", &LoginSystem::getRestoreCode, "The account's restore code, or nil.")
      .Method("UserLogin", &LoginSystem::UserLogin,
              "Logs this device in with the saved restore code; the function gets the answer, nil "
              "on failure.")
      .Method("RestoreUser", &LoginSystem::RestoreUser,
              "Logs in with the given restore code; the function gets the answer, nil on failure.")
      .Method("loginNewUser", &LoginSystem::loginNewUser,
              "Creates an account for this device; the function gets the answer, nil on failure.")
      .Method("UploadUserData", &LoginSystem::UploadUserData,
              "Reports account data; the answer updates the stored values only.")
      .StaticMethod(
          "base64Encode", [](const std::string& str) { return LoginSystem::base64Encode(str); },
          "The text in base64url without padding.")
      .Method(
          "PostRequest",
          [](LoginSystem& s, std::string url, std::string form, LoginSystem::Callback cb) {
            return std::make_shared<engine::PendingRoutine>(engine::PendingRoutine{
                s.PostRequest(std::move(url), std::move(form), std::move(cb))});
          },
          "A pending routine posting the form (\"a=1&b=2\") to the URL; start it with "
          "component:StartRoutine.");
}

void RegisterNetBindings() {
  engine::ComponentFactory::Register<LoginSystem>();
  script::BindingRegistry::Add("net", &BindNet);
  // The work queue is bound the first time a script names it.
  script::AddLazyClass<Loom, engine::Component>("Loom", [](auto& c) {
    // (action), and the two forms of the work queue: (action, param) and
    // (action, param, time); the action receives param. The parameter is any script
    // value, held until the item has run.
    c.StaticOverloads(
         "QueueOnMainThread",
         "Queues the function to run on the frame loop, given the parameter, after the seconds "
         "given.",
         [core = EnvCoreRef(c.Env().Core())](std::function<void()> action) {
           Loom::QueueOnMainThread([core, action = std::move(action)] {
             if (!Gone(core)) action();
           });
         },
         [core = EnvCoreRef(c.Env().Core())](std::function<void(const script::LuaRef&)> action,
                                             script::LuaRef param) {
           QueueScriptAction(core, std::move(action), std::move(param), 0.0);
         },
         [core = EnvCoreRef(c.Env().Core())](std::function<void(const script::LuaRef&)> action,
                                             script::LuaRef param, double time) {
           if (std::isnan(time)) throw script::ConversionError(3, "NaN is not a number of seconds");
           QueueScriptAction(core, std::move(action), std::move(param), time);
         })
        .StaticProperty(
            "maxThreads", [] { return Loom::maxThreads.load(); },
            "How many worker threads the queue may use.");
  });
}

}  // namespace eh::net
