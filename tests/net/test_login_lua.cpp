// LoginSystem with the demo's real account service (in process, SQLite on disk, HTTPS on
// ::1 and 127.0.0.1), and as the scripts reach it: added to a scene object by type name,
// then used through LoginSystem.Instance.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "AccountService.h"
#include "engine/lua/EngineBinding.h"
#include "engine/lua/LuaRoutine.h"
#include "net/lua/NetBinding.h"
#include "script/lua/LuaEnv.h"
#include "tests/net/LoginFixture.h"

namespace eh::net::testing {
namespace {

using ::testing::HasSubstr;

class RealServiceTest : public LoginTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    service_ = std::make_unique<demo::AccountService>(demo::AccountService::Options{
        (tmp_ / "accounts.db").string(), engine::testing::TestTlsFile("server.pem"),
        engine::testing::TestTlsFile("server.key"),
        [this](const std::string& s) { issued_.push_back(s); }});
    const std::string host = GetParam();
    const int port = service_->Start(host, 0);
    ASSERT_GT(port, 0);
    base_ = engine::testing::BaseUrl("https", host, port) + "/quintrel/";
    login_->DemoLogURl = base_;
  }
  void TearDown() override {
    engine_.reset();  // closes the kept-alive connections the service would wait for
    service_->Stop();
    LoginTest::TearDown();
  }
  // One request through cb, stepped to its answer.
  std::optional<std::string> Await(const std::function<void(LoginSystem::Callback)>& start) {
    Answers a;
    start(a.Callback());
    EXPECT_TRUE(StepUntil([&] { return !a.got.empty(); }));
    return a.got.empty() ? std::nullopt : a.got[0];
  }

  std::unique_ptr<demo::AccountService> service_;
  std::string base_;
  std::vector<std::string> issued_;  // written on the service's threads, read after the answer
};

// A new account, the next log-in on the same device with the saved code, then the same
// account restored on a new device (another identifier, empty preferences), and reports
// that the service accepts only with the right token.
TEST_P(RealServiceTest, CreateLogInRestoreOnANewDeviceAndReport) {
  ASSERT_TRUE(Await([&](auto cb) { login_->loginNewUser(cb); }));
  const auto userId = login_->getUserId();
  const auto code = login_->getRestoreCode();
  ASSERT_TRUE(userId && code && login_->getAccessToken());
  EXPECT_EQ(Prefs().GetString("uRestoreCode"), *userId + ";" + *code);

  const auto firstToken = *login_->getAccessToken();
  ASSERT_TRUE(Await([&](auto cb) { login_->UserLogin(cb); }));
  EXPECT_EQ(login_->getUserId(), userId);
  EXPECT_NE(login_->getAccessToken(), firstToken) << "each log-in issues a fresh token";

  login_->UploadUserData(*userId, *login_->getAccessToken(), *code);
  login_->UploadUserData(*userId, firstToken, *code);  // the old token no longer counts
  ASSERT_TRUE(StepUntilIdle());
  EXPECT_TRUE(log_->Contains(">>>>>>>>>>>>>>>>>>{\"result\":\"ok\"}"));
  EXPECT_TRUE(log_->ContainsSubstring("HTTP/1.1 401"));

  // The new device: nothing saved, another identifier; its own log-in has no code.
  phone_.device->uniqueIdentifier = "udid-new-phone";
  MakeEngine("data-new-phone");
  login_->DemoLogURl = base_;
  EXPECT_EQ(Await([&](auto cb) { login_->UserLogin(cb); }), std::nullopt);
  ASSERT_TRUE(Await([&](auto cb) { login_->RestoreUser(*code, cb); }));
  EXPECT_EQ(login_->getUserId(), userId);
  EXPECT_EQ(Prefs().GetString("uRestoreCode"), *userId + ";" + *code);
  EXPECT_EQ(Await([&](auto cb) { login_->RestoreUser("NOSUCHCODE2345678", cb); }), std::nullopt);

  ASSERT_EQ(issued_.size(), 4u);  // code and token, then two fresh tokens
  for (const auto& line : log_->Texts())
    for (const auto& secret : issued_) EXPECT_THAT(line, ::testing::Not(HasSubstr(secret)));
}

INSTANTIATE_TEST_SUITE_P(Loopback, RealServiceTest, ::testing::Values("127.0.0.1", "::1"));

class LoginLuaTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    engine_->Destroy(login_->Owner());  // the scripts make their own
    script::RegisterEngineBindings();
    RegisterNetBindings();
    env_ = std::make_unique<script::LuaEnv>();
    ASSERT_TRUE(service_.Start());
  }
  void TearDown() override {
    env_.reset();
    LoginTest::TearDown();
  }
  FakeAccountService service_{HttpServer::Tls("127.0.0.1")};
  std::unique_ptr<script::LuaEnv> env_;
};

TEST_F(LoginLuaTest, ScriptsAddItByNameAndUseItThroughInstance) {
  service_.SetRespond([](const std::string& endpoint, const std::string&, httplib::Response& res) {
    res.set_content(endpoint == "new-user"
                        ? R"({"userid":31,"code":"SCRIPTCODE1","token":"SCRIPTTOKEN1"})"
                        : R"({"result":"ok"})",
                    "application/json");
  });
  env_->DoString("base = '" + service_.base() + "'");
  env_->DoString(R"lua(
    before = LoginSystem.Instance
    local obj = SceneObject("Login")
    added = obj:AddComponent("LoginSystem")
    second = SceneObject("Second")
    second:AddComponent("LoginSystem")
    secondAlive = second:IsAlive()
    local login = LoginSystem.Instance
    same = rawequal(login, added)
    login:setLogURlName("Demo", base)
    encoded = LoginSystem.base64Encode("\251\255")
    login:loginNewUser(function(text) created = text end)
    added:StartRoutine(login:PostRequest(base .. "report-data", "userid=31&note=a%20b", function(text)
      posted = text
    end))
    ok, unknownType = pcall(function() obj:AddComponent("NoSuchComponent") end)
  )lua");
  EXPECT_TRUE(env_->Eval<bool>("return before == nil"));
  EXPECT_TRUE(env_->Eval<bool>("return same"));
  EXPECT_FALSE(env_->Eval<bool>("return secondAlive"));
  EXPECT_EQ(env_->Eval<std::string>("return encoded"), "-_8");
  EXPECT_THAT(env_->Eval<std::string>("return unknownType"),
              HasSubstr("no component type named 'NoSuchComponent'"));
  ASSERT_TRUE(
      StepUntil([&] { return env_->Eval<bool>("return created ~= nil and posted ~= nil"); }));
  EXPECT_EQ(env_->Eval<std::string>("return LoginSystem.Instance:getUserId()"), "31");
  EXPECT_EQ(env_->Eval<std::string>("return LoginSystem.Instance:getRestoreCode()"), "SCRIPTCODE1");
  EXPECT_EQ(env_->Eval<std::string>("return posted"), R"({"result":"ok"})");
  // Both requests were in flight at once, so either may have reached the service last.
  std::vector<std::string> bodies;
  for (const auto& r : service_.received()) bodies.push_back(r.body);
  EXPECT_THAT(bodies, ::testing::Contains("userid=31&note=a%20b"));
}

}  // namespace
}  // namespace eh::net::testing
