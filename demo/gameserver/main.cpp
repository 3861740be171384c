// The demo's game server. Accepts any number of connections and answers each one's
// demo.Envelope frames: Login -> LoginReply, then a BagUpdate push; Chat -> a Chat from
// "server", then the connection is closed about a second later so the client sees the
// server go away. Every message in and out is logged on stdout.
//
//   demo_game_server [--host 127.0.0.1] [--port 0] [--port-file FILE]
//
// --port 0 lets the system pick; --port-file receives the port once the server listens
// (written to a temporary name and renamed, so a reader never sees half a number).
// Stops on SIGINT and SIGTERM.
//
// Threads: one; every handler runs on the thread that runs the io_context.
#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "demo.pb.h"

namespace {

using asio::ip::tcp;

constexpr auto kCloseAfterChat = std::chrono::seconds(1);
// A frame this long from a demo client is a fault, not a message: refuse to buffer it.
constexpr uint32_t kMaxFrame = 1u << 20;

// endl flushes each line, so a reader of redirected output sees it at once.
void Log(const std::string& line) {
  std::cout << line << std::endl;
}

// One log line for a message of either direction, for example "seq 2 BagUpdate{3 items, gold
// 1250}". It reads the message only, so Send must set the sequence number first.
std::string Describe(const demo::Envelope& e) {
  std::string s = "seq " + std::to_string(e.seq()) + " ";
  switch (e.body_case()) {
    case demo::Envelope::kLogin:
      return s + "Login{account=" + e.login().account() +
             ", client_version=" + std::to_string(e.login().client_version()) + "}";
    case demo::Envelope::kLoginReply:
      return s + "LoginReply{ok=" + (e.login_reply().ok() ? "true" : "false") +
             ", player_id=" + std::to_string(e.login_reply().player_id()) +
             ", motd=" + e.login_reply().motd() + "}";
    case demo::Envelope::kBagUpdate:
      return s + "BagUpdate{" + std::to_string(e.bag_update().items_size()) + " items, gold " +
             std::to_string(e.bag_update().gold()) + "}";
    case demo::Envelope::kChat:
      return s + "Chat{from=" + e.chat().from() + ", text=" + e.chat().text() + "}";
    case demo::Envelope::BODY_NOT_SET:
      break;
  }
  return s + "(no body)";
}

// One client connection, kept alive by the shared pointer each pending handler captures: when no
// read, write or timer is left, it is destroyed. Reading alternates between a 4-byte length and a
// body of that length, while writes drain a queue of their own, so a reply in progress does not
// hold up the next read.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // The timer takes its executor from socket_, so socket_ must stay declared before timer_; the
  // parameter has been moved from by then.
  Session(tcp::socket socket, int id)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), id_(id) {}

  // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
  // object.
  void Start() {
    Log(Tag() + "connected from " + Peer());
    ReadHeader();
  }

 private:
  std::string Tag() const { return "[conn " + std::to_string(id_) + "] "; }
  std::string Peer() const {
    // The client may already be gone, and the form without an error code would throw.
    asio::error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    return ec ? std::string("?") : ep.address().to_string() + ":" + std::to_string(ep.port());
  }

  void ReadHeader() {
    asio::async_read(
        socket_, asio::buffer(header_), [self = shared_from_this()](asio::error_code ec, size_t) {
          if (ec) return self->Closed(ec);
          // The length is big-endian: bytes 0, 0, 1, 44 mean 256 + 44 = 300. Each byte is widened
          // first, because shifting a promoted int left by 24 could reach its sign bit.
          const uint32_t len = (uint32_t{self->header_[0]} << 24) |
                               (uint32_t{self->header_[1]} << 16) |
                               (uint32_t{self->header_[2]} << 8) | uint32_t{self->header_[3]};
          // Checked before the resize, so a false length cannot make the server reserve up to 4
          // GiB. Exactly 1048576 bytes still passes.
          if (len > kMaxFrame) {
            Log(self->Tag() + "frame of " + std::to_string(len) + " bytes refused; closing");
            return self->Close();
          }
          // ReadBody fills body_ exactly, so this size decides how many bytes it waits for.
          self->body_.resize(len);
          self->ReadBody();
        });
  }

  void ReadBody() {
    asio::async_read(socket_, asio::buffer(body_),
                     [self = shared_from_this()](asio::error_code ec, size_t) {
                       if (ec) return self->Closed(ec);
                       self->Handle();
                       // The next header is read only after Handle is done with body_, which the
                       // next frame reuses.
                       if (self->socket_.is_open()) self->ReadHeader();
                     });
  }

  void Handle() {
    demo::Envelope in;
    if (!in.ParseFromString(body_)) {
      // The whole body has been consumed, so the stream is still aligned on a frame boundary and
      // the connection can go on.
      Log(Tag() + "got " + std::to_string(body_.size()) + " bytes that are no Envelope; ignored");
      return;
    }
    Log(Tag() + "got " + Describe(in));
    switch (in.body_case()) {
      case demo::Envelope::kLogin: {
        demo::Envelope reply;
        auto* r = reply.mutable_login_reply();
        r->set_ok(true);
        // Derived from the connection number: connection 3 gets player 10003, and a new login on
        // another connection gets another id.
        r->set_player_id(10000 + id_);
        r->set_motd("welcome, " + in.login().account() + "!");
        Send(reply);
        demo::Envelope push;
        auto* bag = push.mutable_bag_update();
        struct Item {
          int id, count;
          const char* name;
        };
        for (const Item& i : {Item{7, 3, "potion"}, Item{9, 1, "sword"}, Item{12, 20, "arrow"}}) {
          auto* item = bag->add_items();
          item->set_id(i.id);
          item->set_count(i.count);
          item->set_name(i.name);
        }
        bag->set_gold(1250);
        // Queued after the reply, so the client receives the login result before the bag.
        Send(push);
        break;
      }
      case demo::Envelope::kChat: {
        demo::Envelope reply;
        reply.mutable_chat()->set_from("server");
        reply.mutable_chat()->set_text("you said: " + in.chat().text());
        Send(reply);
        Log(Tag() + "closing in " + std::to_string(kCloseAfterChat.count()) + " s");
        // A second chat within the second restarts the wait: setting a new expiry cancels the
        // earlier wait, whose handler sees an error and does nothing. Until it fires, reading goes
        // on as usual.
        timer_.expires_after(kCloseAfterChat);
        timer_.async_wait([self = shared_from_this()](asio::error_code ec) {
          if (!ec) self->Close();
        });
        break;
      }
      // Message kinds meant for the client, or an envelope with no body, are logged above and get
      // no answer.
      default:
        break;
    }
  }

  // Frames leave in order: one write at a time, the rest wait in out_.
  void Send(demo::Envelope& e) {
    // Numbers this connection's outgoing frames from 1, independently of the client's seq. It is
    // set before serializing, so the bytes and the log line agree.
    e.set_seq(++seq_);
    const std::string payload = e.SerializeAsString();
    const auto n = static_cast<uint32_t>(payload.size());
    // Same layout as ReadHeader decodes: a payload of 300 bytes starts with 0, 0, 1, 44.
    std::string frame{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                      static_cast<char>(n >> 8), static_cast<char>(n)};
    out_.push_back(frame + payload);
    Log(Tag() + "sent " + Describe(e));
    // A size of 1 means the queue was empty, so no write is running and one must be started.
    // Otherwise the running write picks this frame up when it completes.
    if (out_.size() == 1) WriteNext();
  }

  // The frame stays at the front until its write completes, since asio only refers to its bytes;
  // appending to a deque leaves that element in place.
  void WriteNext() {
    asio::async_write(socket_, asio::buffer(out_.front()),
                      [self = shared_from_this()](asio::error_code ec, size_t) {
                        if (ec) return;  // the read side reports the loss
                        self->out_.pop_front();
                        if (!self->out_.empty()) self->WriteNext();
                      });
  }

  // Closing the socket ends a pending read with operation_aborted, which Closed ignores.
  // Cancelling the timer releases the session it holds, and a repeated call returns at once.
  void Close() {
    if (!socket_.is_open()) return;
    Log(Tag() + "closing the connection");
    asio::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    timer_.cancel();
  }

  // Where a failed read ends up. No new read is started after it, so the session goes once its
  // other handlers have finished.
  void Closed(const asio::error_code& ec) {
    if (ec == asio::error::operation_aborted) return;  // closed by us, already logged
    Log(Tag() + (ec == asio::error::eof ? std::string("client closed the connection")
                                        : "connection lost: " + ec.message()));
    Close();
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  const int id_;
  uint32_t seq_ = 0;
  uint8_t header_[4] = {};
  std::string body_;
  // While a write is running, the front element is the frame being sent.
  std::deque<std::string> out_;
};

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string portFile;
};

