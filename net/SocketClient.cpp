#include "net/SocketClient.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "engine/Log.h"
#include "net/ConverterBigLittle.h"
#include "net/FrameCutter.h"
#include "net/IoService.h"

namespace eh::net {

using asio::ip::tcp;
using engine::Log;

namespace {

constexpr size_t kReadBufferSize = static_cast<size_t>(SocketClient::MAX_PKT_SIZE);
// A reassembly buffer that grew for a large frame is given back once it is mostly empty.
constexpr size_t kShrinkAbove = 8 * kReadBufferSize;

struct Callbacks {
  SocketClient::ConnectCallback connect;
  SocketClient::DisconnectCallback disconnect;
  SocketClient::ReceiveCallback received;  // one of received and frame is set
  SocketClient::FrameCallback frame;
  SocketClient::ReadDoneCallback readDone;

  bool receives() const { return received || frame; }
};

// One connection object: made anew for every connect attempt and released with it.
// Completions hold it by shared_ptr, so a late one still finds valid memory.
struct Conn {
  explicit Conn(asio::io_context& ctx) : socket(ctx) {}

  // The stream lock: every call on socket and the send queue are made under it.
  std::mutex streamMu;
  tcp::socket socket;
  std::atomic<bool> closed{false};
  std::atomic<bool> connected{false};
  size_t readIndex = 0;  // under streamMu

  // Send queue, under streamMu: `sending` is being written from sendOffset on, later
  // frames wait in `pending`. One write at a time keeps frames from interleaving.
  std::string sending;
  std::string pending;
  size_t sendOffset = 0;
  bool writing = false;

  // Reassembly buffer: received bytes that do not form a whole frame yet. Touched only
  // by the read completion, and only one read is outstanding at a time.
  FrameCutter frames{kShrinkAbove, kReadBufferSize};
};

// Host text as the log shows it: a NUL byte as the two characters "\0".
std::string Printable(const std::string& host) {
  std::string out;
  for (char ch : host) {
    if (ch == '\0')
      out += "\\0";
    else
      out += ch;
  }
  return out;
}

std::string AbortedText() {
  return asio::error_code(asio::error::operation_aborted).message();
}

void SetTimeout(tcp::socket& s, int name, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  if (::setsockopt(s.native_handle(), SOL_SOCKET, name, &tv, sizeof tv) != 0)
    throw std::system_error(errno, std::generic_category(), "setsockopt");
}

}  // namespace

struct SocketClient::Core : std::enable_shared_from_this<SocketClient::Core> {
  Core(Callbacks c, SocketSeams s)
      : cbs(std::make_shared<const Callbacks>(std::move(c))),
        seams(std::move(s)),
        byteBuffer(std::make_unique<uint8_t[]>(kReadBufferSize)),
        ctx(IoService::Instance().Context()) {}

  // ---- state, under mu (never held while a callback or a socket call runs)
  mutable std::mutex mu;
  std::shared_ptr<const Callbacks> cbs;  // null once spent
  std::shared_ptr<Conn> client;          // "_client": a connection object exists
  std::string connectHost;
  int connectPort = 0;
  std::deque<asio::ip::address> addressList;  // resolved addresses not tried yet

  const SocketSeams seams;
  // The read buffer, allocated once: the one outstanding read fills it.
  const std::unique_ptr<uint8_t[]> byteBuffer;
  asio::io_context& ctx;

  std::shared_ptr<const Callbacks> Snapshot() const {
    std::lock_guard lk(mu);
    return cbs;
  }
  bool IsCurrent(const std::shared_ptr<Conn>& c) const {
    std::lock_guard lk(mu);
    return client == c;
  }

  // Runs a completion's body; an error escaping it must not end an I/O thread.
  template <class F>
  static void Guarded(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      Log::Error(e.what());
    } catch (...) {
      Log::Error("unknown error in a socket completion");
    }
  }

  // ---------------------------------------------------------------- connect

