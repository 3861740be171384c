#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "app/Bindings.h"
#include "app/Boot.h"
#include "app/ChunkSourceMap.h"
#include "app/CommandLine.h"
#include "app/Commands.h"
#include "app/DebugServer.h"
#include "app/Phone.h"
#include "app/QuitSignals.h"
#include "app/SourceWatcher.h"
#include "boot/App.h"
#include "boot/Main.h"
#include "boot/MainValue.h"
#include "engine/Engine.h"
#include "engine/Error.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/WebRequest.h"
#include "engine/ui/UiRenderer.h"
#include "engine/ui/UiSystem.h"
#include "platform/desktop/DesktopDeviceInfo.h"
#include "platform/desktop/DesktopPlatform.h"
#include "platform/desktop/DesktopWindow.h"
#include "script/LuaMainBase.h"
#include "script/ScriptProfiler.h"
#include "script/lua/Interrupt.h"
#include "script/lua/ModuleSwap.h"
#include "script/lua/Syntax.h"
#include "util/CoreHelper.h"

namespace eh::app {
namespace {

// Keys on an interactive terminal: Escape is the back key, "p" toggles between the pause
// and the resume notification. The terminal goes back to its old mode when this object
// goes.
class KeyReader {
 public:
  explicit KeyReader(engine::Engine& engine) : engine_(engine) {
    if (!isatty(STDIN_FILENO)) return;
    if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) return;
    termios raw = g_savedTerminal;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    g_terminalChanged = true;
    thread_ = std::thread([this] { Loop(); });
  }
  ~KeyReader() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (g_terminalChanged.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
  }

 private:
  void Loop() {
    while (!stop_) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[64];
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) continue;
      // A lone ESC is the key; ESC followed by more bytes is an arrow-key sequence.
      if (buf[0] == 0x1b) {
        if (n == 1) engine_.PressBackKey();
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == 'p' || buf[i] == 'P') g_wantPaused ^= 1;
        // The user's tap on the open dialog's first or second button.
        if (buf[i] == '1' || buf[i] == '2') PressPhoneDialogButton(buf[i] == '1');
      }
    }
  }
  engine::Engine& engine_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// --watch: reloads the scripts when a file below the source folder changes. Changes are
// gathered until the folder has been quiet for a moment (an editor's save is several
// events, a checkout many), then each changed module is compiled: one that does not
// compile is reported with its file and line and the running scripts stay. Otherwise, in
// swap mode, each changed module is swapped into the running game in place; when one
// cannot be (one log line says which and why), and always in restart mode, the chain
// starts again from the hotfix stage.
class SourceReload {
 public:
  SourceReload(const std::filesystem::path& root, WatchMode mode)
      : watcher_(root), root_(std::filesystem::absolute(root)), mode_(mode) {}

  // Once a frame, on the frame loop.
  void OnFrame() {
    const auto now = std::chrono::steady_clock::now();
    for (auto& p : watcher_.Poll()) {
      if (!Relevant(p)) continue;
      if (std::find(pending_.begin(), pending_.end(), p) == pending_.end()) pending_.push_back(p);
      lastChange_ = now;
    }
    if (pending_.empty() || now - lastChange_ < kQuiet) return;
    std::vector<std::filesystem::path> changed;
    changed.swap(pending_);
    if (!Compiles(changed)) {
      engine::Log::Warning("The running scripts stay until the file is fixed");
      return;
    }
    if (mode_ == WatchMode::kSwap && SwapAll(changed)) return;
    boot::Main::RestartFromHotfixStage();
  }

 private:
  // The module the application host requires first: its chunk made the game's objects.
  static constexpr const char* kMainModule = "LuaMain";

  static bool Relevant(const std::filesystem::path& p) {
    return p.extension() == ".lua" || p.filename() == "proto.bytes";
  }

