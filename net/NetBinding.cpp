// Lua glue for ProtobufSocket. Messages cross as Lua strings holding exactly their bytes
// (zero bytes included); the delay as a Lua integer.
#include "net/NetBinding.h"

#include <optional>
#include <string_view>

#include "engine/ComponentFactory.h"
#include "net/LoginSystem.h"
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

}  // namespace
}  // namespace eh::net

namespace eh::script {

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
  script::BindClass<ProtobufSocket>(env, std::string(ProtobufSocket::kScriptName))
      .Constructor<std::function<void()>>()
      .Method("ConnectToServer", &ProtobufSocket::ConnectToServer)
      .Method("sendMsg", [](ProtobufSocket& s, MessageArg m) { s.sendMsg(m.bytes); })
      .Method("Disconnect", &ProtobufSocket::Disconnect)
      .Property("IsConnected", &ProtobufSocket::IsConnected)
      .Method("shutdown", &ProtobufSocket::shutdown)
      .Method("shutdown2", &ProtobufSocket::shutdown2)
      .Field("OnReceivedMessage", &ProtobufSocket::OnReceivedMessage)
      .Field("ErrorMsgTip", &ProtobufSocket::ErrorMsgTip);

  // Credentials reach scripts only through the getters; the m_ fields are not bound.
  script::BindClass<LoginSystem>(env, "LoginSystem")
      .Base<engine::Component>()
      .StaticProperty("Instance", [] { return LoginSystem::Instance(); })
      .Field("DemoLogURl", &LoginSystem::DemoLogURl)
      .Field("LiveLogURL", &LoginSystem::LiveLogURL)
      .Field("LiveIp", &LoginSystem::LiveIp)
      .Field("restroekey", &LoginSystem::restroekey)
      .Field("udid", &LoginSystem::udid)
      .Method("getLogURlName", &LoginSystem::getLogURlName)
      .Method("setLogURlName", &LoginSystem::setLogURlName)
      .Method("getUserId", &LoginSystem::getUserId)
      .Method("getAccessToken", &LoginSystem::getAccessToken)
      .Method("getRestoreCode", &LoginSystem::getRestoreCode)
      .Method("UserLogin", &LoginSystem::UserLogin)
      .Method("RestoreUser", &LoginSystem::RestoreUser)
      .Method("loginNewUser", &LoginSystem::loginNewUser)
      .Method("UploadUserData", &LoginSystem::UploadUserData)
      .StaticMethod("base64Encode", [](const std::string& str) { return LoginSystem::base64Encode(str); })
      // -> a PendingRoutine: component:StartRoutine(login:PostRequest(url, form, fn)).
      .Method("PostRequest", [](LoginSystem& s, std::string url, std::string form, LoginSystem::Callback cb) {
        return std::make_shared<engine::PendingRoutine>(
            engine::PendingRoutine{s.PostRequest(std::move(url), std::move(form), std::move(cb))});
      });
}

void RegisterNetBindings() {
  engine::ComponentFactory::Register<LoginSystem>();
  script::BindingRegistry::Add("net", &BindNet);
}

}  // namespace eh::net
