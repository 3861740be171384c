/*
 * Runs a TCP server on a port the system picks and lets a test drive its newest connection: send
 * bytes in chosen pieces, close it, and wait for what the client does. One thread runs the
 * io_context and handles the accepted sockets; sends and closes asked for by the test are posted
 * to it. The accepted peers and the bytes they sent are shared under one mutex, and a condition
 * variable wakes waiting calls when they change. Further helpers probe addresses, build
 * length-prefixed frames and measure memory.
 */
#include "tests/net/LoopbackServer.h"

#include <unistd.h>
#include <asio.hpp>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

namespace eh::net::testing {

using asio::ip::tcp;

namespace {
// One accepted connection. It is held by shared_ptr because asynchronous operations work directly
// on buf and on the front of out, which must stay in place until their handlers run.
struct Peer {
  explicit Peer(asio::io_context& ctx) : socket(ctx) {}
  tcp::socket socket;
  std::string received;  // under Impl::mu
  bool closedByClient = false;
  std::deque<std::string> out;    // server thread only
  bool writing = false;           // server thread only
  bool closeWhenDrained = false;  // server thread only: close once `out` has been written
  char buf[65536];
};
}  // namespace

struct LoopbackServer::Impl {
  // Declared first and so destroyed last: the acceptor and the peers' sockets need a living
  // context when they are destroyed.
  asio::io_context ctx;
  tcp::acceptor acceptor{ctx};
  uint16_t port = 0;
  std::thread thread;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<Peer>> peers;  // under mu

  // Returns a shared copy, so the peer stays valid after the lock is released. Null when no client
  // has been accepted yet.
  std::shared_ptr<Peer> Newest() const {
    std::lock_guard lk(mu);
    return peers.empty() ? nullptr : peers.back();
  }

  void Accept() {
    auto p = std::make_shared<Peer>(ctx);
    acceptor.async_accept(p->socket, [this, p](const asio::error_code& ec) {
      if (ec) return;
      // Turns off Nagle's algorithm, so small chunks are sent at once and not held back to be
      // merged with later ones.
      p->socket.set_option(tcp::no_delay(true));
      {
        std::lock_guard lk(mu);
        // A peer joins the list only once its accept has completed, so the one waiting for the
        // next client is not counted or returned as the newest.
        peers.push_back(p);
      }
      cv.notify_all();
      Read(p);
      Accept();
    });
  }

  void Read(const std::shared_ptr<Peer>& p) {
    p->socket.async_read_some(asio::buffer(p->buf),
                              [this, p](const asio::error_code& ec, size_t n) {
                                {
                                  std::lock_guard lk(mu);
                                  p->received.append(p->buf, n);
                                  // An error, such as the end of the stream, sets the flag and
                                  // ends the read loop, as no further read is started.
                                  if (ec) p->closedByClient = true;
                                }
                                cv.notify_all();
                                if (!ec) Read(p);
                              });
  }

  // Every handler holds its peer by shared_ptr and nothing holds a handler, so a peer
  // is released once the server stops and its pending handlers are destroyed.
  void Write(const std::shared_ptr<Peer>& p) {
    // Only one write runs at a time; its handler calls Write again for the next entry. Overlapping
    // async_write calls on one socket could mix their bytes.
    if (p->writing) return;
    if (p->out.empty()) {
      if (p->closeWhenDrained) {
        asio::error_code ec;
        p->socket.shutdown(tcp::socket::shutdown_both, ec);
        p->socket.close(ec);
        p->closeWhenDrained = false;
      }
      return;
    }
    p->writing = true;
    // The buffer points into the front string, which is popped only in the handler. Appending to a
    // deque does not move its elements, so Send may queue more meanwhile.
    asio::async_write(p->socket, asio::buffer(p->out.front()),
                      [this, p](const asio::error_code& ec, size_t) {
                        p->writing = false;
                        p->out.pop_front();
                        if (ec) p->out.clear();
                        Write(p);
                      });
  }