  static bool Compiles(const std::vector<std::filesystem::path>& changed) {
    bool compiles = true;
    for (const auto& p : changed) {
      engine::Log::Info("Script file changed: " + p.string());
      if (p.extension() != ".lua") continue;
      auto bytes = util::CoreHelper::TryReadFile(p.string());
      if (!bytes) continue;  // removed: a require of it fails on its own
      if (auto e = script::SyntaxError(script::LuaMainBase::FixBOM(*bytes), p.string())) {
        engine::Log::Error(*e);
        compiles = false;
      }
    }
    return compiles;
  }

  // Swaps each changed module into the running main script; false, after one line saying
  // which file could not be swapped and why, when the scripts must restart instead.
  bool SwapAll(const std::vector<std::filesystem::path>& changed) {
    boot::App* app = boot::App::Instance;
    script::LuaEnv* env = app && app->LuaMainEnv() ? app->LuaMainEnv()->Env() : nullptr;
    for (const auto& p : changed) {
      const std::string rel =
          std::filesystem::absolute(p).lexically_relative(root_).generic_string();
      auto fallBack = [&](const std::string& why) {
        engine::Log::Warning("Cannot swap " + rel + " in place: " + why +
                             "; restarting the scripts");
        return false;
      };
      if (!env) return fallBack("the main script is not running");
      if (p.extension() != ".lua") return fallBack("it is not a module");
      auto bytes = util::CoreHelper::TryReadFile(p.string());
      if (!bytes) return fallBack("it was removed");
      const auto r =
          script::SwapModule(*env, rel, script::LuaMainBase::FixBOM(*bytes), kMainModule);
      if (!r.swapped)
        return fallBack((r.module.empty() ? "" : "module " + r.module + ": ") + r.reason);
      engine::Log::Info("Swapped " + rel + " in place (module " + r.module +
                        "): " + std::to_string(r.replaced) + " functions replaced, " +
                        std::to_string(r.added) + " keys added");
    }
    return true;
  }

  static constexpr auto kQuiet = std::chrono::milliseconds(100);

  SourceWatcher watcher_;
  std::filesystem::path root_;
  WatchMode mode_;
  std::vector<std::filesystem::path> pending_;
  std::chrono::steady_clock::time_point lastChange_;
};

// "emberhost <version> run: package ..., data ..., platform ...": what the lines below it
// came from.
std::string RunHeader(const engine::EngineConfig& cfg,
                      const std::optional<std::filesystem::path>& package,
                      const std::optional<std::filesystem::path>& scripts) {
  std::string h = "==== emberhost " + boot::MainValue::Version() + " run: package " +
                  (package ? std::filesystem::absolute(*package).string() : std::string("(none)"));
  if (scripts) h += ", scripts " + cfg.scriptSourceDir.string();
  h += ", data " + cfg.persistentDataDir.string() + ", platform " + cfg.platform;
  if (cfg.isEditor) h += ", editor";
  return h;
}

// The path a profile shows for a chunk's source: with a source folder, the file in it
// (the chunk's name is its path there; a.b is <dir>/a.b.lua, else <dir>/a/b.lua, for a
// chunk named by its module); otherwise the chunk's name.
std::string ProfileSourcePath(const std::filesystem::path& dir, std::string_view source) {
  const bool module = source.starts_with("@");
  std::string name(source.substr(module || source.starts_with("=") ? 1 : 0));
  if (!module || dir.empty()) return name;
  // A module's chunk is named by its file relative to the folder.
  if (std::error_code ec; std::filesystem::is_regular_file(dir / name, ec))
    return (dir / name).string();
  if (name.find('/') != std::string::npos) return name;
  std::string nested = name;
  std::replace(nested.begin(), nested.end(), '.', '/');
  for (const auto& p : {dir / (name + ".lua"), dir / (nested + ".lua")}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec)) return p.string();
  }
  return name;
}

