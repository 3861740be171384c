// The profiler over a real engine and script environment: the trace it writes is well
// formed, holds each kind of work with its names, and its summary finds the hot function.
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "SceneScriptFixture.h"
#include "app/TraceSummary.h"
#include "engine/WebRequest.h"
#include "script/ScriptProfiler.h"
#include "tests/common/TraceFormat.h"

namespace eh::engine::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A module with one function that does nearly all the work, one that does a tenth of it,
// and a script component whose Update calls both.
constexpr const char* kGame = R"(
local M = {}
function M.hot(n)
  local s = 0
  for i = 1, n do s = s + (i % 7) * 0.5 end
  return s
end
function M.cold(n)
  local s = 0
  for i = 1, n do s = s + i end
  return s
end
M.Player = { Name = "Player" }
function M.Player:Update()
  M.hot(60000)
  M.cold(3000)
end
return M
)";

class ProfilerTest : public SceneScriptTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    trace_ = root_ / "trace.json";
    // Before the environment: only environments made while it lives are sampled.
    profiler_ = std::make_unique<script::ScriptProfiler>(script::ScriptProfiler::Options{trace_});
    script::RegisterEngineBindings();
    env_ = std::make_unique<script::LuaEnv>();
    env_->SetFunction("Record", [this](const std::string& s) { records_.push_back(s); });
    env_->AddLoader([](const std::string& module) -> std::optional<std::string> {
      if (module == "Game.Work") return std::string(kGame);
      return std::nullopt;
    });
  }
  void TearDown() override {
    if (profiler_) profiler_->Finish();
    SceneScriptTest::TearDown();
    profiler_.reset();
  }
  // Ends the profile and answers the file's events, failing on any format problem.
  json FinishAndCheck() {
    EXPECT_TRUE(profiler_->Finish());
    json events;
    const auto problems = eh::testing::TraceFormatProblems(ReadFile(trace_), &events);
    EXPECT_THAT(problems, ::testing::IsEmpty());
    return events;
  }

  std::filesystem::path trace_;
  std::unique_ptr<script::ScriptProfiler> profiler_;
};

TEST_F(ProfilerTest, TheHotFunctionIsAtTheTop) {
  Run("local Game = require('Game.Work') SceneObject('hero'):AddComponent(Game.Player)");
  Frames(20);
  FinishAndCheck();
  const app::TraceSummary s = app::SummarizeTraceFile(trace_);
  EXPECT_THAT(s.problems, ::testing::IsEmpty());
  ASSERT_GE(s.functions.size(), 3u);
  auto top = [&](bool bySelf) {
    auto it = std::max_element(s.functions.begin(), s.functions.end(), [&](auto& a, auto& b) {
      return bySelf ? a.selfMs < b.selfMs : a.totalMs < b.totalMs;
    });
    return *it;
  };
  const app::FunctionTime hot = top(true);
  EXPECT_EQ(hot.name, "hot");
  EXPECT_EQ(hot.source, "Game.Work");
  EXPECT_EQ(hot.line, 3);
  // Most of the script time, and well ahead of the light one.
  EXPECT_GT(hot.selfMs, 0.5 * s.sampledMs);
  for (const auto& f : s.functions)
    if (f.name == "cold") {
      EXPECT_LT(f.selfMs, hot.selfMs / 2);
    }
  // Update, which calls both, leads by total time and has hardly any of its own.
  const app::FunctionTime update = top(false);
  EXPECT_EQ(update.line, 14) << update.name;
  EXPECT_GE(update.totalMs, hot.totalMs);
  EXPECT_LT(update.selfMs, hot.selfMs);
  EXPECT_EQ(s.frames.size(), 20u);
  const std::string table = app::FormatSummary(s, 5);
  const auto bySelf = table.find("Top functions by self time");
  ASSERT_NE(bySelf, std::string::npos) << table;
  // The first row of the first table.
  const auto row = table.find('\n', table.find('\n', bySelf) + 1) + 1;
  EXPECT_THAT(table.substr(row, table.find('\n', row) - row), HasSubstr("hot"));
  EXPECT_THAT(table.substr(row, table.find('\n', row) - row), HasSubstr("Game.Work:3"));
}

