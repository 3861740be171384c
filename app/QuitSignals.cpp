#include "app/QuitSignals.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "script/lua/Interrupt.h"

namespace eh::app {

// Shared with the signal handler: lock-free atomics and values written before the
// handler is installed.
std::atomic<int> g_wantPaused{0};
termios g_savedTerminal{};
std::atomic<bool> g_terminalChanged{false};

namespace {

std::atomic<int> g_quitSignals{0};
std::atomic<int> g_firstQuitSignal{0};
pthread_t g_loopThread;

// Only async-signal-safe calls below.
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
    g_firstQuitSignal = sig;
    script::InterruptScripts();
  } else {
    if (g_terminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    std::signal(sig, SIG_DFL);
    std::raise(sig);  // delivered, with the default action, when this handler returns
  }
  errno = savedErrno;
}

}  // namespace

void InstallQuitSignals() {
  g_loopThread = pthread_self();
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&sa.sa_mask, sig);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaction(sig, &sa, nullptr);
}

int QuitSignalCount() {
  return g_quitSignals.load();
}

int FirstQuitSignal() {
  return g_firstQuitSignal.load();
}

}  // namespace eh::app