// Checks what the parser cannot: how the options go together and the folders they name.
// Answers the exit status when the command line is bad.
std::optional<int> CheckRunOptions(const RunOptions& o) {
  auto bad = [](const char* message) {
    std::fprintf(stderr, "emberhost run: %s\n", message);
    return 2;
  };
  // Both want the script hook to themselves, and the debugger's pauses would show in the
  // profile as time spent.
  if (o.debug && o.profileFile) return bad("--debug and --profile cannot be used together");
  if (o.debug && !ParseDebugAddress(*o.debug)) return bad("bad value for --debug");
  if (o.profileRate && (*o.profileRate < 1 || *o.profileRate > script::ScriptProfiler::kMaxRate))
    return bad("bad value for --profile-rate");
  if ((!o.package && !o.scripts) || !o.data) {
    bad("--package (or --scripts) and --data are required");
    RunOptions unused;
    PrintUsage(*MakeRunParser(unused), stderr);
    return 2;
  }
  if (o.debugWait && !o.debug) return bad("--debug-wait needs --debug");
  if (o.profileRate && !o.profileFile) return bad("--profile-rate needs --profile");
  if (o.watch != WatchMode::kOff && !o.scripts) return bad("--watch needs --scripts");
  if (o.scripts && !std::filesystem::is_directory(*o.scripts)) {
    std::fprintf(stderr, "emberhost run: scripts folder not found: %s\n", o.scripts->c_str());
    return 2;
  }
  if (o.package && !std::filesystem::is_directory(*o.package)) {
    std::fprintf(stderr, "emberhost run: package folder not found: %s\n", o.package->c_str());
    return 2;
  }
  // From a source folder the archive is not needed, so neither is the assets folder.
  if (o.package && !o.scripts && !std::filesystem::is_directory(*o.package / "assets")) {
    std::fprintf(stderr, "emberhost run: the package has no assets folder: %s\n",
                 (*o.package / "assets").c_str());
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(*o.data, ec);
  if (!std::filesystem::is_directory(*o.data)) {
    std::fprintf(stderr, "emberhost run: cannot use data folder %s: %s\n", o.data->c_str(),
                 ec.message().c_str());
    return 2;
  }
  return std::nullopt;
}

// The engine's configuration from the options; the phone is started here.
engine::EngineConfig MakeEngineConfig(const RunOptions& o) {
  // Without a package the source folder stands in for it (its assets and resources
  // folders may well be missing: no version check then, and no resources).
  const std::filesystem::path packageDir =
      std::filesystem::absolute(o.package ? *o.package : *o.scripts);
  engine::EngineConfig cfg;
  cfg.persistentDataDir = std::filesystem::absolute(*o.data);
  cfg.packagedAssetsDir = packageDir / "assets";
  cfg.resourcesDir = packageDir / "resources";
  cfg.appDataDir = packageDir;
  if (o.scripts) cfg.scriptSourceDir = std::filesystem::absolute(*o.scripts);
  cfg.isEditor = o.editor;
  if (o.screen) {
    // Checked by the parser: WxH, optionally @DPI.
    int w = 0, h = 0, used = 0;
    std::sscanf(o.screen->c_str(), "%dx%d%n", &w, &h, &used);
    cfg.screenWidth = w;
    cfg.screenHeight = h;
    if (float d = 0; std::sscanf(o.screen->c_str() + used, "@%f", &d) == 1) cfg.screenDpi = d;
  }
  if (o.fixedStep) cfg.fixedStep = *o.fixedStep;
  platform::DesktopProfile profile;
  // The data folder is the device: its identifier stays with it from run to run.
  profile.deviceId = platform::DeviceIdFromFile(*o.data / "device-id");
  cfg.platformServices = StartPhone(o.device, true, profile);
  return cfg;
}

// The log's sinks for a run: the console, and the data folder's log file.
class RunLog {
 public:
  RunLog(const RunOptions& o, const engine::EngineConfig& cfg)
      : console_(std::make_shared<engine::ConsoleSink>(true)),
        file_(std::make_shared<engine::FileSink>(*o.data / "emberhost.log",
                                                 engine::FileSink::Rotation{},
                                                 engine::FileSink::Stamp::LocalTime)) {
    if (file_->IsOpen()) {
      // The file gathers the lines of many runs: each begins with what it ran.
      file_->Write(engine::LogLevel::Info, RunHeader(cfg, o.package, o.scripts));
      engine::Log::AddSink(file_);
    }
    engine::Log::AddSink(console_);
  }
  ~RunLog() {
    engine::Log::RemoveSink(console_);
    engine::Log::RemoveSink(file_);
  }

 private:
  std::shared_ptr<engine::ConsoleSink> console_;
  std::shared_ptr<engine::FileSink> file_;
};

// One run of the engine: what it needs besides the engine, set up before the first frame,
// then the frames until something ends the run.
class RunSession {
 public:
  RunSession(const RunOptions& o, engine::Engine& engine, SourceReload* reload)
      : o_(o), engine_(engine), ui_(engine.Service<engine::ui::UiSystem>()), reload_(reload) {}

  // Everything before the first frame; false (with status 2) when a piece failed.
  bool SetUp(const engine::EngineConfig& cfg) {
    try {
      if (o_.caFile) TrustCa();
      if (o_.windowed) {
        const glm::vec2 size = ui_.ScreenSize();
        window_ = std::make_unique<platform::DesktopWindow>("emberhost", static_cast<int>(size.x),
                                                            static_cast<int>(size.y));
      }
      InstallQuitSignals();
      keys_.emplace(engine_);
      if (o_.debug) StartDebugger(cfg);
      if (o_.inputEvents) engine_.Service<engine::Input>().LoadEventFile(*o_.inputEvents);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "emberhost run: %s\n", e.what());
      status_ = 2;
      return false;
    }
    RegisterAndLoadBootScene(engine_);
    return true;
  }

  // The frames, until the scripts quit, a signal, a limit or a failure ends them; answers
  // the status so far.
  int Frames() {
    start_ = std::chrono::steady_clock::now();
    if (o_.snapshot && !window_) {
      // Frames of a fixed length, paced in real time (web requests and the like still
      // complete between frames): the frame clock of frame N is the same on every run.
      const double dt = 1.0 / std::max(1, engine_.TargetFrameRate());
      auto next = std::chrono::steady_clock::now();
      while (!engine_.QuitRequested() && !BeforeFrame()) {
        engine_.Step(dt);
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(dt));
        engine_.WaitForNextFrame(next);
      }
    } else {
      engine_.RunRealtime([this] { return BeforeFrame(); });
    }
    return status_;
  }

  int status() const { return status_; }
  void set_strict_check(std::function<bool()> failed) { failedStrictly_ = std::move(failed); }

 private:
  void TrustCa() {
    try {
      engine_.Service<engine::WebRequests>().TrustExtraCa(*o_.caFile);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("--ca-file: ") + e.what());
    }
  }

  void StartDebugger(const engine::EngineConfig& cfg) {
    std::vector<std::string> folders;
    if (o_.scripts) folders.push_back(cfg.scriptSourceDir.string());
    debug_ = std::make_unique<DebugServer>(*ParseDebugAddress(*o_.debug),
                                           ChunkSourceMap(std::move(folders)));
    debug_->SetQuitCheck([] { return QuitSignalCount() > 0; });
    if (o_.debugWait) {
      engine::Log::Info("Waiting for a debugger client (--debug-wait)");
      debug_->WaitForConfiguration([] { return QuitSignalCount() > 0; });
    }
  }

  // Runs before every frame; true ends the run.
  bool BeforeFrame() {
    if (status_ != 0 || QuitSignalCount() > 0) return true;
    if (debug_) debug_->Poll();
    AdvancePhone(engine_.Time());
    if (failedStrictly_ && failedStrictly_()) {
      engine::Log::Error("Ending the run after the first script error (--strict)");
      return true;
    }
    if (const bool want = g_wantPaused != 0; want != paused_) {
      paused_ = want;
      engine_.SendApplicationPause(paused_);
    }
    if (reload_) reload_->OnFrame();
    if (window_) {
      if (!window_->PumpEvents(ui_, engine_.Service<engine::Input>())) return true;
      engine::ui::UiRenderer::Render(engine_, image_);
      window_->Present(image_);
    }
    if (o_.snapshot && frameCount_ == o_.snapshotFrame && TakeSnapshot()) return true;
    if (o_.frames && frameCount_ >= *o_.frames) return true;
    if (o_.seconds &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() >=
            *o_.seconds)
      return true;
    ++frameCount_;
    return false;
  }

  // Draws the snapshot frame; true ends the run (a failure, or nothing keeps it going).
  bool TakeSnapshot() {
    if (!window_) engine::ui::UiRenderer::Render(engine_, image_);
    try {
      engine::ui::WritePng(o_.snapshot->string(), image_);
      engine::Log::Info("snapshot of frame " + std::to_string(frameCount_) + " written to " +
                        o_.snapshot->string());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "emberhost run: %s\n", e.what());
      status_ = 1;
      return true;
    }
    return !window_ && !o_.frames && !o_.seconds;
  }

  const RunOptions& o_;
  engine::Engine& engine_;
  engine::ui::UiSystem& ui_;
  SourceReload* reload_;
  std::unique_ptr<platform::DesktopWindow> window_;
  std::optional<KeyReader> keys_;
  std::unique_ptr<DebugServer> debug_;
  std::function<bool()> failedStrictly_;
  std::chrono::steady_clock::time_point start_;
  int64_t frameCount_ = 0;
  bool paused_ = false;
  engine::ui::PixelImage image_;
  int status_ = 0;
};