  template <class Pred>
  bool WaitAtMost(std::chrono::milliseconds timeout, Pred pred) const {
    // pred runs with mu held, so it must read peers directly; calling Newest there would lock mu a
    // second time. The result is pred's value, also at the timeout.
    std::unique_lock lk(mu);
    return const_cast<std::condition_variable&>(cv).wait_for(lk, timeout, pred);
  }
};

LoopbackServer::LoopbackServer(const std::string& address) : impl_(std::make_unique<Impl>()) {
  tcp::endpoint ep(asio::ip::make_address(address), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // The first accept must be pending before the thread starts, because run returns at once when it
  // has no work.
  impl_->Accept();
  impl_->thread = std::thread([this] { impl_->ctx.run(); });
}

LoopbackServer::~LoopbackServer() {
  // Posted so that the sockets are closed on the thread that uses them. The join then makes sure
  // no handler is running when impl_ is destroyed.
  asio::post(impl_->ctx, [this] {
    asio::error_code ec;
    impl_->acceptor.close(ec);
    {
      std::lock_guard lk(impl_->mu);
      for (auto& p : impl_->peers) p->socket.close(ec);
    }
    impl_->ctx.stop();
  });
  impl_->thread.join();
}

uint16_t LoopbackServer::port() const {
  return impl_->port;
}

int LoopbackServer::accepted() const {
  std::lock_guard lk(impl_->mu);
  return static_cast<int>(impl_->peers.size());
}

bool LoopbackServer::WaitAccepted(int count, std::chrono::milliseconds timeout) {
  return impl_->WaitAtMost(timeout, [&] { return static_cast<int>(impl_->peers.size()) >= count; });
}

void LoopbackServer::Send(std::string bytes, std::vector<size_t> chunks) {
  auto p = impl_->Newest();
  if (!p) return;
  asio::post(impl_->ctx, [this, p, bytes = std::move(bytes), chunks = std::move(chunks)] {
    size_t at = 0;
    for (size_t c : chunks) {
      if (at >= bytes.size()) break;
      size_t n = std::min(c, bytes.size() - at);
      p->out.push_back(bytes.substr(at, n));
      at += n;
    }
    // What the chunks leave over goes out as one last piece: 10 bytes with chunks 2 and 3 are
    // queued as 2, 3 and 5. Chunks past the end are ignored, and empty input queues one empty
    // write.
    if (at < bytes.size() || bytes.empty()) p->out.push_back(bytes.substr(at));
    impl_->Write(p);
  });
}

void LoopbackServer::CloseNewest() {
  auto p = impl_->Newest();
  if (!p) return;
  // After the writes queued so far: Write closes the socket once they are done.
  asio::post(impl_->ctx, [this, p] {
    p->closeWhenDrained = true;
    impl_->Write(p);
  });
}

std::string LoopbackServer::Received() const {
  std::lock_guard lk(impl_->mu);
  return impl_->peers.empty() ? std::string() : impl_->peers.back()->received;
}

bool LoopbackServer::WaitReceived(size_t bytes, std::chrono::milliseconds timeout) {
  return impl_->WaitAtMost(timeout, [&] {
    return !impl_->peers.empty() && impl_->peers.back()->received.size() >= bytes;
  });
}

bool LoopbackServer::WaitPeerClosed(std::chrono::milliseconds timeout) {
  return impl_->WaitAtMost(
      timeout, [&] { return !impl_->peers.empty() && impl_->peers.back()->closedByClient; });
}

bool LoopbackServer::Available(const std::string& address) {
  asio::io_context ctx;
  tcp::acceptor a(ctx);
  asio::error_code ec;
  tcp::endpoint ep(asio::ip::make_address(address), 0);
  a.open(ep.protocol(), ec);
  // Opening fails where the address family is missing, binding where this host lacks the address;
  // either gives false. Text that is not an address makes make_address throw.
  if (!ec) a.bind(ep, ec);
  return !ec;
}

uint16_t LoopbackServer::RefusingPort() {
  asio::io_context ctx;
  // This constructor binds and listens, which reserves a free port. It is closed again on return,
  // so connections are refused as long as nothing else takes the port.
  tcp::acceptor a(ctx, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

std::string Frame(const std::string& payload) {
  const auto n = static_cast<uint32_t>(payload.size());
  // Writes the length with its highest byte first: 300 bytes give 0, 0, 1, 44.
  std::string f{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                static_cast<char>(n)};
  return f + payload;
}

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  // The second number in statm is the resident size in pages, hence the multiplication by the page
  // size. If the file cannot be read, the result is 0.
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace eh::net::testing
