// The engine facilities as scripts reach them: HostLog, FrameClock, Application,
// PreferencesStore and WebRequest (completion callbacks and waits from a script routine).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ChainFixture.h"
#include "engine/Preferences.h"
#include "engine/WebRequest.h"
#include "engine/lua/LuaRoutine.h"
#include "script/lua/LuaEnv.h"
#include "tests/script/lua/ScriptError.h"

namespace eh::boot {
namespace {

using testing::ChainTest;
using ::testing::ElementsAre;
using testing::Records;

// Pairs a Lua environment with an engine that has not loaded the boot scene, so scripts reach the
// bindings directly and a test decides when each frame runs.
class FacilitiesTest : public ChainTest {
 protected:
  // The base SetUp registers the bindings and TestRecord, so it has to run before the environment
  // is created, or scripts would lack them.
  void SetUp() override {
    ChainTest::SetUp();
    host_ = &MakeEngineWithHost();
    env_ = std::make_unique<script::LuaEnv>();
  }
  void TearDown() override {
    // The environment goes first, while the engine still exists, because finalisers run at its
    // disposal can still call into engine services such as WebRequest.
    env_.reset();
    ChainTest::TearDown();
  }
  // Borrowed: the component belongs to the engine's scene and must not be used once the engine is
  // reset.
  testing::RoutineHost* host_ = nullptr;
  std::unique_ptr<script::LuaEnv> env_;
};

TEST_F(FacilitiesTest, LogTimeAndApplication) {
  // One step of half a second is what the script reports as "0.5 1": time 0.5, frame 1.
  engine_->Step(0.5);
  env_->DoString(R"(
    HostLog.Info("i") HostLog.Warning("w") HostLog.Error("e")
    TestRecord(string.format("%.1f %d", FrameClock.Time, FrameClock.FrameCount))
    TestRecord(Application.PersistentDataDir)
    Application.TargetFrameRate = 30
    Application.Quit()
  )");
  // The lists are compared in full, so the Info text "i" must not turn up among the warnings or
  // errors.
  EXPECT_THAT(log_->Texts(engine::LogLevel::Warning), ElementsAre("w"));
  EXPECT_THAT(log_->Texts(engine::LogLevel::Error), ElementsAre("e"));
  EXPECT_THAT(Records(), ElementsAre("0.5 1", (root_ / "data").string()));
  EXPECT_EQ(engine_->TargetFrameRate(), 30);
  EXPECT_TRUE(engine_->QuitRequested());
}

// The default stands in for an absent key only: once "" is stored, GetString returns it instead of
// "dflt". The brackets in the record make the empty value visible.
TEST_F(FacilitiesTest, PreferencesStoreKeepsAbsentApartFromEmpty) {
  env_->DoString(R"(
    TestRecord(tostring(PreferencesStore.HasKey("k")) .. ":" .. PreferencesStore.GetString("k", "dflt"))
    PreferencesStore.SetString("k", "")
    TestRecord(tostring(PreferencesStore.HasKey("k")) .. ":[" .. PreferencesStore.GetString("k", "dflt") .. "]")
    PreferencesStore.DeleteAll()
    TestRecord(tostring(PreferencesStore.HasKey("k")))
  )");
  EXPECT_THAT(Records(), ElementsAre("false:dflt", "true:[]", "false"));
}

TEST_F(FacilitiesTest, WebRequestCallbackAndRoutineWait) {
  // The explicit length keeps the zero byte; built from the bare literal, the string would end
  // after "a". The lengths of 3 recorded later show that the byte survives into Lua through both
  // Bytes and Text.
  Write(AssetsDir() / "data.bin", std::string("a\0b", 3));
  env_->SetGlobal("DATA", (AssetsDir() / "data.bin").string());
  env_->DoString(R"(
    WebRequest.Get(DATA):OnComplete(function(r)
      TestRecord("callback " .. #r.Bytes .. " " .. r.Error)
    end)
    WebRequest.Get(DATA .. ".missing"):OnComplete(function(r)
      TestRecord("missing " .. tostring(r.Error ~= "") .. " " .. #r.Bytes)
    end)
    RUN = function()
      local req = WebRequest.Get(DATA)
      coroutine.yield(req)
      TestRecord("waited " .. tostring(req.IsDone) .. " " .. #req.Text)
    end
  )");
  // Yielding a request suspends the script routine until that request is done, so IsDone is
  // already true when RUN goes on. The host component carries the routine from frame to frame.
  host_->StartRoutine(engine::RunSteps(
      std::make_shared<script::CoroutineSteps>(env_->GetGlobal<script::LuaFunction>("RUN"))));
  ASSERT_TRUE(StepUntil([] { return Records().size() == 3; }));
  std::vector<std::string> got = Records();
  // The three requests may finish in any order, so a sorted copy is compared. "callback 3 " ends
  // in a blank because Error is empty on success.
  std::sort(got.begin(), got.end());
  EXPECT_THAT(got, ElementsAre("callback 3 ", "missing true 0", "waited true 3"));
}

// What scripts set on a request: the size limit, the time-out and the stall time
// (validated), and a
// download straight into a file; the body reads the same however often it is read.
TEST_F(FacilitiesTest, WebRequestLimitsTimeOutAndDownload) {
  // 3000 bytes exceed the 2000 set on the first request but stay below the default limit, so the
  // other two requests succeed.
  Write(AssetsDir() / "archive.bin", std::string(3000, 'a'));
  env_->SetGlobal("SRC", (AssetsDir() / "archive.bin").string());
  // SetUp creates only the data folder, so the download has to make hotfix/assets itself.
  env_->SetGlobal("DEST", (root_ / "data/hotfix/assets/luacode.assetpk").string());
  // The limits are set after Get has returned and still apply to that request. A rejected value
  // leaves the earlier one in force: after the failed MaxBytes = 0, the read still ends at 2000
  // bytes.
  env_->DoString(R"(
    local r = WebRequest.Get(SRC)
    TestRecord("defaults " .. r.MaxBytes .. " " .. r.Timeout .. " " .. r.StallTimeout)
    r.MaxBytes = 2000
    r.Timeout = 0.5
    r.StallTimeout = 5
    TestRecord("set " .. r.MaxBytes .. " " .. r.Timeout .. " " .. r.StallTimeout)
    TestRecord(select(2, pcall(function() r.MaxBytes = 0 end)))
    TestRecord(select(2, pcall(function() r.Timeout = -1 end)))
    TestRecord(select(2, pcall(function() r.StallTimeout = -1 end)))
    -- A generous time-out from here on, so that on a loaded machine the size limit, not
    -- half a second of frames, ends the read.
    r.Timeout = 600
    r:OnComplete(function(done) TestRecord("limited: " .. done.Error) end)
    WebRequest.Get(SRC):OnComplete(function(done)
      TestRecord("read twice " .. tostring(#done.Bytes == 3000 and done.Bytes == done.Text))
    end)
    local d = WebRequest.Download(SRC, DEST)
    d:OnComplete(function(done)
      TestRecord("downloaded [" .. done.Error .. "] " .. #done.Bytes .. " " ..
                 #CoreHelper.ReadBytesToFile(done.DownloadPath))
    end)
  )");
  // Eight records: two lines of settings, three rejected values and three completions.
  ASSERT_TRUE(StepUntil([] { return Records().size() == 8; }));
  std::vector<std::string> got = Records();
  // The first five records are made while the script runs, so their order is fixed and checked as
  // it stands; only the completions are sorted.
  std::sort(got.begin() + 5, got.end());
  const std::string limit = std::to_string(engine::WebRequest::kDefaultMaxBytes);
  // A download leaves Bytes empty because the body goes to the file; the 3000 comes from reading
  // that file back.
  EXPECT_THAT(got, ElementsAre("defaults " + limit + " 0.0 60.0", "set 2000 0.5 5.0",
                               ::testing::HasSubstr("MaxBytes must be a positive number"),
                               ::testing::HasSubstr("Timeout must be a number of seconds"),
                               ::testing::HasSubstr("StallTimeout must be a number of seconds"),
                               "downloaded [] 0 3000",
                               "limited: File " + (AssetsDir() / "archive.bin").string() +
                                   " exceeds the size limit of 2000 bytes",
                               "read twice true"));
}

// A server that accepts the connection and never answers: the script's time-out ends the
// wait, on the frame clock.
TEST_F(FacilitiesTest, WebRequestTimeOutFromAScript) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, which lets the kernel pick a free one; getsockname below writes
  // the chosen port back into addr for the URL.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(fd, 4), 0);  // the kernel completes the handshake; nobody reads
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  env_->SetGlobal("URL", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
  env_->DoString(R"(
    local r = WebRequest.Get(URL)
    r.Timeout = 3
    r:OnComplete(function(done) TestRecord(done.Error) end)
  )");
  // Five steps of 0.5 make 2.5 s, short of the 3 s limit, so nothing may be recorded yet. The
  // sixth reaches 3.0 and the seventh leaves a frame for the callback. The limit counts frame
  // time, so the test does not wait three real seconds.
  for (int i = 0; i < 5; ++i) engine_->Step(0.5);
  EXPECT_TRUE(Records().empty());
  engine_->Step(0.5);
  engine_->Step(0.5);
  EXPECT_THAT(Records(), ElementsAre("Request timed out after 3 s"));
  ::close(fd);
}

// A finaliser run by the disposal of the environment starts requests: they go out and
// end, owned by the engine, but the script gets no object and no callback of it runs.
TEST_F(FacilitiesTest, WebRequestFromAFinaliserAtDisposalIsReleased) {
  Write(AssetsDir() / "data.bin", "payload");
  env_->SetGlobal("SRC", (AssetsDir() / "data.bin").string());
  env_->SetGlobal("DEST", (root_ / "data/saved.bin").string());
  // EARLY is requested while the environment is alive, and its callback is added during disposal.
  // The last line calls a method on the nil that Get returns by then, which raises an error inside
  // the finaliser; the test still expects an empty error log.
  env_->DoString(R"(
    EARLY = WebRequest.Get(SRC)
    KEEP = setmetatable({}, {__gc = function()
      TestRecord("download " .. tostring(WebRequest.Download(SRC, DEST)))
      TestRecord("get " .. tostring(WebRequest.Get(SRC)))
      EARLY:OnComplete(function() TestRecord("callback ran") end)
      WebRequest.Get(SRC):OnComplete(function() TestRecord("callback ran") end)
    end})
  )");
  env_->Dispose();
  EXPECT_THAT(Records(), ElementsAre("download nil", "get nil"));
  auto& service = engine_->Service<engine::WebRequests>();
  // The requests outlive the environment, so frames go on until the service has none pending, and
  // two more give a late callback the chance to show up.
  ASSERT_TRUE(StepUntil([&] { return service.Pending() == 0; }));
  StepFrames(2);
  EXPECT_THAT(Records(), ElementsAre("download nil", "get nil"));
  // The script received nil for this download, yet the file shows that the engine carried it
  // through.
  EXPECT_TRUE(std::filesystem::exists(root_ / "data/saved.bin"));
  EXPECT_THAT(log_->Texts(engine::LogLevel::Error), ::testing::IsEmpty());
}

}  // namespace
}  // namespace eh::boot

namespace eh::boot {
namespace {

// Classes no prepared table lists resolve by name on first use.
TEST_F(FacilitiesTest, GenericAccessResolvesHostClassesByName) {
  // SetUp has reset the Loom state, so it is initialised before the script queues anything.
  net::Loom::Initialize();
  env_->DoString(R"(
    TestRecord(tostring(Game.Type.ConstValue.IsSimulateMode))
    TestRecord(tostring(Main.runHotfix) .. " " .. tostring(App.Instance))
    Loom.QueueOnMainThread(function() TestRecord("queued ran") end)
    TestRecord(tostring(NoSuchHostClass))
  )");
  engine_->Step(0.1);
  // The boot scene has not run, hence the false flags and the nil App.Instance. An unknown class
  // name reads as nil instead of raising an error. "queued ran" comes last although it was queued
  // earlier, because queued work waits for the next frame.
  EXPECT_THAT(Records(), ElementsAre("false", "false nil", "nil", "queued ran"));
}

}  // namespace
}  // namespace eh::boot

namespace eh::boot {
namespace {

// The work queue's script forms: (action), (action, param) and (action, param, time); the
// action receives the parameter.
TEST_F(FacilitiesTest, LoomQueuesScriptActionsWithTheirParameter) {
  net::Loom::Initialize();
  // Moves the clock to 1.0 before anything is queued, so the delays must count from the time of
  // queuing: 0.25 falls due at 1.25 and 0.5 at 1.5. Taken as absolute times, both would already
  // have passed.
  engine_->Step(1.0);
  // An explicit nil with a time is still the three-argument form, so that action waits and then
  // receives nil. The form without a parameter calls its action with no arguments at all, hence
  // "plain 0".
  env_->DoString(R"(
    Loom.QueueOnMainThread(function(p) TestRecord("later " .. tostring(p)) end, 7, 0.5)
    Loom.QueueOnMainThread(function(p) TestRecord("nil param waits " .. tostring(p)) end, nil, 0.25)
    Loom.QueueOnMainThread(function(p) TestRecord("param " .. tostring(p)) end, "x")
    Loom.QueueOnMainThread(function(...) TestRecord("plain " .. select("#", ...)) end)
    Loom.QueueOnMainThread(function(p) TestRecord("at once " .. p.k) end, {k = "table"}, 0)
  )");
  EXPECT_THAT(script::testing::Chunk(*env_, "Loom.QueueOnMainThread(print, 1, 2, 3)"),
              ::testing::ThrowsMessage<script::LuaError>(
                  ::testing::StrEq("[string \"t\"]:1: too many arguments to "
                                   "'Loom.QueueOnMainThread' (4 given, takes at most 3)")));
  EXPECT_THAT(script::testing::Chunk(*env_, "Loom.QueueOnMainThread(print, 1, 'soon')"),
              ::testing::ThrowsMessage<script::LuaError>(
                  ::testing::StrEq("[string \"t\"]:1: bad argument #3 to 'Loom.QueueOnMainThread' "
                                   "(number expected, got string)")));
  // An item due at NaN seconds would never run.
  EXPECT_THAT(script::testing::Chunk(*env_, "Loom.QueueOnMainThread(print, 1, 0/0)"),
              ::testing::ThrowsMessage<script::LuaError>(
                  ::testing::StrEq("[string \"t\"]:1: bad argument #3 to 'Loom.QueueOnMainThread' "
                                   "(NaN is not a number of seconds)")));
  // The clock reaches 1.125, before either delay is over, so the two untimed actions and the one
  // with time 0 run, in the order they were queued.
  engine_->Step(0.125);
  EXPECT_THAT(Records(), ElementsAre("param x", "plain 0", "at once table"));
  // Now exactly 1.25: an item whose due time equals the current time runs. The step sizes are
  // binary fractions, so the sums carry no rounding error.
  engine_->Step(0.125);
  EXPECT_THAT(Records(), ElementsAre("param x", "plain 0", "at once table", "nil param waits nil"));
  engine_->Step(0.25);
  EXPECT_THAT(Records(),
              ElementsAre("param x", "plain 0", "at once table", "nil param waits nil", "later 7"));
}

}  // namespace
}  // namespace eh::boot