// Every kind of frame-loop work appears with what tells it apart.
TEST_F(ProfilerTest, EachKindOfWorkIsInTheTrace) {
  std::ofstream(root_ / "assets" / "note.txt") << "hello";
  Run(R"(
    local Game = require('Game.Work')
    local Spawner = { Name = "Spawner" }
    function Spawner:Start()
      self.Component:StartRoutine(function()
        for i = 1, 3 do Game.hot(2000) coroutine.yield(nil) end
      end)
    end
    function Spawner:Update()
      -- A hook inside a hook: the new component's Awake runs in this Update.
      if not self.done then
        self.done = true
        local Child = { Name = "Child" }
        function Child:Awake() Game.hot(20000) end
        SceneObject("child"):AddComponent(Child)
      end
      Game.hot(20000)
    end
    function Spawner:LateUpdate() error("late failure") end
    SceneObject("spawner"):AddComponent(Spawner)
  )");
  auto ok = WebRequest::Get((root_ / "assets" / "note.txt").string());
  auto missing = WebRequest::Get((root_ / "assets" / "absent.txt").string());
  for (int i = 0; i < 200 && !(ok->IsDone() && missing->IsDone()); ++i) Frames(1);
  Frames(5);
  env_->GcStep();
  const json events = FinishAndCheck();

  auto find = [&](const std::string& ph, const std::string& cat, const std::string& name) {
    for (const json& e : events)
      if (e["ph"] == ph && e.value("cat", "") == cat && e["name"] == name) return e;
    return json();
  };
  const json update = find("B", "hook", "Spawner:Update");
  ASSERT_TRUE(update.is_object());
  EXPECT_EQ(update["args"]["script"], "Spawner");
  EXPECT_EQ(update["args"]["object"], "spawner");
  EXPECT_TRUE(find("B", "hook", "Child:Awake").is_object());
  EXPECT_TRUE(find("B", "hook", "Spawner:LateUpdate").is_object());  // ended despite the error
  const json routine = find("B", "routine", "Spawner:routine");
  ASSERT_TRUE(routine.is_object());
  EXPECT_EQ(routine["args"]["object"], "spawner");
  const json frame = find("B", "frame", "frame");
  ASSERT_TRUE(frame.is_object());
  EXPECT_EQ(frame["args"]["frame"], 1);
  const json gc = find("B", "gc", "gc step");
  ASSERT_TRUE(gc.is_object());
  EXPECT_GT(gc["args"]["kb"].get<int>(), 0);
  const std::string okName = "GET " + (root_ / "assets" / "note.txt").string();
  const std::string missingName = "GET " + (root_ / "assets" / "absent.txt").string();
  EXPECT_TRUE(find("b", "web", okName).is_object());
  EXPECT_FALSE(find("e", "web", okName).contains("args"));  // no error
  const json failed = find("e", "web", missingName);
  ASSERT_TRUE(failed.is_object());
  EXPECT_FALSE(failed["args"]["error"].get<std::string>().empty());
  const json hot = find("B", "function", "hot");
  ASSERT_TRUE(hot.is_object());
  EXPECT_EQ(hot["args"]["source"], "Game.Work");
  EXPECT_EQ(hot["args"]["line"], 3);
}

// What is still open when the profile ends is ended then, so the file stays well formed:
// a frame in progress, a request still running, slices of a script that is running.
TEST_F(ProfilerTest, FinishEndsWhatIsStillOpen) {
  auto pending = WebRequest::Get("http://127.0.0.1:9/never");
  env_->SetFunction("FinishProfile", [this] { profiler_->Finish(); });
  {
    TraceScope frame({"frame", "frame", {}, {}, 1});
    Run("local Game = require('Game.Work') Game.hot(300000) FinishProfile() Game.hot(10)");
  }
  EXPECT_GT(profiler_->Samples(), 0);
  const json events = FinishAndCheck();
  bool requestEnded = false;
  for (const json& e : events)
    if (e["ph"] == "e") requestEnded = e["args"]["error"] == "still running when the profile ended";
  EXPECT_TRUE(requestEnded);
  // The frame, outermost, ended last of the spans.
  json lastEnd;
  for (const json& e : events)
    if (e["ph"] == "E") lastEnd = e;
  EXPECT_EQ(lastEnd.value("cat", ""), "frame") << lastEnd;
}

TEST_F(ProfilerTest, RefusesWhatItCannotDo) {
  {
    SCOPED_TRACE("second profiler");
    EXPECT_THAT([&] { script::ScriptProfiler second({root_ / "b.json"}); },
                ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("already running")));
  }
  profiler_->Finish();
  struct Case {
    const char* name;
    std::filesystem::path file;
    int rate;
    const char* says;
  };
  const Case cases[] = {
      {"no samples", root_ / "c.json", 0, "rate must be 1 to 100000"},
      {"too many samples", root_ / "c.json", 100001, "rate must be 1 to 100000"},
      {"folder missing", root_ / "none" / "c.json", 1000, "cannot write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(
        [&] {
          script::ScriptProfiler p({c.file, c.rate});
        },
        ::testing::ThrowsMessage<std::runtime_error>(HasSubstr(c.says)));
  }
  // None of them took the place of the active tracer.
  EXPECT_EQ(ActiveTracer(), nullptr);
}