  bool ConnectServer(const std::optional<std::string>& host, int port) {
    {
      std::unique_lock lk(mu);
      if (client) {
        lk.unlock();
        Log::Warning(" WARNNING ---> SocketClient is connected !!! ");
        return false;
      }
    }
    const std::string text = host ? Printable(*host) : std::string();
    Log::Info(" ConnectServer ( " + text + " , " + std::to_string(port) + " ) ");
    {
      std::lock_guard lk(mu);
      connectHost = text;
      connectPort = port;
    }
    // The address parser and the resolver read C strings: text after a NUL byte would be
    // cut off silently and another host reached.
    const bool hasNul = host && host->find('\0') != std::string::npos;
    if (host && !hasNul) {
      asio::error_code ec;
      auto ip = asio::ip::make_address(*host, ec);
      if (!ec) {
        try {
          ConnectTo(ip, port);
          return true;
        } catch (const std::exception& e) {
          Log::Error(e.what());
          ConnectClose(true);
          return false;
        }
      }
    }
    Log::Info("BeginGetHostEntry( " + text + " ) ");
    if (!host) {
      Disconnected("host name is absent");
      return false;
    }
    if (hasNul) {
      Disconnected("host name holds a NUL byte");
      return false;
    }
    IoService::Instance().ResolveAsync(*host, [self = shared_from_this(), port](ResolveResult r) {
      Guarded([&] { self->OnGetHostEntryHandle(std::move(r), port); });
    });
    return true;
  }

  void OnGetHostEntryHandle(ResolveResult r, int port) {
    if (r.error) {
      Disconnected(r.error.message());
      return;
    }
    std::deque<asio::ip::address> list;
    for (const auto& text : r.addresses) {
      asio::error_code ec;
      auto a = asio::ip::make_address(text, ec);
      if (!ec) list.push_back(a);
    }
    if (list.empty()) {
      Disconnected("DNS Error!");
      return;
    }
    std::string joined;
    for (size_t i = 0; i < list.size(); ++i) joined += (i ? "|" : "") + list[i].to_string();
    Log::Info("IpAddress:" + joined);

    auto chosen = std::find_if(list.begin(), list.end(), [](const auto& a) { return a.is_v4(); });
    if (chosen == list.end()) chosen = list.begin();
    const asio::ip::address ip = *chosen;
    list.erase(chosen);
    {
      std::lock_guard lk(mu);
      addressList = std::move(list);
    }
    try {
      ConnectTo(ip, port);
    } catch (const std::exception& e) {
      Disconnected(e.what());
    }
  }

  std::shared_ptr<Conn> InitTcpClient(bool v6) {
    auto c = std::make_shared<Conn>(ctx);
    c->socket.open(v6 ? tcp::v6() : tcp::v4());
    SetTimeout(c->socket, SO_SNDTIMEO, 1000);
    SetTimeout(c->socket, SO_RCVTIMEO, 1000);
    c->socket.set_option(tcp::no_delay(true));  // small frames leave at once
    return c;
  }

  // Connects to one address. Throws when the attempt cannot be started.
  void ConnectTo(const asio::ip::address& ip, int port) {
    {
      std::unique_lock lk(mu);
      if (!cbs || !cbs->connect || !cbs->receives()) return;  // spent: silently nothing
      if (client) {
        lk.unlock();
        Log::Warning(" WARNNING ---> SocketClient is connected !!! ");
        return;
      }
    }
    Log::Info("!ConnectServer:" + ip.to_string() + " , " + std::to_string(port));
    auto c = InitTcpClient(ip.is_v6());
    {
      std::lock_guard lk(mu);
      if (!cbs || client) {  // closed or raced meanwhile: this attempt is dropped
        asio::error_code ignored;
        c->socket.close(ignored);
        return;
      }
      client = c;
    }
    std::lock_guard slk(c->streamMu);
    if (c->closed) return;
    if (port < 0 || port > 65535)
      throw std::out_of_range("port out of range: " + std::to_string(port));
    tcp::endpoint ep(ip, static_cast<uint16_t>(port));
    c->socket.async_connect(ep,
                            [self = shared_from_this(), c, ip, port](const asio::error_code& ec) {
                              Guarded([&] { self->OnConnectedHandler(c, ip, port, ec); });
                            });
  }

  // The socket's connected state decides; the attempt's own error only explains a failure.
  void OnConnectedHandler(const std::shared_ptr<Conn>& c, const asio::ip::address& ip, int port,
                          const asio::error_code& attemptError) {
    if (!IsCurrent(c)) return;  // released by ConnectClose or Dispose: nothing to do
    bool ok = false;
    std::string reason;
    {
      std::lock_guard slk(c->streamMu);
      asio::error_code ec;
      c->socket.remote_endpoint(ec);
      ok = !c->closed && !ec;
      reason = attemptError ? attemptError.message() : c->closed ? AbortedText() : ec.message();
      if (ok) {
        c->connected = true;
        StartReadLocked(c);  // before the connect callback, so no byte waits for it
      }
    }
    if (ok) {
      if (auto cb = Snapshot(); cb && cb->connect) cb->connect(true);
      return;
    }
    DisposeIf(c);
    Log::Error("OnConnectedHandler : " + ip.to_string() + " , " + std::to_string(port));
    Log::Error("Connect to " + ip.to_string() + " port " + std::to_string(port) +
               " failed: " + reason);
    std::optional<asio::ip::address> next;
    {
      std::lock_guard lk(mu);
      if (!addressList.empty()) {
        next = addressList.front();
        addressList.pop_front();
      }
    }
    if (next) {
      try {
        ConnectTo(*next, port);
      } catch (const std::exception& e) {
        Disconnected(e.what());
      }
      return;
    }
    if (auto cb = Snapshot(); cb && cb->connect) cb->connect(false);
  }

