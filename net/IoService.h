// The process's I/O service: a small pool of I/O threads running one Asio context, and
// asynchronous host-name resolution.
//
// The threads start on first use and are stopped and joined at process exit (or by
// Shutdown). Asio stays out of this header; the .cpp files under net/ that need the
// context include asio themselves and call context().
//
// Thread: any.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace asio {
class io_context;
}

namespace eh::net {

// Outcome of one name lookup: every address in the resolver's order, as text.
struct ResolveResult {
  std::error_code error;
  std::vector<std::string> addresses;
};

// A blocking name lookup; the service runs it on an I/O thread. Tests replace the system
// resolver with one of these to get a chosen list of addresses.
using Resolver = std::function<ResolveResult(const std::string& host)>;

class IoService {
 public:
  // The process-wide service; the first call starts the I/O threads.
  static IoService& Instance();

  asio::io_context& Context();
  int ThreadCount() const;

  // Resolves host (all address families, no filtering) and calls done on an I/O thread,
  // never on the calling thread.
  void ResolveAsync(const std::string& host, std::function<void(ResolveResult)> done);

  // Replaces the system resolver; an empty function restores it.
  void SetResolver(Resolver resolver);

  // Stops the context and joins the threads, for good: pending handlers are dropped
  // unrun and later work is never run. Called at process exit; not from an I/O thread.
  static void Shutdown();

  ~IoService();
  IoService(const IoService&) = delete;
  IoService& operator=(const IoService&) = delete;

 private:
  IoService();
  void StartThreads();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace eh::net
