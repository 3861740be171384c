// The executable's commands, run as a user runs them: as a child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <zip.h>

#include <array>
#include <chrono>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/AssetArchive.h"
#include "tests/common/TempDir.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int status;
  std::string out;  // stdout and stderr together
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

Result Emberhost(const std::vector<std::string>& args, const fs::path& cwd = fs::current_path()) {
  std::string cmd = "cd " + Quote(cwd.string()) + " && " + Quote(EMBERHOST_BIN);
  for (auto& a : args) cmd += " " + Quote(a);
  cmd += " 2>&1 </dev/null";
  Result r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class CommandsTest : public ::testing::Test {
 protected:
  void Write(const fs::path& rel, const std::string& text) {
    eh::testing::TempDir::Write(dir_ / rel, text);
  }
  eh::testing::TempDir tmp_{"eh_cmd_"};
  fs::path dir_ = tmp_.path();
};

TEST_F(CommandsTest, PackNamesEntriesByModuleAndIsByteIdentical) {
  Write("src/LuaMain.lua", "return 1");
  Write("src/Hotfix/LuaHotfixMain.lua", "return 2");
  Write("src/notes.txt", "not a script");
  Write("proto.bin", std::string("\x0a\x00", 2));
  auto a = Emberhost({"pack", (dir_ / "src").string(), (dir_ / "a.assetpk").string(), "--proto",
                (dir_ / "proto.bin").string()});
  ASSERT_EQ(a.status, 0) << a.out;
  EXPECT_THAT(a.out, ::testing::HasSubstr("packed 2 modules and proto.bytes"));
  // Same input later, other file times: the same bytes.
  fs::last_write_time(dir_ / "src/LuaMain.lua", fs::file_time_type::clock::now());
  auto b = Emberhost({"pack", (dir_ / "src").string(), (dir_ / "b.assetpk").string(), "--proto",
                (dir_ / "proto.bin").string()});
  ASSERT_EQ(b.status, 0) << b.out;
  EXPECT_EQ(ReadAll(dir_ / "a.assetpk"), ReadAll(dir_ / "b.assetpk"));

  auto archive = eh::engine::AssetArchive::FromFile(dir_ / "a.assetpk");
  ASSERT_NE(archive, nullptr);
  EXPECT_THAT(archive->AssetNames(),
              ::testing::ElementsAre("Assets/LuaCode/Hotfix/LuaHotfixMain.bytes",
                                     "Assets/LuaCode/LuaMain.bytes", "proto.bytes"));
  EXPECT_EQ(archive->LoadText("Assets/LuaCode/Hotfix/LuaHotfixMain.bytes"), "return 2");
  EXPECT_EQ(archive->LoadText("proto.bytes"), std::string("\x0a\x00", 2));
}

TEST_F(CommandsTest, BadCommandLinesSayWhatIsWrong) {
  Write("pkg/assets/version.txt", "1 1");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {"no command", {}, 2, "usage:"},
      {"unknown command", {"fly"}, 2, "unknown command 'fly'"},
      {"run without folders", {"run"}, 2, "--package and --data are both required"},
      {"run unknown option", {"run", "--fast"}, 2, "unknown option '--fast'"},
      {"run missing package", {"run", "--package", "/nonexistent/pkg", "--data", "d"}, 2,
       "package folder not found"},
      {"run bad frames", {"run", "--frames", "many"}, 2, "bad value for --frames"},
      {"pack one argument", {"pack", "src"}, 2, "usage: emberhost pack"},
      {"pack missing folder", {"pack", "/nonexistent/src", "out.assetpk"}, 1, "not a folder"},
      {"script missing file", {"script", "/nonexistent.lua"}, 2, "no such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Emberhost(c.args, dir_);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_THAT(r.out, ::testing::HasSubstr(c.says));
  }
}

TEST_F(CommandsTest, ScriptStatusFollowsTheChunk) {
  struct Case {
    const char* name;
    std::string code;
    int status;
    const char* says;
  } cases[] = {
      {"returns nothing", "print('hi')", 0, "hi"},
      {"returns an integer", "return 7", 7, ""},
      {"returns false", "return false", 1, ""},
      {"raises", "local function f() error('bad thing') end f()", 1, "bad thing"},
      {"traceback on error", "error('x')", 1, "stack traceback:"},
      {"syntax error", "x = = 1", 1, "unexpected symbol"},
      {"args and arg", "local a, b = ... print(a .. b .. #arg)", 0, "xy2"},
      {"waits across frames",
       "local f = Time.frameCount coroutine.yield(nil) coroutine.yield(WaitForSeconds(0.05)) "
       "print('frames ' .. tostring(Time.frameCount - f >= 2))",
       0, "frames true"},
      {"host error caught by pcall",
       "local p = Application.persistentDataPath .. '/f' CoreHelper.WriteStringToFile(p, 'x') "
       "local ok, e = pcall(CoreHelper.CopyFile, p, p) print(ok, e ~= nil)",
       0, "false\ttrue"},
      {"quit ends it", "Application.Quit() coroutine.yield(WaitForSeconds(60))", 0, ""},
      {"failing wait predicate", "coroutine.yield(WaitUntil(function() error('predicate failed') end)) print('never')",
       1, "t.lua:1: predicate failed"},
      {"protobuf module built in", "print(type(require('protobuf.c').decode))", 0, "function"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("t.lua", c.code);
    auto r = Emberhost({"script", (dir_ / "t.lua").string(), "x", "y"}, dir_);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_THAT(r.out, ::testing::HasSubstr(c.says));
  }
}

// A package whose scripts run until told otherwise, for the run command.
class RunTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    Write("src/Hotfix/LuaHotfixMain.lua", "hotfix:Complete(nil)");
    Write("src/LuaMain.lua", R"(
      local frames = 0
      MainValue = {
        Update = function(self, dt)
          frames = frames + 1
          if frames == 3 then CoreHelper.Log("main script running") end
        end,
        OnApplicationQuit = function(self) CoreHelper.Log("quit reached the script") end,
        UnInit = function(self) CoreHelper.Log("UnInit reached the script") end,
      })");
    Write("pkg/assets/version.txt", "1 1");
    ASSERT_EQ(Emberhost({"pack", (dir_ / "src").string(),
                         (dir_ / "pkg/assets/luacode.assetpk").string()})
                  .status,
              0);
  }
  // Starts `emberhost run` with its output going to a file; answers the child's pid.
  pid_t Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {EMBERHOST_BIN, "run", "--package", (dir_ / "pkg").string(),
                                     "--data", (dir_ / "data").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir_ / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, EMBERHOST_BIN, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  bool WaitForOutput(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (ReadAll(dir_ / "out.txt").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  static int Wait(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
};

TEST_F(RunTest, SignalsSendTheQuitNotificationThenExitCleanly) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    pid_t pid = Start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForOutput("main script running")) << ReadAll(dir_ / "out.txt");
    kill(pid, sig);
    EXPECT_EQ(Wait(pid), 0);
    const std::string out = ReadAll(dir_ / "out.txt");
    const auto quit = out.find(" OnApplicationQuit()");
    ASSERT_NE(quit, std::string::npos) << out;
    EXPECT_LT(quit, out.find("quit reached the script"));
    EXPECT_LT(out.find("quit reached the script"), out.find("UnInit reached the script"));
    // The log file in the data folder has the same lines.
    EXPECT_NE(ReadAll(dir_ / "data" / "emberhost.log").find("Create App"), std::string::npos);
  }
}

TEST_F(RunTest, FrameLimitEndsTheRun) {
  pid_t pid = Start({"--frames", "30"});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Wait(pid), 0);
  const std::string out = ReadAll(dir_ / "out.txt");
  EXPECT_NE(out.find("main script running"), std::string::npos) << out;
  EXPECT_NE(out.find("quit reached the script"), std::string::npos);
}

}  // namespace