// Every option takes a value, so a name at the end of the line is refused, as is an unknown one. A
// repeated option keeps its last value.
bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--host") {
      o.host = v;
    } else if (a == "--port") {
      try {
        o.port = std::stoi(v);
      } catch (const std::exception&) {
        return false;
      }
      // Keeps the later cast to uint16_t from changing the number.
      if (o.port < 0 || o.port > 65535) return false;
    } else if (a == "--port-file") {
      o.portFile = v;
    } else {
      return false;
    }
  }
  return true;
}

void WritePortFile(const std::string& path, int port) {
  const std::string tmp = path + ".tmp";
  {
    // The inner block closes the file before the rename gives it its final name.
    std::ofstream f(tmp, std::ios::trunc);
    f << port << "\n";
    if (!f) throw std::runtime_error("cannot write " + tmp);
  }
  std::filesystem::rename(tmp, path);
}

// Accepts connections one after another. The acceptor opens, binds and listens in its constructor,
// so a port in use throws there and port() is already the real one.
class Server {
 public:
  Server(asio::io_context& ctx, const tcp::endpoint& ep) : acceptor_(ctx, ep) { Accept(); }
  int port() const { return acceptor_.local_endpoint().port(); }
  void Stop() {
    asio::error_code ec;
    acceptor_.close(ec);
  }