// Names come from scripts and may hold any bytes; the file stays valid JSON.
TEST_F(ProfilerTest, AnyBytesInANameKeepTheFileValid) {
  struct Case {
    const char* name;
    std::string object;
  };
  const Case cases[] = {
      {"quote and backslash", "a\"b\\c"},
      {"control bytes", std::string("tab\there\nnew\x01", 13)},
      {"a lone continuation byte", "x\x80y"},
      {"a cut sequence", "\xE2\x82"},
      {"an overlong form", "\xC0\xAF"},
      {"a surrogate", "\xED\xA0\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      {"good UTF-8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE"},
  };
  for (const auto& c : cases) {
    auto& obj = engine_->CreateSceneObject(c.object);
    TraceScope span("hook", "Update", obj.GetTransform());
  }
  const json events = FinishAndCheck();
  std::vector<std::string> objects;
  for (const json& e : events)
    if (e["ph"] == "B" && e["name"] == "Transform:Update") objects.push_back(e["args"]["object"]);
  ASSERT_EQ(objects.size(), std::size(cases));
  EXPECT_EQ(objects.back(), cases[std::size(cases) - 1].object);  // unchanged
  EXPECT_EQ(objects[0], cases[0].object);
  EXPECT_EQ(objects[2], "x\xEF\xBF\xBDy");  // U+FFFD in its place
}

// A span takes the names the component and its object have when it begins, also when
// the same memory held other names at the span before.
TEST_F(ProfilerTest, SpansCarryTheNamesOfTheMoment) {
  auto& obj = engine_->CreateSceneObject("first");
  const std::vector<std::string> names = {"first", "fires", "first", "a much longer name", "b"};
  for (const auto& n : names) {
    obj.SetName(n);
    TraceScope span("hook", "Update", obj.GetTransform());
  }
  const json events = FinishAndCheck();
  std::vector<std::string> seen;
  for (const json& e : events)
    if (e["ph"] == "B" && e["name"] == "Transform:Update") seen.push_back(e["args"]["object"]);
  EXPECT_EQ(seen, names);
}

// The summary from traces written by hand: what it counts, and what it says of a trace
// that does not add up or whose writer was cut off.
TEST(TraceSummary, CountsSelfAndTotalTimeAndReadsCutFiles) {
  auto B = [](const char* name, const char* cat, double ts, const char* args = "{}") {
    return std::string("{\"name\":\"") + name + "\",\"cat\":\"" + cat +
           "\",\"ph\":\"B\",\"ts\":" + std::to_string(ts * 1000) +
           ",\"pid\":1,\"tid\":1,\"args\":" + args + "}";
  };
  auto E = [](const char* name, const char* cat, double ts) {
    return std::string("{\"name\":\"") + name + "\",\"cat\":\"" + cat +
           "\",\"ph\":\"E\",\"ts\":" + std::to_string(ts * 1000) + ",\"pid\":1,\"tid\":1}";
  };
  const char* fArgs = R"({"source":"m","line":1})";
  const char* gArgs = R"({"source":"m","line":9})";
  // frame 0..10 ms; f 1..9 calls g 2..5, and f again (recursion) 6..8: f has 8 - 3 - 2
  // ms of its own in the outer call and 2 in the inner one, 8 in all.
  const std::vector<std::string> events = {B("frame", "frame", 0, R"({"frame":7})"),
                                           B("P:Update", "hook", 0.5),
                                           B("f", "function", 1, fArgs),
                                           B("g", "function", 2, gArgs),
                                           E("g", "function", 5),
                                           B("f", "function", 6, fArgs),
                                           E("f", "function", 8),
                                           E("f", "function", 9),
                                           E("P:Update", "hook", 9.5),
                                           E("frame", "frame", 10)};
  auto join = [&](size_t n, const char* sep) {
    std::string t = "[";
    for (size_t i = 0; i < n; ++i) t += (i ? sep : "\n") + events[i];
    return t;
  };
  const std::string whole = join(events.size(), ",\n") + "\n]\n";
  struct Case {
    const char* name;
    std::string text;
    double fSelf, fTotal, gSelf, sampled;
    size_t frames;
    const char* problem;  // "" for none
  };
  const Case cases[] = {
      {"whole", whole, 5, 8, 3, 8, 1, ""},
      {"object form", "{\"traceEvents\":" + whole + "}", 5, 8, 3, 8, 1, ""},
      {"no closing bracket", join(events.size(), ",\n"), 5, 8, 3, 8, 1, ""},
      {"ends on a comma", join(events.size(), ",\n") + ",\n", 5, 8, 3, 8, 1, ""},
      {"last event cut short", join(events.size(), ",\n") + ",\n{\"name\":\"fr", 5, 8, 3, 8, 1, ""},
      {"cut inside the frame", join(7, ",\n"), 2, 0, 3, 0, 0, "never ended"},
      {"an end of another slice", "[" + B("a", "hook", 0) + "," + E("b", "hook", 1) + "]", 0, 0, 0,
       0, 0, "ended as 'b'"},
      {"an end alone", "[" + E("b", "hook", 1) + "]", 0, 0, 0, 0, 0, "without its begin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const app::TraceSummary s = app::SummarizeTrace(c.text);
    double fSelf = 0, fTotal = 0, gSelf = 0;
    for (const auto& f : s.functions) {
      if (f.line == 1) fSelf = f.selfMs, fTotal = f.totalMs;
      if (f.line == 9) gSelf = f.selfMs;
    }
    EXPECT_NEAR(fSelf, c.fSelf, 1e-6);
    EXPECT_NEAR(fTotal, c.fTotal, 1e-6);
    EXPECT_NEAR(gSelf, c.gSelf, 1e-6);
    EXPECT_NEAR(s.sampledMs, c.sampled, 1e-6);
    ASSERT_EQ(s.frames.size(), c.frames);
    if (c.frames) {
      EXPECT_EQ(s.frames[0].frame, 7);
      EXPECT_NEAR(s.frames[0].ms, 10, 1e-6);
      EXPECT_EQ(s.frames[0].slowestPart, "P:Update");
    }
    if (*c.problem) {
      ASSERT_FALSE(s.problems.empty());
      EXPECT_THAT(s.problems.front(), HasSubstr(c.problem));
    } else {
      EXPECT_THAT(s.problems, ::testing::IsEmpty());
    }
  }
  EXPECT_THAT([] { app::SummarizeTrace("hello"); },
              ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("not a trace-event file")));
}

// The format check the tests above rely on finds each kind of fault.
TEST(TraceFormat, FindsEachFault) {
  auto ev = [](const char* ph, const char* name, double ts, const char* more = "") {
    return std::string("{\"name\":\"") + name + "\",\"cat\":\"c\",\"ph\":\"" + ph +
           "\",\"ts\":" + std::to_string(ts) + ",\"pid\":1,\"tid\":1" + more + "}";
  };
  struct Case {
    const char* name;
    std::string text;
    const char* problem;  // "" for none
  };
  const Case cases[] = {
      {"well formed",
       "[" + ev("B", "a", 1) + "," + ev("E", "a", 2) + "," + ev("b", "w", 2, ",\"id\":\"1\"") +
           "," + ev("e", "w", 3, ",\"id\":\"1\"") + "]",
       ""},
      {"not an array", "{}", "not a JSON array"},
      {"no time", "[{\"name\":\"a\",\"ph\":\"B\",\"pid\":1,\"tid\":1}]", "no number field ts"},
      {"back in time", "[" + ev("B", "a", 2) + "," + ev("E", "a", 1) + "]", "goes back in time"},
      {"end of another", "[" + ev("B", "a", 1) + "," + ev("E", "b", 2) + "]", "ends 'a'"},
      {"end alone", "[" + ev("E", "a", 1) + "]", "ends nothing"},
      {"never ends", "[" + ev("B", "a", 1) + "]", "never ends"},
      {"async without id", "[" + ev("b", "w", 1) + "]", "no id"},
      {"async never ends", "[" + ev("b", "w", 1, ",\"id\":\"1\"") + "]", "never ends"},
      {"unknown phase", "[" + ev("Q", "a", 1) + "]", "unexpected phase"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto problems = eh::testing::TraceFormatProblems(c.text);
    if (*c.problem) {
      ASSERT_FALSE(problems.empty());
      EXPECT_THAT(problems.front(), HasSubstr(c.problem));
    } else {
      EXPECT_THAT(problems, ::testing::IsEmpty());
    }
  }
}

}  // namespace
}  // namespace eh::engine::testing
