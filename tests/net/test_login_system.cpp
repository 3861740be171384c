// LoginSystem against HTTPS services on loopback: the request patterns and log lines, the
// saved restore code, the answers' effect on the account, completion order, the single
// instance, and credentials that never reach a log sink on any path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "engine/Resources.h"
#include "engine/UrlEscape.h"
#include "tests/net/LoginFixture.h"

namespace eh::net::testing {
namespace {

using engine::Log;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kMask(Log::kSecretMask);
// What the fixture's phone sends in every request.
const std::string kDev = "Anna%27s%20phone%20%26%20co";
// The expected value comes from base64Encode itself, whose output the helper tests check against
// fixed vectors. The 22 bytes of the system name become 30 URL-safe characters without padding, so
// the text needs no escaping inside a form.
const std::string kOsver = LoginSystem::base64Encode("Android OS 13 / API-33");

// ---- helpers without a service

TEST(LoginHelpers, StringEscapeUrlLeavesNoFormSyntax) {
  struct Case {
    const char* name;
    // nullopt stands for a value that is absent, which must escape to the same empty text as an
    // empty string.
    std::optional<std::string> in;
    std::string out;
  };
  const Case cases[] = {
      {"absent", std::nullopt, ""},
      {"empty", "", ""},
      {"blank, plus, ampersand, equals", "a b+c&d=e", "a%20b%2Bc%26d%3De"},
      {"UTF-8", "\xC3\xBC", "%C3%BC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The string_view points into the row's own string, which lives in the cases array for the
    // whole loop.
    const std::string got =
        LoginSystem::StringEscapeURL(c.in ? std::optional<std::string_view>(*c.in) : std::nullopt);
    EXPECT_EQ(got, c.out);
    // The escaped text is placed between the '&' and '=' of a form body, where a '+' would be read
    // as a space, so none of the three may survive in it.
    EXPECT_EQ(got.find_first_of("&=+"), std::string::npos);
  }
}

// For FB FF BF the 24 bits split into 62, 63, 62, 63, the two digits where the URL-safe alphabet
// differs, giving "-_-_". For FB FF the last group is 1111 padded with two zero bits, 60, which is
// '8'; the standard form would add a '=' here.
TEST(LoginHelpers, Base64EncodeIsUrlSafeWithoutPadding) {
  struct Case {
    std::string in, out;
  };
  // The RFC 4648 test vectors, and bytes whose standard form holds "+" and "/".
  const Case cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "-_-_"},
      {"\xFB\xFF", "-_8"}};
  for (const auto& c : cases) EXPECT_EQ(LoginSystem::base64Encode(c.in), c.out) << c.in;
}

// The form is cut at '&', each piece at its first '=', and only then unescaped. So "k=a=b" keeps
// "a=b" as the value, and the %26 in "a%20b%26c" becomes an '&' that no longer splits anything. A
// trailing '&' or an empty text leaves an empty piece without '=', which fails the whole parse.
TEST(LoginHelpers, GetFormDataSplitsAndUnescapes) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::string form;
    std::optional<Fields> fields;  // nullopt: the parse fails
  };
  const Case cases[] = {
      {"pairs in order", "b=2&a=1", Fields{{"b", "2"}, {"a", "1"}}},
      {"escaped value", "dev=a%20b%26c", Fields{{"dev", "a b&c"}}},
      {"value holding '='", "k=a=b", Fields{{"k", "a=b"}}},
      {"empty value", "code=&pf=Android", Fields{{"code", ""}, {"pf", "Android"}}},
      {"empty name skipped", "=x&a=1", Fields{{"a", "1"}}},
      {"piece without '='", "a=1&oops", std::nullopt},
      {"trailing '&'", "a=1&", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fields) {
      EXPECT_EQ(LoginSystem::GetFormData(c.form), *c.fields);
    } else {
      // One malformed piece discards the good ones too: "a=1&oops" throws and does not return the
      // pair for "a".
      EXPECT_THROW(LoginSystem::GetFormData(c.form), std::invalid_argument);
    }
  }
}

// ---- the component