// Writes the profile at the end of the run; false when it could not be written.
bool FinishProfile(script::ScriptProfiler& profiler, const std::filesystem::path& file) {
  const int64_t samples = profiler.Samples();
  if (profiler.Finish()) {
    engine::Log::Info("Profile written to " + file.string() + " (" + std::to_string(samples) +
                      " samples)");
    return true;
  }
  engine::Log::Error("Writing the profile " + file.string() + " failed");
  return false;
}

// The run itself, its options checked.
int Run(const RunOptions& o) {
  engine::EngineConfig cfg;
  std::optional<SourceReload> reload;
  try {
    cfg = MakeEngineConfig(o);
    if (o.watch != WatchMode::kOff) reload.emplace(*o.scripts, o.watch);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "emberhost run: %s\n", e.what());
    return 2;
  }
  RunLog log(o, cfg);
  RegisterBindings();
  std::optional<script::ScriptProfiler> profiler;
  if (o.profileFile) {
    try {
      const std::filesystem::path sourceDir = cfg.scriptSourceDir;
      profiler.emplace(script::ScriptProfiler::Options{
          *o.profileFile, o.profileRate.value_or(script::ScriptProfiler::kDefaultRate),
          [sourceDir](std::string_view src) { return ProfileSourcePath(sourceDir, src); }});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "emberhost run: --profile: %s\n", e.what());
      return 2;
    }
  }
  int status = 0;
  const uint64_t errorsBefore = engine::UncaughtErrorCount();
  auto failedStrictly = [&] { return o.strict && engine::UncaughtErrorCount() > errorsBefore; };
  {
    engine::Engine engine(cfg);
    engine.SetBackKeyTaker(PhoneBackKeyTaker());
    RunSession session(o, engine, reload ? &*reload : nullptr);
    session.set_strict_check(failedStrictly);
    if (session.SetUp(cfg)) session.Frames();
    status = session.status();
    // An interrupt that found no script running must not cut the quit notification short.
    script::DisarmInterrupt();
    engine.SendApplicationQuit();
    // A script's os.exit ended the run: its status is the process's.
    if (auto exit = engine.ExitStatus(); exit && status == 0) status = *exit;
  }
  // Errors on the quit path (and in UnInit, as the engine goes) fail a strict run too.
  if (failedStrictly() && status == 0) status = 1;
  if (profiler && !FinishProfile(*profiler, *o.profileFile) && status == 0) status = 1;
  return status;
}

}  // namespace

int RunCommand(const std::vector<std::string>& args) {
  RunOptions o;
  auto parser = MakeRunParser(o);
  if (auto status = Parse(*parser, args)) return *status;
  if (auto status = CheckRunOptions(o)) return *status;
  return Run(o);
}

}  // namespace eh::app
