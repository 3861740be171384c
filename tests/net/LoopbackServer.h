// A small TCP server on a loopback address for the network tests: accepts any number of
// connections, records what each sends, and writes to the newest one on request.
// Runs its own I/O thread; every wait is bounded.
//
// Thread: any test thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace eh::net::testing {

using namespace std::chrono_literals;

class LoopbackServer {
 public:
  // address: "127.0.0.1" or "::1"; the port is chosen by the system.
  explicit LoopbackServer(const std::string& address = "127.0.0.1");
  ~LoopbackServer();

  uint16_t port() const;
  int accepted() const;
  bool WaitAccepted(int count = 1, std::chrono::milliseconds timeout = 5s);

  // Writes bytes to the newest connection, after everything sent before; with chunks,
  // as one write per chunk size (the rest of the bytes in a last write).
  void Send(std::string bytes, std::vector<size_t> chunks = {});
  // Closes the newest connection from the server side.
  void CloseNewest();
  // Everything the newest connection has sent so far.
  std::string Received() const;
  bool WaitReceived(size_t bytes, std::chrono::milliseconds timeout = 5s);
  // The newest connection was closed by the client.
  bool WaitPeerClosed(std::chrono::milliseconds timeout = 5s);

  // True when the host can bind this address (IPv6 may be switched off).
  static bool Available(const std::string& address);
  // A port on 127.0.0.1 that nothing listens on (bound once, then released).
  static uint16_t RefusingPort();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "\0\0\0\3abc" for "abc": the 4-byte big-endian length, then the payload.
std::string Frame(const std::string& payload);

// The resident set size of this process, in bytes.
size_t ResidentBytes();

}  // namespace eh::net::testing
