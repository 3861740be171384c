// The Debug Adapter Protocol server of `--debug [HOST:]PORT`: one client at a time over
// TCP (JSON messages after "Content-Length" headers, as editors attach), served by the
// script debugger (script/lua/Debugger.h). Requests come in on a thread of the server's
// own and are answered on the frame loop: once a frame, while scripts run long, and
// continuously while a script is stopped (the frame loop then waits, so nothing else runs
// scripts; other threads keep queueing their work). The host log goes to the client as
// output events. A client that goes away without a disconnect is treated as one: the
// breakpoints go and a stopped script goes on.
//
// Thread: constructed, polled and destroyed on the frame loop; the socket thread is its own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace eh::app {

struct DebugAddress {
  std::string host = "127.0.0.1";
  int port = 0;
};
// "PORT" or "HOST:PORT" ("[::1]:PORT" for an IPv6 address); nullopt when malformed.
std::optional<DebugAddress> ParseDebugAddress(const std::string& text);

class DebugServer {
 public:
  // Maps a chunk name ("@Game.Player") to the source path an editor can open.
  using SourceMap = std::function<std::string(const std::string& chunk)>;

  // Listens at once (std::runtime_error when it cannot) and logs where.
  DebugServer(const DebugAddress& address, SourceMap sources);
  ~DebugServer();
  DebugServer(const DebugServer&) = delete;
  DebugServer& operator=(const DebugServer&) = delete;

  int Port() const;
  // Serves the requests that came in.
  void Poll();
  // Serves requests until a client has sent configurationDone; false when stop() ended
  // the wait first.
  bool WaitForConfiguration(const std::function<bool()>& stop);
  // While a script is stopped: once quit() says so, the script goes on (to its end by
  // the quit path) whatever the client does.
  void SetQuitCheck(std::function<bool()> quit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The chunk-to-path map of a run: modules below the given folders (a.b as a.b.lua or
// a/b.lua, as the loose-file loaders find them), a chunk that names a file as that file,
// and otherwise the module's source name relative to the folder it was packed from
// ("Game/Player.lua").
DebugServer::SourceMap FolderSourceMap(std::vector<std::string> folders);

}  // namespace eh::app
