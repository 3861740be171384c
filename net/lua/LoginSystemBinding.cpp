// LoginSystem's glue. Credentials reach scripts only through the getters; the m_ fields
// are not bound.
#include <memory>
#include <string>

#include "net/LoginSystem.h"
#include "net/lua/NetBinders.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"

namespace eh::net {
namespace {

using Builder = script::ClassBuilder<LoginSystem>;

void BindSettings(Builder& c) {
  c.Base<engine::Component>()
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
      .Method("getRestoreCode", &LoginSystem::getRestoreCode,
              "The account's restore code, or nil.");
}

void BindRequests(Builder& c) {
  c.Method("UserLogin", &LoginSystem::UserLogin,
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

}  // namespace

void BindLoginSystem(script::LuaEnv& env) {
  auto c = script::BindClass<LoginSystem>(env, "LoginSystem");
  BindSettings(c);
  BindRequests(c);
}

}  // namespace eh::net