 private:
  // Each success arms the next accept, which keeps io_context::run going. Numbers start at 1, and
  // the session owns itself after Start.
  void Accept() {
    acceptor_.async_accept([this](asio::error_code ec, tcp::socket s) {
      if (ec) return;  // closed: stopping
      // Sends small frames right away, without waiting to merge them with later ones.
      s.set_option(tcp::no_delay(true));
      std::make_shared<Session>(std::move(s), ++sessions_)->Start();
      Accept();
    });
  }
  tcp::acceptor acceptor_;
  int sessions_ = 0;
};

}  // namespace

// Exits with 2 for bad options and 1 when the address, the listening socket or the port file
// fails.
int main(int argc, char** argv) {
  GOOGLE_PROTOBUF_VERIFY_VERSION;
  Options opt;
  if (!ParseOptions(argc, argv, opt)) {
    std::fprintf(stderr, "usage: demo_game_server [--host ADDR] [--port N] [--port-file FILE]\n");
    return 2;
  }
  try {
    asio::io_context ctx;
    Server server(ctx,
                  tcp::endpoint(asio::ip::make_address(opt.host), static_cast<uint16_t>(opt.port)));
    asio::signal_set signals(ctx, SIGINT, SIGTERM);
    signals.async_wait([&](asio::error_code ec, int sig) {
      if (ec) return;
      Log("signal " + std::to_string(sig) + ": stopping");
      server.Stop();
      // Closing the acceptor alone would leave run() waiting on the clients' pending reads.
      ctx.stop();
    });
    Log("listening on " + opt.host + ":" + std::to_string(server.port()));
    // Written after the server listens, so a client that reads the port can connect even before
    // run() starts.
    if (!opt.portFile.empty()) WritePortFile(opt.portFile, server.port());
    ctx.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo_game_server: %s\n", e.what());
    return 1;
  }
  // Comes after the try block, where the context and the sessions its handlers hold have been
  // destroyed, since no protobuf message may be used from here on.
  google::protobuf::ShutdownProtobufLibrary();
  return 0;
}