  // ---------------------------------------------------------------- receive

  void StartReadLocked(const std::shared_ptr<Conn>& c) {
    size_t ask = kReadBufferSize;
    if (seams.readSize) ask = std::clamp<size_t>(seams.readSize(c->readIndex), 1, kReadBufferSize);
    ++c->readIndex;
    std::memset(byteBuffer.get(), 0, kReadBufferSize);
    c->socket.async_read_some(asio::buffer(byteBuffer.get(), ask),
                              [self = shared_from_this(), c](const asio::error_code& ec, size_t n) {
                                Guarded([&] { self->OnReadMsgHandler(c, ec, n); });
                              });
  }

  void OnReadMsgHandler(const std::shared_ptr<Conn>& c, const asio::error_code& ec, size_t n) {
    if (!IsCurrent(c)) {  // closed meanwhile: the callbacks are gone, only the line remains
      LogDisconnectLine(ec ? ec.message() : AbortedText(), Asked::ByHost);
      return;
    }
    if (ec == asio::error::eof || (!ec && n == 0)) {
      Disconnected("bytesRead < 1");
      return;
    }
    if (ec) {
      Disconnected(ec.message());
      return;
    }
    try {
      ReceiveMsgHandler(*c, n);
    } catch (const std::exception& e) {
      Disconnected(e.what());
      return;
    } catch (...) {
      Disconnected("unknown error in the payload callback");
      return;
    }
    {
      std::lock_guard slk(c->streamMu);
      if (!c->closed) {
        StartReadLocked(c);
        return;
      }
    }
    LogDisconnectLine(AbortedText(), Asked::ByHost);  // closed while the frames were delivered
  }

  // Appends the new bytes and hands out every whole frame, in order, on this thread.
  void ReceiveMsgHandler(Conn& c, size_t n) {
    auto cb = Snapshot();
    const std::string_view bytes(reinterpret_cast<const char*>(byteBuffer.get()), n);
    const size_t cut = c.frames.Append(bytes, [&](std::string_view payload) {
      if (c.closed || !cb) return false;
      if (cb->frame)
        cb->frame(payload);  // a view into the reassembly buffer: valid for this call only
      else if (cb->received)
        cb->received(std::string(payload));
      return true;
    });
    // Also after a close: the frames handed out so far were received and are kept.
    if (cut > 0 && cb && cb->readDone) cb->readDone();
  }

  // ---------------------------------------------------------------- close

  // Who ended the connection: the peer or a failure (an error), or the host itself
  // (ConnectClose, Dispose, the client's end at quit), which is no error.
  enum class Asked { NotByHost, ByHost };

  void LogDisconnectLine(const std::string& msg, Asked asked = Asked::NotByHost) {
    std::string host;
    int port;
    {
      std::lock_guard lk(mu);
      host = connectHost;
      port = connectPort;
    }
    std::string line =
        " SocketClient " + host + ":" + std::to_string(port) + " disconnected :[ " + msg + " ]";
    if (asked == Asked::ByHost)
      Log::Info(std::move(line));
    else
      Log::Error(std::move(line));
  }

  void Disconnected(const std::string& msg) {
    LogDisconnectLine(msg);
    ConnectClose(true);
  }

  void ConnectClose(bool useDisconnectdEvent) {
    std::shared_ptr<const Callbacks> kept;
    std::shared_ptr<Conn> c;
    {
      std::lock_guard lk(mu);
      kept = std::move(cbs);
      cbs.reset();
      c = std::move(client);
      client.reset();
    }
    if (!c) return;
    CloseConn(*c);
    if (useDisconnectdEvent && kept && kept->disconnect) kept->disconnect();
  }

  static void CloseConn(Conn& c) {
    std::lock_guard slk(c.streamMu);
    c.closed = true;
    c.connected = false;
    asio::error_code ignored;
    c.socket.close(ignored);  // outstanding operations complete with operation_aborted
  }