TEST_F(LoginTest, TheFirstComponentIsTheInstanceAndASecondGoesAtOnce) {
  EXPECT_EQ(LoginSystem::Instance().get(), login_);
  // The component makes its owner persistent by itself; the fixture only creates the object and
  // adds the component.
  EXPECT_TRUE(login_->Owner().IsPersistent());
  auto& other = engine_->CreateSceneObject("Another");
  other.AddComponent<LoginSystem>();
  EXPECT_FALSE(other.IsAlive()) << "destroyed inside AddComponent";
  EXPECT_EQ(LoginSystem::Instance().get(), login_);
  // Destroying the owner clears the instance at once, without a frame step. Nothing after this may
  // go through login_; TearDown only resets the engine.
  engine_->Destroy(login_->Owner());
  EXPECT_EQ(LoginSystem::Instance(), nullptr);
}

// Only "Demo" and "Live" are known names: setting "Other" is ignored and reading it back gives an
// empty string. GetLogUrl then picks the live URL when the configured server address matches
// LiveIp, and the demo URL otherwise.
TEST_F(LoginTest, BaseUrlNamesAndTheChoiceOfService) {
  login_->setLogURlName("Demo", "https://beta.test/quintrel/");
  login_->setLogURlName("Live", "https://live.test/quintrel/");
  login_->setLogURlName("Other", "https://nowhere.test/quintrel/");
  EXPECT_EQ(login_->getLogURlName("Demo"), "https://beta.test/quintrel/");
  EXPECT_EQ(login_->getLogURlName("Live"), "https://live.test/quintrel/");
  EXPECT_EQ(login_->getLogURlName("Other"), "");
  login_->LiveIp = "10.1.2.3";

  struct Case {
    const char* name;
    std::optional<std::string> serverAddress;  // preferences "ServerAddress"
    std::optional<std::string> serverip;       // resource "serverip"
    std::string base;
  };
  const Case cases[] = {
      {"nothing configured", std::nullopt, std::nullopt, "https://beta.test/quintrel/"},
      {"live server address", "10.1.2.3:7000", std::nullopt, "https://live.test/quintrel/"},
      {"other server address", "10.9.9.9:7000", "10.1.2.3", "https://beta.test/quintrel/"},
      {"empty address, live resource", "", "10.1.2.3:7000\n", "https://live.test/quintrel/"},
      {"other resource", std::nullopt, "192.168.0.1", "https://beta.test/quintrel/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sources are cleared before each row, because the engine and the component are shared by
    // all rows and a leftover value would decide the next one. GetLogUrl has to look both up again
    // on each call for the rows to differ.
    Prefs().DeleteKey("ServerAddress");
    if (c.serverAddress) Prefs().SetString("ServerAddress", *c.serverAddress);
    std::filesystem::remove_all(tmp_ / "resources");
    if (c.serverip) eh::testing::TempDir::Write(tmp_ / "resources/serverip.txt", *c.serverip);
    EXPECT_EQ(login_->GetLogUrl(), c.base);
  }
}

// Gives each test an HTTPS double as the demo service, since LoginSystem refuses plain http. The
// double is a member, so it is destroyed after TearDown has reset the engine and with it the
// client side of the connections. A test changes the default answer through SetRespond.
class LoginServiceTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    ASSERT_TRUE(service_.Start());
    login_->DemoLogURl = service_.base();
  }
  FakeAccountService service_{HttpServer::Tls("127.0.0.1")};
};

