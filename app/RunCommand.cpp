#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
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
// compile is reported with its file and line and the running scripts stay; otherwise the
// chain starts again from the hotfix stage.
class SourceReload {
 public:
  explicit SourceReload(const std::filesystem::path& root) : watcher_(root) {}

  // Once a frame, on the frame loop.
  void OnFrame() {
    const auto now = std::chrono::steady_clock::now();
    for (auto& p : watcher_.Poll()) {
      if (!Relevant(p)) continue;
      if (std::find(pending_.begin(), pending_.end(), p) == pending_.end()) pending_.push_back(p);
      lastChange_ = now;
    }
    if (pending_.empty() || now - lastChange_ < kQuiet) return;
    bool compiles = true;
    for (const auto& p : pending_) {
      engine::Log::Info("Script file changed: " + p.string());
      if (p.extension() != ".lua") continue;
      auto bytes = util::CoreHelper::TryReadFile(p.string());
      if (!bytes) continue;  // removed: a require of it fails on its own
      if (auto e = script::SyntaxError(script::LuaMainBase::FixBOM(*bytes), p.string())) {
        engine::Log::Error(*e);
        compiles = false;
      }
    }
    pending_.clear();
    if (!compiles) {
      engine::Log::Warning("The running scripts stay until the file is fixed");
      return;
    }
    boot::Main::RestartFromHotfixStage();
  }

 private:
  static bool Relevant(const std::filesystem::path& p) {
    return p.extension() == ".lua" || p.filename() == "proto.bytes";
  }
  static constexpr auto kQuiet = std::chrono::milliseconds(100);

  SourceWatcher watcher_;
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

}  // namespace

