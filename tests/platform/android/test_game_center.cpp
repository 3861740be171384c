// Game Center sign-in on this target: nothing reports, so a script's sign-in never
// completes; the iOS side's report entry points, driven from host code, run the two steps.
#include <gmock/gmock.h>

#include <thread>

#include "platform/GameCenterHelper.h"
#include "tests/platform/android/AndroidScriptFixture.h"

namespace eh::platform::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Plays both sides of the two-step sign-in: SignIn stores a handler, InitGameCenterDelegate
// reports the authentication status, and VerificationGameCenterAuthDelegate reports the token. A
// status other than 1 answers at once without id or token; after a 1 the handler waits for a token
// that is not empty. GameCenterHelper keeps this state statically, so the fixture resets it around
// each test. A C++ handler runs inside the report call, a script's on a later frame.
class GameCenterTest : public AndroidScriptTest {
 protected:
  void SetUp() override {
    AndroidScriptTest::SetUp();
    GameCenterHelper::ResetForTests();
  }
  void TearDown() override {
    GameCenterHelper::ResetForTests();  // before the environment its handlers point into goes
    AndroidScriptTest::TearDown();
  }
};

TEST_F(GameCenterTest, AScriptsSignInLogsAndIsNeverAnswered) {
  Run(R"(
    called = false
    GameCenterHelper.SignIn(function() called = true end)
    playerId = GameCenterHelper.getId()
  )");
  Settle();
  EXPECT_FALSE(Global<bool>("called"));
  EXPECT_EQ(Global<std::string>("playerId"), "");
  EXPECT_THAT(log_->Texts(), ElementsAre("GameCenterHelper.SignIn"));
  EXPECT_THAT(DeviceSimulator::Records(), IsEmpty());
}

TEST_F(GameCenterTest, ReportsFromTheIosSideRunTheTwoSteps) {
  struct Report {
    // Decides which entry point is called. With no status the report is a verification, even when
    // the token is absent too.
    std::optional<int> status;         // an authentication report
    std::optional<std::string> token;  // else a verification report
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;
    std::vector<std::string> want;
  };
  // Expected calls read status|id|token, with "-" for an absent value. The early token is dropped,
  // not remembered: the 1 that follows it calls nothing until "tok" arrives.
  const Case cases[] = {
      {"authentication fails with 0", {{0, {}}}, {"0|-|-"}},
      {"authentication fails with another code", {{3, {}}}, {"3|-|-"}},
      {"1, then an empty token: no call", {{1, {}}, {{}, ""}}, {}},
      {"1, then no token at all: no call", {{1, {}}, {{}, std::nullopt}}, {}},
      {"1, then a token", {{1, {}}, {{}, "tok"}}, {"1|player-9|tok"}},
      {"a token before authentication is ignored",
       {{{}, "early"}, {1, {}}, {{}, "tok"}},
       {"1|player-9|tok"}},
      {"handlers stay: a second token calls again",
       {{1, {}}, {{}, "a"}, {{}, "b"}},
       {"1|player-9|a", "1|player-9|b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's handler, which refers to a got that no longer exists.
    GameCenterHelper::ResetForTests();
    GameCenterHelper::SetLocalPlayerIdSource([] { return std::string("player-9"); });
    std::vector<std::string> got;
    GameCenterHelper::SignIn([&](int status, std::optional<std::string> id,
                                 std::optional<std::string> token) {
      got.push_back(std::to_string(status) + "|" + id.value_or("-") + "|" + token.value_or("-"));
    });
    for (const Report& r : c.reports) {
      if (r.status)
        GameCenterHelper::InitGameCenterDelegate(*r.status);
      else
        GameCenterHelper::VerificationGameCenterAuthDelegate(r.token);
    }
    // No frame is stepped first, so the handler must have run during the reports.
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(GameCenterTest, ReportsWithoutASignInAreIgnoredAndANewSignInReplacesTheHandler) {
  GameCenterHelper::InitGameCenterDelegate(1);
  GameCenterHelper::VerificationGameCenterAuthDelegate("tok");
  std::vector<std::string> got;
  // Must never run: if both handlers were kept, the list would also hold "first 0".
  GameCenterHelper::SignIn([&](int s, auto, auto) { got.push_back("first " + std::to_string(s)); });
  GameCenterHelper::SignIn(
      [&](int s, auto, auto) { got.push_back("second " + std::to_string(s)); });
  GameCenterHelper::InitGameCenterDelegate(0);
  EXPECT_THAT(got, ElementsAre("second 0"));
}

TEST_F(GameCenterTest, AScriptCallbackReportedFromAnotherThreadRunsOnTheFrameLoop) {
  GameCenterHelper::SetLocalPlayerIdSource([] { return std::string("p-1"); });
  Run(R"(
    got = "none"
    GameCenterHelper.SignIn(function(status, id, token) got = status .. "|" .. tostring(id) .. "|" .. tostring(token) end)
  )");
  // Both steps are reported from a foreign thread and finished before the check. The script's
  // function must not run on that thread, so got stays "none" until the frame loop steps.
  std::thread ios([] {
    GameCenterHelper::InitGameCenterDelegate(1);
    GameCenterHelper::VerificationGameCenterAuthDelegate("t-1");
  });
  ios.join();
  EXPECT_EQ(Global<std::string>("got"), "none");
  Step();
  EXPECT_EQ(Global<std::string>("got"), "1|p-1|t-1");
}

}  // namespace
}  // namespace eh::platform::testing