TEST_F(LoginServiceTest, UserLoginSendsTheSavedRestoreCode) {
  // The saved preference has the form "id;code". The second piece is sent, escaped, and further
  // pieces are ignored: "12;Ab3 9+x" sends "Ab3%209%2Bx". Without a ';' there is no second piece,
  // so the code goes out empty and the error line is written, but the log-in is still made.
  struct Case {
    const char* name;
    std::optional<std::string> saved;
    std::string code;        // what reaches the service
    bool errorLine = false;  // "ERROR >>>>" + the (masked) saved value
  };
  const Case cases[] = {
      {"nothing saved", std::nullopt, ""},
      {"id and code", "12;Ab3 9+x", "Ab3%209%2Bx"},
      {"ends with ';'", "12;", ""},
      {"more pieces", "12;C0DE;extra", "C0DE"},
      {"no ';'", "lonelyvalue", "", true},
      {"no ';', too short to be masked by value", "abc", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prefs().DeleteKey("uRestoreCode");
    if (c.saved) Prefs().SetString("uRestoreCode", *c.saved);
    // The checks below search the whole capture, so lines left by an earlier row could satisfy
    // them or break the check that the error line is absent.
    log_->Clear();
    const size_t before = service_.received().size();
    Answers answers;
    login_->UserLogin(answers.Callback());
    // The double records a request before it answers, so once the callback has run the request is
    // sure to be in received().
    ASSERT_TRUE(StepUntil([&] { return !answers.got.empty(); }));
    const auto got = service_.received();
    ASSERT_EQ(got.size(), before + 1);
    const std::string body = "udid=udid-0001&code=" + c.code + "&pf=Android&dev=" + kDev +
                             "&osver=" + kOsver + "&appver=1.0.43";
    EXPECT_EQ(got.back().endpoint, "login-user");
    EXPECT_EQ(got.back().body, body);
    EXPECT_EQ(got.back().contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(login_->udid, "udid-0001");
    // An empty code is logged as empty, not as the mask, so the log still tells whether a code was
    // sent.
    const std::string shownCode = c.code.empty() ? "" : kMask;
    // The log line joins the URL and "loginParams:" without a separator, which is why the expected
    // text reads "login-userloginParams:".
    EXPECT_TRUE(log_->Contains("loginUrl:" + service_.base() +
                               "login-userloginParams:udid=udid-0001&code=" + shownCode +
                               "&pf=Android&dev=" + kDev + "&osver=" + kOsver + "&appver=1.0.43"));
    // Compared in both directions: rows with a ';' must not produce the error line. For "abc" the
    // mask has to be put in by LoginSystem itself, as the value is too short for the sinks to
    // mask.
    EXPECT_EQ(log_->Contains("ERROR >>>>>>>>>>>>>>>>>>" + kMask), c.errorLine);
  }
}

TEST_F(LoginServiceTest, TheDeviceNameArrivesAsItIs) {
  Answers answers;
  login_->loginNewUser(answers.Callback());
  ASSERT_TRUE(StepUntil([&] { return !answers.got.empty(); }));
  // Parsing the body with GetFormData undoes the escaping. The '&' in the device name travelled as
  // %26, so it comes back inside the "dev" value and does not start a new field.
  const auto fields = LoginSystem::GetFormData(service_.received().at(0).body);
  EXPECT_THAT(fields,
              ::testing::Contains(std::pair<std::string, std::string>("dev", "Anna's phone & co")));
}

// The three operations are in flight together. RestoreUser posts to the same endpoint as
// UserLogin, with the given code in place of the saved one.
TEST_F(LoginServiceTest, EachRequestFollowsItsPatternAndLogLine) {
  Answers answers;
  login_->loginNewUser(answers.Callback());
  login_->RestoreUser("R 1", answers.Callback());
  login_->UploadUserData("77", "TOKEN-77x", "R 1");
  ASSERT_TRUE(StepUntilIdle());
  const std::string common = "pf=Android&dev=" + kDev + "&osver=" + kOsver + "&appver=1.0.43";
  // Keyed by endpoint because the arrival order of concurrent requests is not fixed. This works
  // only while each endpoint is used once in the test; a second request would overwrite the first.
  std::map<std::string, std::string> bodies;
  for (const auto& r : service_.received()) bodies[r.endpoint] = r.body;
  EXPECT_EQ(bodies["new-user"], "udid=udid-0001&" + common);
  EXPECT_EQ(bodies["login-user"], "udid=udid-0001&code=R%201&" + common);
  EXPECT_EQ(bodies["report-data"],
            "userid=77&code=R%201&udid=udid-0001&" + common + "&token=TOKEN-77x");
  const std::string base = service_.base();
  EXPECT_TRUE(
      log_->Contains("newUserUrl:" + base + "new-usernewUserParams:udid=udid-0001&" + common));
  EXPECT_TRUE(log_->Contains("loginUrl:" + base +
                             "login-userloginParams:udid=udid-0001&code=" + kMask + "&" + common));
  EXPECT_TRUE(log_->Contains("commonUrl:" + base + "report-datacommonParams:userid=77&code=" +
                             kMask + "&udid=udid-0001&" + common + "&token=" + kMask));
  EXPECT_EQ(answers.got.size(), 2u) << "the report has no callback";
  // Three, not two: the report's answer is logged as well, although no callback receives it.
  EXPECT_EQ(log_->Count(">>>>>>>>>>>>>>>>>>{\"result\":\"ok\"}"), 3);
}

TEST_F(LoginServiceTest, AnswersUpdateTheAccountAndTheSavedCode) {
  // The expected values show which fields count. A numeric "userid" is taken and a string one
  // ignored; "code" and "token" must be strings. Each field stands alone: in the fourth row the
  // userid "78" is dropped but the token T78 is stored. The saved text is rebuilt from the current
  // pair, so a new userid with no usable code gives "79;C77".
  struct Case {
    const char* name;
    std::string answer;
    bool callback;
    std::optional<std::string> userId, code, token;  // after the answer
    std::optional<std::string> saved;                // "uRestoreCode" after the answer
  };
  // One LoginSystem through all rows: each row starts from the state the last one left.
  const Case cases[] = {
      {"non-JSON answer", "ok", true, std::nullopt, std::nullopt, std::nullopt, "5;OLDCODE5"},
      {"one character", "1", false, std::nullopt, std::nullopt, std::nullopt, "5;OLDCODE5"},
      {"the account", R"({"userid":77,"code":"C77","token":"T77","extra":[1]})", true, "77", "C77",
       "T77", "77;C77"},
      {"userid as a string", R"({"userid":"78","token":"T78"})", true, "77", "C77", "T78",
       "77;C77"},
      {"code of another type", R"({"code":5,"userid":79})", true, "79", "C77", "T78", "79;C77"},
      {"a JSON array", R"([{"userid":80}])", true, "79", "C77", "T78", "79;C77"},
  };
  // Only the preference is seeded. The first two rows expect the getters to stay empty, so logging
  // in does not load the saved pair into the account.
  Prefs().SetString("uRestoreCode", "5;OLDCODE5");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler refers to this row's c from the service's threads, so the request must be
    // finished before the loop moves on.
    service_.SetRespond([&](const std::string&, const std::string&, httplib::Response& res) {
      res.set_content(c.answer, "application/json");
    });
    Answers answers;
    login_->UserLogin(answers.Callback());
    // Waits for idle and not for the callback, because the one-character answer never reaches the
    // callback.
    ASSERT_TRUE(StepUntilIdle());
    if (c.callback) {
      EXPECT_THAT(answers.got, ElementsAre(std::optional<std::string>(c.answer)));
    } else {
      EXPECT_TRUE(answers.got.empty());
    }
    EXPECT_EQ(login_->getUserId(), c.userId);
    EXPECT_EQ(login_->getRestoreCode(), c.code);
    EXPECT_EQ(login_->getAccessToken(), c.token);
    EXPECT_EQ(Prefs().GetString("uRestoreCode"), c.saved);
  }
}

TEST_F(LoginServiceTest, TheReportsAnswerUpdatesTheStoredValuesWithoutACallback) {
  service_.SetRespond([](const std::string&, const std::string&, httplib::Response& res) {
    res.set_content(R"({"userid":91,"code":"NEWCODE"})", "application/json");
  });
  // "OLDCODE" is only sent with the form; the code in the answer is what ends up in the account
  // and in the preference.
  login_->UploadUserData("91", "TOKEN-91x", "OLDCODE");
  ASSERT_TRUE(StepUntilIdle());
  EXPECT_EQ(login_->getRestoreCode(), "NEWCODE");
  EXPECT_EQ(Prefs().GetString("uRestoreCode"), "91;NEWCODE");
}

TEST_F(LoginServiceTest, AnswersAreHandledInTheOrderTheyComplete) {
  engine::testing::Gate slow;
  service_.SetRespond([&](const std::string& endpoint, const std::string&, httplib::Response& res) {
    // Holds the new-user answer on the service's thread until the test opens the gate, while the
    // log-in request is answered on another.
    if (endpoint == "new-user") slow.Pass();
    res.set_content(R"({"userid":)" + std::string(endpoint == "new-user" ? "1" : "2") + "}",
                    "application/json");
  });
  std::vector<std::string> order;
  login_->loginNewUser(
      [&](std::optional<std::string> t) { order.push_back("new-user " + t.value_or("nil")); });
  // The second request starts only after the first is known to be held inside the service, so the
  // start order is certain and the completion order is its reverse.
  ASSERT_TRUE(StepUntil([&] { return slow.entered(); }));
  login_->RestoreUser("CODE-ORDER", [&](std::optional<std::string> t) {
    order.push_back("login " + t.value_or("nil"));
  });
  ASSERT_TRUE(StepUntil([&] { return order.size() == 1; }));
  slow.Open();
  ASSERT_TRUE(StepUntil([&] { return order.size() == 2; }));
  EXPECT_THAT(order, ElementsAre("login {\"userid\":2}", "new-user {\"userid\":1}"));
  EXPECT_EQ(login_->getUserId(), "1") << "the later answer wins";
}

TEST_F(LoginServiceTest, OnlyHttpsIsUsedAndABadFormSendsNothing) {
  login_->DemoLogURl = "http://127.0.0.1:9/quintrel/";
  Answers answers;
  login_->UserLogin(answers.Callback());
  // The refusal arrives as nil on the next frame, so a caller can finish its own set-up after
  // UserLogin returns, just as with a real request.
  EXPECT_TRUE(answers.got.empty()) << "never inside the call";
  engine_->Step(1.0 / 60);
  EXPECT_THAT(answers.got, ElementsAre(std::nullopt));
  EXPECT_TRUE(
      log_->Contains("LoginSystem: refused an account service URL that is not https: "
                     "http://127.0.0.1:9/quintrel/login-user"));

  Answers bad;
  // PostRequest only builds the routine; StartRoutine runs it. The second piece, "broken", has no
  // '=', so the form fails to parse before anything is sent, and unlike a refused URL this does
  // not call the callback at all.
  login_->StartRoutine(
      login_->PostRequest(service_.base() + "login-user", "a=1&broken", bad.Callback()));
  engine_->Step(1.0 / 60);
  EXPECT_TRUE(bad.got.empty());
  EXPECT_TRUE(log_->ContainsSubstring("GetFormData: form piece 2 has no '='"));
  EXPECT_TRUE(service_.received().empty());
}

// A credential too short to be masked by value is masked where LoginSystem writes it
// (the answer's line) and nowhere else, so later lines keep their letters; every value
// of a key that appears twice is a credential.
TEST_F(LoginServiceTest, AnswersShowEveryCredentialMaskedWhereItStands) {
  struct Case {
    const char* name;
    int status;
    std::string answer;
    // Only the characters of the value are replaced: the spaces around the second "token" stay, so
    // the answer is masked in place and not written out again from parsed JSON.
    std::string shown;       // the answer in the log line
    std::string later;       // a line written after the answer
    std::string laterShown;  // that line in the log
  };
  const Case cases[] = {
      {"one-letter code and token", 200, R"({"userid":3,"code":"e","token":"t"})",
       R"({"userid":3,"code":"********","token":"********"})", "every letter stays",
       "every letter stays"},
      {"duplicated keys", 200,
       R"({"code":"a1","code":"CANARYdupcodeA","token":"CANARYdupB", "token" : "b2"})",
       R"({"code":"********","code":"********","token":"********", "token" : "********"})",
       "a1 b2 CANARYdupcodeA CANARYdupB", "a1 b2 " + kMask + " " + kMask},
      {"an escaped key", 200, R"({"co\u0064e":"zq","x":"code"})",
       R"({"co\u0064e":"********","x":"code"})", "zq", "zq"},
      {"nested, and an empty value", 200, R"({"data":{"token":"t9"},"code":""})",
       R"({"data":{"token":"********"},"code":""})", "t9", "t9"},
      {"an error answer", 500, R"({"error":"bad","code":"x9"})",
       R"({"error":"bad","code":"********"})", "x9 bad", "x9 bad"},
      {"cut short", 200, R"({"userid":8,"code":"k2)", R"({"userid":8,"code":"********)", "k2",
       "k2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.SetRespond([&](const std::string&, const std::string&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.answer, "application/json");
    });
    log_->Clear();
    Answers answers;
    login_->loginNewUser(answers.Callback());
    ASSERT_TRUE(StepUntil([&] { return !answers.got.empty(); }));
    // A 200 answer follows the arrows on its own line; an error answer is shown inside the error
    // message, starting on a new line there.
    if (c.status == 200)
      EXPECT_TRUE(log_->Contains(">>>>>>>>>>>>>>>>>>" + c.shown))
          << ::testing::PrintToString(log_->Texts());
    else
      EXPECT_TRUE(log_->ContainsSubstring("\n" + c.shown))
          << ::testing::PrintToString(log_->Texts());
    // This line does not come from LoginSystem, so only masking by value can change it. In the
    // duplicated keys row both long values are hidden, also the first "token" that the later one
    // overrides, while "a1" and "b2" stay readable.
    Log::Info(c.later);
    EXPECT_EQ(log_->Texts().back(), c.laterShown);
  }
}

// The account service over a raw https server, for answers a well-behaved library never
// gives: a request read and hung up on, bodies past the answer limit.
using engine::testing::RawServer;

// The service reads a request and hangs up without answering. Whatever it did with the
// form, the client never sends it again (a second "new-user" would make a second
// account): each operation fails as a network error, also when a connection kept from
// the request before would have been reused.
TEST_F(LoginTest, ARequestTheServiceDroppedIsNeverSentAgain) {
  // The handler runs on the service's threads and refers to these locals, so they are declared
  // before the service and outlive it.
  std::mutex mu;
  std::vector<std::string> paths;
  std::atomic<bool> dropNext{false};
  RawServer service(
      [&](RawServer::Conn& c, const std::string& head) {
        {
          std::lock_guard lock(mu);
          paths.push_back(RawServer::PathOf(head));
        }
        // exchange clears the flag as it reads it, so exactly one request is dropped. A repeated
        // one would be recorded and answered normally, and the path check below would then see two
        // entries.
        if (dropNext.exchange(false)) {
          c.close = true;
          return;
        }
        c.Send(engine::testing::Response("200 OK", R"({"userid":7,"code":"CODE-7-x"})"));
      },
      "127.0.0.1", RawServer::Transport::Tls);
  ASSERT_TRUE(service.ok());
  login_->DemoLogURl = service.base() + "/quintrel/";

  struct Case {
    const char* name;
    std::function<void(Answers&)> call;
    std::string endpoint;
    bool callback;
  };
  const Case cases[] = {
      {"UserLogin", [&](Answers& a) { login_->UserLogin(a.Callback()); }, "login-user", true},
      {"RestoreUser", [&](Answers& a) { login_->RestoreUser("CODE-R-x", a.Callback()); },
       "login-user", true},
      {"loginNewUser", [&](Answers& a) { login_->loginNewUser(a.Callback()); }, "new-user", true},
      {"UploadUserData", [&](Answers&) { login_->UploadUserData("7", "TOKEN-U-x", "CODE-U-x"); },
       "report-data", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answers warm;  // an answered request just before: its connection may still be open
    login_->UserLogin(warm.Callback());
    ASSERT_TRUE(StepUntil([&] { return !warm.got.empty(); }));
    ASSERT_TRUE(warm.got[0].has_value());
    {
      std::lock_guard lock(mu);
      // Forgets the warm-up request, so that the list holds only what the tested operation sent.
      paths.clear();
    }
    log_->Clear();
    // Set only after the warm-up was answered; any earlier and the warm-up itself would be
    // dropped.
    dropNext = true;
    Answers answers;
    c.call(answers);
    ASSERT_TRUE(StepUntilIdle());
    {
      std::lock_guard lock(mu);
      EXPECT_THAT(paths, ElementsAre("/quintrel/" + c.endpoint));
    }
    if (c.callback) {
      EXPECT_THAT(answers.got, ElementsAre(std::nullopt));
    } else {
      EXPECT_TRUE(answers.got.empty());
    }
    // One lost request gives one error line, for the report as well, where that line is the only
    // sign of the failure.
    EXPECT_EQ(log_->Texts(engine::LogLevel::Error).size(), 1u);
    EXPECT_FALSE(log_->ContainsSubstring(">>>>>>>>>>>>>>>>>>{"));
  }
}

// Account answers are small: past LoginSystem::kMaxAnswerBytes (decoded) an answer fails
// like a network error however it comes, so a hostile service cannot fill the memory.
TEST_F(LoginTest, AnswersPastTheirSizeLimitFail) {
  constexpr size_t kLimit = LoginSystem::kMaxAnswerBytes;
  // Ties the constant to the number spelled out in the expected log message, 64 * 1024 = 65536, so
  // a changed limit stops the build here.
  static_assert(kLimit == 64 * 1024);
  // A JSON answer of exactly n bytes.
  auto answerOf = [](size_t n) {
    const std::string start = R"({"userid":8,"pad":")", end = "\"}";
    // The padding fills what the fixed parts leave: start has 19 characters and end has 2, so the
    // answer at the limit carries 65515 of 'x'.
    return start + std::string(n - start.size() - end.size(), 'x') + end;
  };
  struct Case {
    const char* name;
    std::string response;  // the whole HTTP answer
    bool ok;
  };
  const std::string atLimit = answerOf(kLimit);
  char chunkSize[32];
  // A chunk starts with its size in hexadecimal: 65537 gives "10001". No total length is announced
  // in that row, so the limit can only be noticed while the body is being read.
  std::snprintf(chunkSize, sizeof chunkSize, "%zx\r\n", kLimit + 1);
  // The rows reach the limit in different ways: by an announced length, by counting chunked data,
  // and by decoding. The last body is 16 MiB of zeros once decoded, 256 times the limit, though
  // few bytes are sent.
  const Case cases[] = {
      {"at the limit", engine::testing::Response("200 OK", atLimit), true},
      {"one byte past, announced", engine::testing::Response("200 OK", answerOf(kLimit + 1)),
       false},
      {"one byte past, chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(chunkSize) +
           answerOf(kLimit + 1) + "\r\n0\r\n\r\n",
       false},
      {"small compressed, large decoded",
       engine::testing::Response("200 OK", engine::testing::GzipOfZeros(size_t{16} << 20),
                                 "Content-Encoding: gzip\r\n"),
       false},
  };
  std::mutex mu;
  std::string response;
  RawServer service(
      [&](RawServer::Conn& c, const std::string&) {
        std::lock_guard lock(mu);
        c.Send(response);
      },
      "127.0.0.1", RawServer::Transport::Tls);
  ASSERT_TRUE(service.ok());
  login_->DemoLogURl = service.base() + "/quintrel/";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mu);
      // Changed under the lock because the handler reads it on the service's threads.
      response = c.response;
    }
    log_->Clear();
    Answers answers;
    login_->loginNewUser(answers.Callback());
    ASSERT_TRUE(StepUntilIdle());
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_EQ(answers.got[0].has_value(), c.ok);
    if (c.ok) {
      // The largest accepted answer must arrive whole, not cut at the limit.
      EXPECT_EQ(*answers.got[0], atLimit);
    }
    EXPECT_EQ(log_->ContainsSubstring("exceeds the size limit of 65536 bytes"), !c.ok);
  }
}