int RunCommand(const std::vector<std::string>& args) {
  std::optional<std::filesystem::path> package, data, scripts, caFile, device;
  std::optional<long> frames;
  std::optional<double> seconds;
  bool editor = false, watch = false, strict = false;
  bool windowed = false;
  std::optional<std::filesystem::path> snapshot, inputEvents;
  long snapshotFrame = 1;
  std::optional<std::pair<int, int>> screen;
  std::optional<float> dpi;
  std::optional<double> fixedStep;
  std::optional<DebugAddress> debugAddress;
  bool debugWait = false;
  std::optional<std::filesystem::path> profileFile;
  int profileRate = script::ScriptProfiler::kDefaultRate;
  bool profileRateGiven = false;
  // Both want the script hook to themselves, and the debugger's pauses would show in the
  // profile as time spent.
  if (std::find(args.begin(), args.end(), "--debug") != args.end() &&
      std::find(args.begin(), args.end(), "--profile") != args.end()) {
    std::fputs("emberhost run: --debug and --profile cannot be used together\n", stderr);
    return 2;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "emberhost run: %s needs a value\n", a.c_str());
        return std::nullopt;
      }
      return args[++i];
    };
    if (!FindOption(RunSpec(), a)) {
      std::fprintf(stderr, "emberhost run: unknown option '%s'\n", a.c_str());
      PrintUsage(RunSpec(), stderr);
      return 2;
    }
    try {
      if (a == "--package" || a == "--data" || a == "--scripts" || a == "--device") {
        auto v = value();
        if (!v) return 2;
        (a == "--package"  ? package
         : a == "--data"   ? data
         : a == "--device" ? device
                           : scripts) = *v;
      } else if (a == "--frames") {
        auto v = value();
        if (!v) return 2;
        frames = std::stol(*v);
        if (*frames < 0) throw std::invalid_argument("negative");
      } else if (a == "--seconds") {
        auto v = value();
        if (!v) return 2;
        seconds = std::stod(*v);
        if (*seconds < 0) throw std::invalid_argument("negative");
      } else if (a == "--screen") {
        auto v = value();
        if (!v) return 2;
        // WxH, optionally @DPI: "1080x1920" or "1080x1920@420".
        int w = 0, h = 0, used = 0;
        float d = 0;
        if (std::sscanf(v->c_str(), "%dx%d%n", &w, &h, &used) != 2 || w <= 0 || h <= 0 ||
            w > 16384 || h > 16384)
          throw std::invalid_argument("screen");
        if (static_cast<size_t>(used) != v->size()) {
          int more = 0;
          if (std::sscanf(v->c_str() + used, "@%f%n", &d, &more) != 1 ||
              static_cast<size_t>(used + more) != v->size() || !(d > 0))
            throw std::invalid_argument("dpi");
          dpi = d;
        }
        screen = std::make_pair(w, h);
      } else if (a == "--input") {
        auto v = value();
        if (!v) return 2;
        inputEvents = *v;
      } else if (a == "--fixed-step") {
        auto v = value();
        if (!v) return 2;
        fixedStep = std::stod(*v);
        if (!(*fixedStep >= 0)) throw std::invalid_argument("negative");
      } else if (a == "--profile") {
        auto v = value();
        if (!v) return 2;
        profileFile = *v;
      } else if (a == "--profile-rate") {
        auto v = value();
        if (!v) return 2;
        size_t used = 0;
        profileRate = std::stoi(*v, &used);
        if (used != v->size() || profileRate < 1 || profileRate > script::ScriptProfiler::kMaxRate)
          throw std::invalid_argument("rate");
        profileRateGiven = true;
      } else if (a == "--editor") {
        editor = true;
      } else if (a == "--ca-file") {
        auto v = value();
        if (!v) return 2;
        caFile = *v;
      } else if (a == "--window") {
        windowed = true;
      } else if (a == "--snapshot") {
        auto v = value();
        if (!v) return 2;
        snapshot = *v;
      } else if (a == "--snapshot-frame") {
        auto v = value();
        if (!v) return 2;
        snapshotFrame = std::stol(*v);
        if (snapshotFrame < 1) throw std::invalid_argument("not positive");
      } else if (a == "--debug") {
        auto v = value();
        if (!v) return 2;
        debugAddress = ParseDebugAddress(*v);
        if (!debugAddress) throw std::invalid_argument("address");
      } else if (a == "--debug-wait") {
        debugWait = true;
      } else if (a == "--watch") {
        watch = true;
      } else if (a == "--strict") {
        strict = true;
      }
    } catch (const std::exception&) {
      std::fprintf(stderr, "emberhost run: bad value for %s\n", a.c_str());
      return 2;
    }
  }
  if ((!package && !scripts) || !data) {
    std::fputs("emberhost run: --package (or --scripts) and --data are required\n", stderr);
    PrintUsage(RunSpec(), stderr);
    return 2;
  }
  if (debugWait && !debugAddress) {
    std::fputs("emberhost run: --debug-wait needs --debug\n", stderr);
    return 2;
  }
  if (profileRateGiven && !profileFile) {
    std::fputs("emberhost run: --profile-rate needs --profile\n", stderr);
    return 2;
  }
  if (watch && !scripts) {
    std::fputs("emberhost run: --watch needs --scripts\n", stderr);
    return 2;
  }
  if (scripts && !std::filesystem::is_directory(*scripts)) {
    std::fprintf(stderr, "emberhost run: scripts folder not found: %s\n", scripts->c_str());
    return 2;
  }
  if (package && !std::filesystem::is_directory(*package)) {
    std::fprintf(stderr, "emberhost run: package folder not found: %s\n", package->c_str());
    return 2;
  }
  // From a source folder the archive is not needed, so neither is the assets folder.
  if (package && !scripts && !std::filesystem::is_directory(*package / "assets")) {
    std::fprintf(stderr, "emberhost run: the package has no assets folder: %s\n",
                 (*package / "assets").c_str());
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(*data, ec);
  if (!std::filesystem::is_directory(*data)) {
    std::fprintf(stderr, "emberhost run: cannot use data folder %s: %s\n", data->c_str(),
                 ec.message().c_str());
    return 2;
  }
  // Without a package the source folder stands in for it (its assets and resources
  // folders may well be missing: no version check then, and no resources).
  const std::filesystem::path packageDir = std::filesystem::absolute(package ? *package : *scripts);

  engine::EngineConfig cfg;
  cfg.persistentDataDir = std::filesystem::absolute(*data);
  cfg.packagedAssetsDir = packageDir / "assets";
  cfg.resourcesDir = packageDir / "resources";
  cfg.appDataDir = packageDir;
  if (scripts) cfg.scriptSourceDir = std::filesystem::absolute(*scripts);
  cfg.isEditor = editor;
  if (screen) {
    cfg.screenWidth = screen->first;
    cfg.screenHeight = screen->second;
  }
  if (dpi) cfg.screenDpi = *dpi;
  if (fixedStep) cfg.fixedStep = *fixedStep;
  platform::DesktopProfile profile;
  try {
    // The data folder is the device: its identifier stays with it from run to run.
    profile.deviceId = platform::DeviceIdFromFile(*data / "device-id");
    cfg.platformServices = StartPhone(device, true, profile);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "emberhost run: %s\n", e.what());
    return 2;
  }

  std::optional<SourceReload> reload;
  if (watch) {
    try {
      reload.emplace(*scripts);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "emberhost run: %s\n", e.what());
      return 2;
    }
  }

  auto console = std::make_shared<engine::ConsoleSink>(true);
  auto file = std::make_shared<engine::FileSink>(
      *data / "emberhost.log", engine::FileSink::Rotation{}, engine::FileSink::Stamp::LocalTime);
  if (file->IsOpen()) {
    // The file gathers the lines of many runs: each begins with what it ran.
    file->Write(engine::LogLevel::Info, RunHeader(cfg, package, scripts));
    engine::Log::AddSink(file);
  }
  engine::Log::AddSink(console);

  RegisterBindings();
  std::optional<script::ScriptProfiler> profiler;
  if (profileFile) {
    try {
      const std::filesystem::path sourceDir = cfg.scriptSourceDir;
      profiler.emplace(script::ScriptProfiler::Options{
          *profileFile, profileRate,
          [sourceDir](std::string_view src) { return ProfileSourcePath(sourceDir, src); }});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "emberhost run: --profile: %s\n", e.what());
      engine::Log::RemoveSink(console);
      engine::Log::RemoveSink(file);
      return 2;
    }
  }
  int status = 0;
  const uint64_t errorsBefore = engine::UncaughtErrorCount();
  auto failedStrictly = [&] { return strict && engine::UncaughtErrorCount() > errorsBefore; };
  {
    engine::Engine engine(cfg);
    engine.SetBackKeyTaker(PhoneBackKeyTaker());
    if (caFile) {
      try {
        engine.Service<engine::WebRequests>().TrustExtraCa(*caFile);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "emberhost run: --ca-file: %s\n", e.what());
        status = 2;
      }
    }
    auto& ui = engine.Service<engine::ui::UiSystem>();
    std::unique_ptr<platform::DesktopWindow> window;
    if (windowed) {
      try {
        const glm::vec2 size = ui.ScreenSize();
        window = std::make_unique<platform::DesktopWindow>("emberhost", static_cast<int>(size.x),
                                                           static_cast<int>(size.y));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "emberhost run: %s\n", e.what());
        status = 2;
      }
    }
    InstallQuitSignals();
    KeyReader keys(engine);
    std::unique_ptr<DebugServer> debug;
    if (debugAddress && status == 0) {
      try {
        std::vector<std::string> folders;
        if (scripts) folders.push_back(cfg.scriptSourceDir.string());
        debug = std::make_unique<DebugServer>(*debugAddress, ChunkSourceMap(std::move(folders)));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "emberhost run: %s\n", e.what());
        status = 2;
      }
    }
    if (debug) debug->SetQuitCheck([] { return QuitSignalCount() > 0; });
    if (debug && debugWait) {
      engine::Log::Info("Waiting for a debugger client (--debug-wait)");
      debug->WaitForConfiguration([] { return QuitSignalCount() > 0; });
    }
    if (inputEvents && status == 0) {
      try {
        engine.Service<engine::Input>().LoadEventFile(*inputEvents);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "emberhost run: %s\n", e.what());
        status = 2;
      }
    }
    if (status == 0) RegisterAndLoadBootScene(engine);
    const auto start = std::chrono::steady_clock::now();
    int64_t frameCount = 0;
    bool paused = false;
    engine::ui::PixelImage image;
    // Runs before every frame; true ends the run.
    auto beforeFrame = [&] {
      if (status != 0) return true;
      if (QuitSignalCount() > 0) return true;
      if (debug) debug->Poll();
      AdvancePhone(engine.Time());
      if (failedStrictly()) {
        engine::Log::Error("Ending the run after the first script error (--strict)");
        return true;
      }
      if (const bool want = g_wantPaused != 0; want != paused) {
        paused = want;
        engine.SendApplicationPause(paused);
      }
      if (reload) reload->OnFrame();
      if (window) {
        if (!window->PumpEvents(ui, engine.Service<engine::Input>())) return true;
        engine::ui::UiRenderer::Render(engine, image);
        window->Present(image);
      }
      if (snapshot && frameCount == snapshotFrame) {
        if (!window) engine::ui::UiRenderer::Render(engine, image);
        try {
          engine::ui::WritePng(snapshot->string(), image);
          engine::Log::Info("snapshot of frame " + std::to_string(frameCount) + " written to " +
                            snapshot->string());
        } catch (const std::exception& e) {
          std::fprintf(stderr, "emberhost run: %s\n", e.what());
          status = 1;
          return true;
        }
        if (!window && !frames && !seconds) return true;
      }
      if (frames && frameCount >= *frames) return true;
      if (seconds &&
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >=
              *seconds)
        return true;
      ++frameCount;
      return false;
    };
    if (snapshot && !window) {
      // Frames of a fixed length, paced in real time (web requests and the like still
      // complete between frames): the frame clock of frame N is the same on every run.
      const double dt = 1.0 / std::max(1, engine.TargetFrameRate());
      auto next = std::chrono::steady_clock::now();
      while (!engine.QuitRequested() && !beforeFrame()) {
        engine.Step(dt);
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(dt));
        engine.WaitForNextFrame(next);
      }
    } else {
      engine.RunRealtime(beforeFrame);
    }
    // An interrupt that found no script running must not cut the quit notification short.
    script::DisarmInterrupt();
    engine.SendApplicationQuit();
    // A script's os.exit ended the run: its status is the process's.
    if (auto exit = engine.ExitStatus(); exit && status == 0) status = *exit;
  }
  // Errors on the quit path (and in UnInit, as the engine goes) fail a strict run too.
  if (failedStrictly() && status == 0) status = 1;
  if (profiler) {
    const int64_t samples = profiler->Samples();
    if (profiler->Finish()) {
      engine::Log::Info("Profile written to " + profileFile->string() + " (" +
                        std::to_string(samples) + " samples)");
    } else {
      engine::Log::Error("Writing the profile " + profileFile->string() + " failed");
      if (status == 0) status = 1;
    }
  }
  engine::Log::RemoveSink(console);
  engine::Log::RemoveSink(file);
  return status;
}

}  // namespace eh::app