  void Dispose() {
    std::shared_ptr<Conn> c;
    {
      std::lock_guard lk(mu);
      c = std::move(client);
      client.reset();
    }
    if (c) CloseConn(*c);
  }

  void DisposeIf(const std::shared_ptr<Conn>& c) {
    {
      std::lock_guard lk(mu);
      if (client != c) return;
      client.reset();
    }
    CloseConn(*c);
  }

  // ---------------------------------------------------------------- send

  void WriteMessage(std::optional<std::string_view> message) {
    if (!message) return;
    if (message->size() > UINT32_MAX) throw std::length_error("message too long for one frame");
    std::shared_ptr<Conn> c;
    {
      std::lock_guard lk(mu);
      c = client;
    }
    bool sent = false;
    if (c && c->connected) {
      std::lock_guard slk(c->streamMu);
      if (!c->closed) {
        const uint32_t be =
            ConverterBigLittle::ReverseBytes(static_cast<uint32_t>(message->size()));
        std::string& out = c->writing ? c->pending : c->sending;
        out.append(reinterpret_cast<const char*>(&be), 4);
        out.append(message->data(), message->size());
        if (!c->writing) {
          c->writing = true;
          c->sendOffset = 0;
          StartWriteLocked(c);
        }
        sent = true;
      }
    }
    if (!sent) Log::Error("WriteMessage failed :::  client.connected----->>false");
  }

  void StartWriteLocked(const std::shared_ptr<Conn>& c) {
    c->socket.async_write_some(
        asio::buffer(c->sending.data() + c->sendOffset, c->sending.size() - c->sendOffset),
        [self = shared_from_this(), c](const asio::error_code& ec, size_t n) {
          Guarded([&] { self->OnWrite(c, ec, n); });
        });
  }

  // A failed write only logs; a broken connection is noticed by the read side.
  void OnWrite(const std::shared_ptr<Conn>& c, const asio::error_code& ec, size_t n) {
    {
      std::lock_guard slk(c->streamMu);
      if (!ec) {
        c->sendOffset += n;
        if (c->sendOffset < c->sending.size()) {
          StartWriteLocked(c);
          return;
        }
        c->sending.clear();
        c->sendOffset = 0;
        if (!c->pending.empty() && !c->closed) {
          c->sending.swap(c->pending);
          StartWriteLocked(c);
          return;
        }
        c->writing = false;
        if (c->sending.capacity() > kShrinkAbove) c->sending.shrink_to_fit();
        if (c->pending.capacity() > kShrinkAbove) c->pending.shrink_to_fit();
        return;
      }
      // This write and the ones queued behind it are lost with the connection.
      c->writing = false;
      c->sending.clear();
      c->pending.clear();
      c->sendOffset = 0;
    }
    Log::Error("onWrite--->>>" + ec.message());
  }
};

SocketClient::SocketClient(ConnectCallback onConnect, DisconnectCallback onDisconnect,
                           ReceiveCallback onReceived, SocketSeams seams)
    : core_(std::make_shared<Core>(
          Callbacks{std::move(onConnect), std::move(onDisconnect), std::move(onReceived), {}, {}},
          std::move(seams))) {}

SocketClient::SocketClient(ConnectCallback onConnect, DisconnectCallback onDisconnect,
                           FrameCallback onFrame, ReadDoneCallback onReadDone, SocketSeams seams)
    : core_(std::make_shared<Core>(Callbacks{std::move(onConnect),
                                             std::move(onDisconnect),
                                             {},
                                             std::move(onFrame),
                                             std::move(onReadDone)},
                                   std::move(seams))) {}

SocketClient::~SocketClient() {
  core_->ConnectClose(false);
}

bool SocketClient::IsConnected() const {
  std::lock_guard lk(core_->mu);
  return core_->client && core_->client->connected;
}

bool SocketClient::IsSpent() const {
  std::lock_guard lk(core_->mu);
  return !core_->cbs;
}

bool SocketClient::ConnectServer(const std::optional<std::string>& host, int port) {
  return core_->ConnectServer(host, port);
}

void SocketClient::ConnectClose(bool useDisconnectdEvent) {
  core_->ConnectClose(useDisconnectdEvent);
}

void SocketClient::WriteMessage(std::optional<std::string_view> message) {
  core_->WriteMessage(message);
}

void SocketClient::Dispose() {
  core_->Dispose();
}

}  // namespace eh::net