// Canary credentials through the four operations on every path an answer can take. No
// sink may ever hold one, in any form; the masked lines show where they would have been.
TEST_F(LoginTest, CredentialsNeverReachALogSink) {
  // Values with characters that escaping changes, so every form of them is checked.
  const std::string saved = "CANARYsavedcode &+=\xC3\xBC", restore = "CANARYrestorecode",
                    upload = "CANARYuploadcode", token = "CANARYuploadtoken";
  const std::string issued =
      R"({"userid":5,"code":"CANARYissuedcode","token":"CANARYissuedtoken"})";

  auto good = std::make_shared<FakeAccountService>(HttpServer::Tls("127.0.0.1"));
  auto wrongHost =
      std::make_shared<FakeAccountService>(HttpServer::TlsWith("wronghost", "127.0.0.1"));
  auto untrusted =
      std::make_shared<FakeAccountService>(HttpServer::TlsWith("untrusted", "127.0.0.1"));
  for (auto* s : {good.get(), wrongHost.get(), untrusted.get()}) ASSERT_TRUE(s->Start());

  using Respond = FakeAccountService::Respond;
  struct Case {
    const char* name;
    FakeAccountService* service;
    // Null leaves the double's default answer in place; the two certificate rows use it because
    // their requests fail before an answer matters.
    Respond respond;
    bool fails;  // the callback receives nil
  };
  const Case cases[] = {
      {"an answer with an account", good.get(),
       [&](const std::string&, const std::string&, httplib::Response& res) {
         res.set_content(issued, "application/json");
       },
       false},
      {"a 500 echoing the form", good.get(),
       [](const std::string&, const std::string& body, httplib::Response& res) {
         res.status = 500;
         // Sends the form back both escaped and plain. The saved code holds a space, '&', '+', '='
         // and a UTF-8 letter, so its two forms differ and each has to be masked.
         res.set_content("server error for " + body + " (" + engine::FormUnescape(body) + ")",
                         "text/plain");
       },
       true},
      {"a non-JSON answer echoing the form", good.get(),
       [](const std::string&, const std::string& body, httplib::Response& res) {
         res.set_content("<html>" + body + "|" + engine::FormUnescape(body) + "</html>",
                         "text/html");
       },
       false},
      {"closed in the middle of an answer", good.get(),
       [](const std::string&, const std::string&, httplib::Response& res) {
         // Promises 400 bytes but delivers only the part below, which ends inside the "code"
         // value. The unfinished text still reaches the error line, so its credentials must be
         // masked without a closing quote.
         res.set_content_provider(
             400, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
               if (offset > 0) return false;
               const std::string part =
                   R"({"userid":6,"token":"CANARYcuttoken","code":"CANARYcutcode)";
               sink.write(part.data(), part.size());
               return false;  // hang up with most of the promised length unsent
             });
       },
       true},
      {"a certificate for another host", wrongHost.get(), nullptr, true},
      {"a CA nobody trusts", untrusted.get(), nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.service->SetRespond(c.respond);
    login_->DemoLogURl = c.service->base();
    // Set again for each row, because the first row's answer replaces the saved pair with the
    // issued one.
    Prefs().SetString("uRestoreCode", "4;" + saved);
    Answers answers;
    login_->UserLogin(answers.Callback());
    login_->RestoreUser(restore, answers.Callback());
    login_->loginNewUser(answers.Callback());
    login_->UploadUserData("4", token, upload);
    ASSERT_TRUE(StepUntilIdle());
    // Three callbacks for four operations, on failing paths too: the report has none.
    ASSERT_EQ(answers.got.size(), 3u);
    for (const auto& a : answers.got) EXPECT_EQ(a.has_value(), !c.fails);
    // The request lines, masked.
    EXPECT_TRUE(
        log_->ContainsSubstring("login-userloginParams:udid=udid-0001&code=" + kMask + "&"));
    EXPECT_TRUE(log_->ContainsSubstring("&token=" + kMask));
    if (c.fails) {
      EXPECT_FALSE(log_->Texts(engine::LogLevel::Error).empty());
    }
  }
  EXPECT_TRUE(log_->ContainsSubstring(R"(>>>>>>>>>>>>>>>>>>{"userid":5,"code":")" + kMask +
                                      R"(","token":")" + kMask + "\"}"));
  // Only the report's form begins with "userid", so this line comes from UploadUserData in the row
  // answered with status 500.
  EXPECT_TRUE(log_->ContainsSubstring("server error for userid=4&code=" + kMask));
  EXPECT_TRUE(log_->ContainsSubstring(R"("token":")" + kMask + R"(","code":")" + kMask));
  // The account the first answer brought is still there, and its values are secrets too.
  EXPECT_EQ(login_->getAccessToken(), "CANARYissuedtoken");
  // The log call is made outside LoginSystem, so the token can only be hidden by its value. The
  // token from the cut answer was not stored, which is why the first row's is still current.
  Log::Info("a script logs " + *login_->getAccessToken());
  EXPECT_TRUE(log_->Contains("a script logs " + kMask));

  // The log is not cleared between the rows, so this covers all of them. Every credential starts
  // with the same plain letters, which escaping leaves alone, so one search finds both the escaped
  // and the plain form.
  for (const std::string& line : CapturedLines())
    EXPECT_THAT(line, ::testing::Not(HasSubstr("CANARY")));
  EXPECT_THAT(FileText(), ::testing::Not(HasSubstr("CANARY")));
  // Shows that the file sink did receive the request lines; an empty or unread file would pass the
  // check above as well.
  EXPECT_THAT(FileText(), HasSubstr("code=" + kMask));
}

}  // namespace
}  // namespace eh::net::testing
