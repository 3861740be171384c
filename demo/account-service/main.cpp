// The demo's account service as a program (see AccountService.h).
//
//   demo_account_service --db FILE --cert PEM --key PEM [--host 127.0.0.1] [--port 0]
//                        [--port-file FILE] [--reveal-file FILE]
//
// With --port 0 the system picks a free port; --port-file receives it once the service
// listens. --reveal-file (for the demo's check only) receives every restore code and
// token issued, one a line, in a file only its owner can read. Stops on SIGINT or SIGTERM.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "AccountService.h"

namespace {

int Usage() {
  std::fputs(
      "usage: demo_account_service --db FILE --cert PEM --key PEM [--host H] [--port N]\n"
      "                            [--port-file FILE] [--reveal-file FILE]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  eh::demo::AccountService::Options opt;
  std::string host = "127.0.0.1";
  int port = 0;
  std::optional<std::string> portFile, revealFile;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    if (a == "--db")
      opt.dbPath = argv[++i];
    else if (a == "--cert")
      opt.certFile = argv[++i];
    else if (a == "--key")
      opt.keyFile = argv[++i];
    else if (a == "--host")
      host = argv[++i];
    else if (a == "--port")
      port = std::atoi(argv[++i]);
    else if (a == "--port-file")
      portFile = argv[++i];
    else if (a == "--reveal-file")
      revealFile = argv[++i];
    else
      return Usage();
  }
  if (opt.dbPath.empty() || opt.certFile.empty() || opt.keyFile.empty()) return Usage();

  int revealFd = -1;
  std::mutex revealMu;
  if (revealFile) {
    revealFd = ::open(revealFile->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (revealFd < 0) {
      std::perror(revealFile->c_str());
      return 1;
    }
    opt.reveal = [&](const std::string& secret) {
      std::lock_guard lock(revealMu);
      const std::string line = secret + "\n";
      if (::write(revealFd, line.data(), line.size()) < 0) std::perror("reveal-file");
    };
  }

  // Signals are taken by sigwait below, never by a handler on a server thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  eh::demo::AccountService service(std::move(opt));
  const int bound = service.Start(host, port);
  if (bound < 0) {
    std::fprintf(stderr, "account-service: cannot listen on %s:%d\n", host.c_str(), port);
    return 1;
  }
  std::printf("account-service: listening on https://%s:%d/quintrel/\n", host.c_str(), bound);
  std::fflush(stdout);
  if (portFile) {
    const std::string tmp = *portFile + ".tmp";
    std::ofstream(tmp) << bound << "\n";
    std::rename(tmp.c_str(), portFile->c_str());  // whole or not at all, for the waiting script
  }
  int sig = 0;
  sigwait(&stop, &sig);
  service.Stop();
  if (revealFd >= 0) ::close(revealFd);
  std::printf("account-service: stopped\n");
  return 0;
}
