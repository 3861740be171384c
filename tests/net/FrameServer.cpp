// lua_frame_server COMMAND [ARGS...]: runs COMMAND with a framed echo server listening on
// 127.0.0.1 (and on ::1 when this host has it), then exits with the command's status.
// The addresses and ports go after ARGS: "127.0.0.1 PORT [::1 PORT]".
//
// Each connection is greeted with the frame "hello". Every frame received is answered:
//   "bye"   the server closes the connection
//   "pair"  the frames "first" and "second" in one write
//   other   "echo:" followed by the payload
// Frames are a 4-byte big-endian payload length, then the payload.
//
// Threads: the server runs on one thread of its own; the main thread waits for the
// command.
#include <spawn.h>
#include <sys/wait.h>
#include <asio.hpp>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using asio::ip::tcp;

std::string Frame(const std::string& payload) {
  const auto n = static_cast<uint32_t>(payload.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + payload;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(tcp::socket s) : socket_(std::move(s)) {}
  void Start() {
    Send(Frame("hello"));
    Read();
  }

 private:
  void Read() {
    socket_.async_read_some(asio::buffer(buf_),
                            [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                              if (ec) return;
                              self->in_.append(self->buf_, n);
                              if (!self->Cut()) return;
                              self->Read();
                            });
  }
  // Answers every whole frame; false once the connection was closed.
  bool Cut() {
    while (in_.size() >= 4) {
      const auto* b = reinterpret_cast<const unsigned char*>(in_.data());
      const uint32_t len =
          (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
      if (in_.size() - 4 < len) break;
      const std::string payload = in_.substr(4, len);
      in_.erase(0, 4 + static_cast<size_t>(len));
      if (payload == "bye") {
        asio::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        return false;
      }
      Send(payload == "pair" ? Frame("first") + Frame("second") : Frame("echo:" + payload));
    }
    return true;
  }
  void Send(std::string bytes) {
    auto data = std::make_shared<std::string>(std::move(bytes));
    asio::async_write(socket_, asio::buffer(*data),
                      [self = shared_from_this(), data](const asio::error_code&, size_t) {});
  }

  tcp::socket socket_;
  std::string in_;
  char buf_[4096];
};

class Listener {
 public:
  Listener(asio::io_context& ctx, const std::string& address) : acceptor_(ctx) {
    tcp::endpoint ep(asio::ip::make_address(address), 0);
    acceptor_.open(ep.protocol());
    acceptor_.bind(ep);
    acceptor_.listen();
    Accept();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void Accept() {
    acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket s) {
      if (ec) return;
      std::make_shared<Session>(std::move(s))->Start();
      Accept();
    });
  }
  tcp::acceptor acceptor_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: lua_frame_server COMMAND [ARGS...]\n", stderr);
    return 2;
  }
  asio::io_context ctx;
  std::vector<std::unique_ptr<Listener>> listeners;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const char* address : {"127.0.0.1", "::1"}) {
    try {
      listeners.push_back(std::make_unique<Listener>(ctx, address));
      args.emplace_back(address);
      args.push_back(std::to_string(listeners.back()->port()));
    } catch (const std::exception& e) {
      if (std::string(address) == "127.0.0.1") {
        std::fprintf(stderr, "lua_frame_server: cannot listen on %s: %s\n", address, e.what());
        return 2;
      }
      std::printf("lua_frame_server: %s not available (%s)\n", address, e.what());
    }
  }
  auto work = asio::make_work_guard(ctx);
  std::thread server([&] { ctx.run(); });

  std::vector<char*> childArgv;
  for (auto& a : args) childArgv.push_back(a.data());
  childArgv.push_back(nullptr);
  pid_t pid = -1;
  int status = 2;
  if (posix_spawn(&pid, childArgv[0], nullptr, nullptr, childArgv.data(), environ) != 0) {
    std::perror("lua_frame_server: spawn");
  } else {
    int st = 0;
    waitpid(pid, &st, 0);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  }
  work.reset();
  ctx.stop();
  server.join();
  return status;
}
