#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/Boot.h"
#include "app/Commands.h"
#include "app/Phone.h"
#include "boot/BootBinding.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "script/lua/Interrupt.h"

namespace eh::app {
namespace {

// Shared with the signal handler: lock-free atomics and values written before the
// handler is installed.
std::atomic<int> g_quitSignals{0};
std::atomic<int> g_wantPaused{0};  // 1: the scripts should be told they are paused
pthread_t g_loopThread;
// The terminal's mode before the key reader changed it, for an exit from the handler.
termios g_savedTerminal{};
std::atomic<bool> g_terminalChanged{false};

// SIGINT/SIGTERM: the first one interrupts the script code that is running (a script
// that loops would otherwise keep the frame loop from ever seeing the request) and asks
// for the quit path; a second one ends the process at once. SIGUSR1/SIGUSR2: pause and
// resume. Only async-signal-safe calls below.
extern "C" void OnSignal(int sig) {
  const int savedErrno = errno;
  if (sig == SIGUSR1) {
    g_wantPaused = 1;
  } else if (sig == SIGUSR2) {
    g_wantPaused = 0;
  } else if (!pthread_equal(pthread_self(), g_loopThread)) {
    // The script hook may be set only from the frame loop's own thread.
    pthread_kill(g_loopThread, sig);
  } else if (g_quitSignals.fetch_add(1) == 0) {
    script::InterruptScripts();
  } else {
    if (g_terminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    std::signal(sig, SIG_DFL);
    std::raise(sig);  // delivered, with the default action, when this handler returns
  }
  errno = savedErrno;
}

void InstallSignalHandlers() {
  g_loopThread = pthread_self();
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&sa.sa_mask, sig);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaction(sig, &sa, nullptr);
}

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

void RunUsage() {
  std::fputs(
      "usage: emberhost run --package DIR --data DIR [--device PROFILE.json] [--frames N] [--seconds S] [--editor]\n",
      stderr);
}

}  // namespace

int RunCommand(const std::vector<std::string>& args) {
  std::optional<std::filesystem::path> package, data, device;
  std::optional<long> frames;
  std::optional<double> seconds;
  bool editor = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "emberhost run: %s needs a value\n", a.c_str());
        return std::nullopt;
      }
      return args[++i];
    };
    try {
      if (a == "--package") {
        auto v = value();
        if (!v) return 2;
        package = *v;
      } else if (a == "--data") {
        auto v = value();
        if (!v) return 2;
        data = *v;
      } else if (a == "--device") {
        auto v = value();
        if (!v) return 2;
        device = *v;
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
      } else if (a == "--editor") {
        editor = true;
      } else {
        std::fprintf(stderr, "emberhost run: unknown option '%s'\n", a.c_str());
        RunUsage();
        return 2;
      }
    } catch (const std::exception&) {
      std::fprintf(stderr, "emberhost run: bad value for %s\n", a.c_str());
      return 2;
    }
  }
  if (!package || !data) {
    std::fputs("emberhost run: --package and --data are both required\n", stderr);
    RunUsage();
    return 2;
  }
  if (!std::filesystem::is_directory(*package)) {
    std::fprintf(stderr, "emberhost run: package folder not found: %s\n", package->c_str());
    return 2;
  }
  if (!std::filesystem::is_directory(*package / "assets")) {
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

  auto console = std::make_shared<engine::ConsoleSink>(true);
  auto file = std::make_shared<engine::FileSink>(*data / "emberhost.log");
  engine::Log::AddSink(console);
  if (file->ok()) engine::Log::AddSink(file);

  engine::EngineConfig cfg;
  cfg.persistentDataPath = std::filesystem::absolute(*data);
  cfg.assetsPath = std::filesystem::absolute(*package / "assets");
  cfg.resourcesPath = std::filesystem::absolute(*package / "resources");
  cfg.dataPath = std::filesystem::absolute(*package);
  cfg.isEditor = editor;
  try {
    cfg.platformServices = StartPhone(device, true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "emberhost run: %s\n", e.what());
    engine::Log::RemoveSink(console);
    engine::Log::RemoveSink(file);
    return 2;
  }
  boot::RegisterHostBindings();
  int status = 0;
  {
    engine::Engine engine(cfg);
    InstallSignalHandlers();
    KeyReader keys(engine);
    RegisterAndLoadBootScene(engine);
    const auto start = std::chrono::steady_clock::now();
    int64_t frameCount = 0;
    bool paused = false;
    engine.RunRealtime([&] {
      if (g_quitSignals > 0) return true;
      AdvancePhone(engine.time());
      if (const bool want = g_wantPaused != 0; want != paused) {
        paused = want;
        engine.SendApplicationPause(paused);
      }
      if (frames && frameCount >= *frames) return true;
      if (seconds && std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                             .count() >= *seconds)
        return true;
      ++frameCount;
      return false;
    });
    // An interrupt that found no script running must not cut the quit notification short.
    script::DisarmInterrupt();
    engine.SendApplicationQuit();
  }
  engine::Log::RemoveSink(console);
  engine::Log::RemoveSink(file);
  return status;
}

}  // namespace eh::app
