#include "net/ProtobufSocket.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/Error.h"
#include "engine/Log.h"
#include "engine/Trace.h"
#include "net/Loom.h"
#include "net/SocketClient.h"

namespace eh::net {

using engine::Log;

// What the transport handlers share with the facade. Handlers hold it weakly: once the
// facade is gone they find nothing to do.
struct ProtobufSocket::Shared {
  ProtobufSocket* owner = nullptr;  // frame loop only; null once the facade is destroyed
  std::function<void()> onDisconnectSocket;
  TicksSource ticks;

  std::mutex mu;  // guards client and tip
  std::shared_ptr<SocketClient> client;
  std::string tip;  // ErrorMsgTip as of the latest ConnectToServer
  // Messages queued whose item has not run yet (a diagnostic for tests).
  std::atomic<size_t> queued{0};

  std::shared_ptr<SocketClient> Client() {
    std::lock_guard lk(mu);
    return client;
  }
  std::string Tip() {
    std::lock_guard lk(mu);
    return tip;
  }

  // The messages cut from one read, queued as one item: one allocation and one lock per
  // read instead of per message. They arrived together, in that read, so they share one
  // arrival stamp: one clock reading per read, not per message (for small messages the
  // clock was the largest cost of a message on the I/O thread).
  struct Batch {
    std::string bytes;         // the payloads back to back
    std::vector<size_t> ends;  // offset in bytes one past each payload
    int64_t arrived = 0;
  };

  static std::shared_ptr<SocketClient> MakeClient(const std::shared_ptr<Shared>& s);
  static void OnNetConnectHandler(const std::weak_ptr<Shared>& w, bool result);
  static void OnNetDisconnectHandler(const std::weak_ptr<Shared>& w);
  static void OnReceivedMessageHandler(Batch& batch, std::string_view data);
  static void QueueBatch(const std::weak_ptr<Shared>& w, Batch& batch);
  static void DeliverBatch(const std::weak_ptr<Shared>& w, const Batch& batch);
};

std::shared_ptr<SocketClient> ProtobufSocket::Shared::MakeClient(const std::shared_ptr<Shared>& s) {
  std::weak_ptr<Shared> w = s;
  // One batch per transport: its reads complete one at a time, so the batch needs no
  // lock; each read completion happens after the previous one.
  auto batch = std::make_shared<Batch>();
  return std::make_shared<SocketClient>(
      [w](bool result) { OnNetConnectHandler(w, result); }, [w] { OnNetDisconnectHandler(w); },
      // No lock of the facade per message: the batch
      // is queued, or dropped, once per read.
      [batch](std::string_view data) { OnReceivedMessageHandler(*batch, data); },
      [w, batch] { QueueBatch(w, *batch); });
}

void ProtobufSocket::Shared::OnNetConnectHandler(const std::weak_ptr<Shared>& w, bool result) {
  auto s = w.lock();
  if (!s) return;
  // The tip goes before both lines: scripts set it to name the server.
  if (result)
    Log::Info(s->Tip() + " Socket is connected !!! ");
  else
    Log::Warning(s->Tip() + " Socket is connected Error !!!");
  Loom::QueueOnMainThread([w, result] {
    auto self = w.lock();
    if (!self || !self->owner) return;
    // Taken out before the call, so a callback that connects again keeps its successor.
    auto cb = std::move(self->owner->onConnectSuccess_);
    self->owner->onConnectSuccess_ = nullptr;
    if (cb) cb(result);
  });
}

void ProtobufSocket::Shared::OnNetDisconnectHandler(const std::weak_ptr<Shared>& w) {
  auto s = w.lock();
  if (!s) return;
  std::shared_ptr<SocketClient> spent;
  {
    auto fresh = MakeClient(s);
    std::lock_guard lk(s->mu);
    spent = std::exchange(s->client, std::move(fresh));
  }
  spent.reset();  // outside the lock: its destructor closes (a no-op, it is spent already)
  Loom::QueueOnMainThread([w] {
    auto self = w.lock();
    if (self && self->owner && self->onDisconnectSocket) self->onDisconnectSocket();
  });
}

void ProtobufSocket::Shared::OnReceivedMessageHandler(Batch& batch, std::string_view data) {
  batch.bytes.append(data);
  batch.ends.push_back(batch.bytes.size());
}

void ProtobufSocket::Shared::QueueBatch(const std::weak_ptr<Shared>& w, Batch& batch) {
  if (batch.ends.empty()) return;
  Batch out = std::move(batch);
  batch = Batch{};
  batch.ends.reserve(out.ends.size());  // reads of one stream tend to look alike
  batch.bytes.reserve(out.bytes.size());
  auto s = w.lock();
  if (!s) return;
  out.arrived = s->ticks();
  const size_t n = out.ends.size();
  s->queued += n;
  try {
    Loom::QueueOnMainThread([w, out = std::move(out)] { DeliverBatch(w, out); });
  } catch (...) {
    s->queued -= n;
    throw;
  }
}

// On the frame loop: the messages in order, each as if it were its own queued item. The
// field is read afresh for every message (a callback may replace or clear it), and each
// callback runs under its own handler: an error is logged and the next message is still
// delivered, as a failing queued item leaves the rest of its frame's work alone.
void ProtobufSocket::Shared::DeliverBatch(const std::weak_ptr<Shared>& w, const Batch& batch) {
  auto self = w.lock();
  if (!self) return;
  struct Done {  // however the batch ends, its messages are no longer waiting
    Shared& s;
    size_t n;
    ~Done() { s.queued -= n; }
  } done{*self, batch.ends.size()};
  engine::TraceScope span({"socket",
                           "socket batch",
                           {},
                           {},
                           static_cast<int64_t>(batch.ends.size()),
                           static_cast<int64_t>(batch.bytes.size())});
  size_t begin = 0;
  for (const size_t end : batch.ends) {
    const size_t at = begin;
    begin = end;
    ProtobufSocket* owner = self->owner;  // null once a callback destroyed the facade
    if (!owner) return;
    if (!owner->OnReceivedMessage) continue;  // unset: dropped without a line
    const int64_t delayMs = (self->ticks() - batch.arrived) / 10000;  // truncated toward zero
    try {
      // A copy, so a callback that reassigns the field (or destroys the facade) does not
      // destroy the function it is running in.
      const ReceivedCallback cb = owner->OnReceivedMessage;
      cb(std::string(batch.bytes.data() + at, end - at), delayMs);
    } catch (...) {
      engine::LogCurrentError("a message callback");
    }
  }
}

ProtobufSocket::ProtobufSocket(std::function<void()> onDisdonnectd, TicksSource ticks)
    : shared_(std::make_shared<Shared>()) {
  shared_->owner = this;
  shared_->onDisconnectSocket = std::move(onDisdonnectd);
  shared_->ticks = ticks ? std::move(ticks) : TicksSource(&ProtobufSocket::WallClockTicks);
  shared_->client = Shared::MakeClient(shared_);
}

ProtobufSocket::~ProtobufSocket() {
  shared_->owner = nullptr;
  if (auto c = shared_->Client()) c->ConnectClose(false);
}

bool ProtobufSocket::ConnectToServer(const std::optional<std::string>& address, int port,
                                     std::function<void(bool)> onConnect) {
  std::shared_ptr<SocketClient> c;
  {
    std::lock_guard lk(shared_->mu);
    shared_->tip = ErrorMsgTip;  // the I/O thread logs it; the field itself stays ours
    c = shared_->client;
  }
  // A spent transport is never replaced (Disconnect, a failed lookup): answering true
  // would promise a callback that never comes.
  if (c->IsSpent()) {
    Log::Warning(ErrorMsgTip + " Socket was disconnected and cannot connect again !!!");
    return false;
  }
  onConnectSuccess_ = std::move(onConnect);
  return c->ConnectServer(address, port);
}

void ProtobufSocket::sendMsg(std::optional<std::string_view> buff) {
  shared_->Client()->WriteMessage(buff);
}

void ProtobufSocket::Disconnect() {
  shared_->Client()->ConnectClose(false);
}

size_t ProtobufSocket::QueuedMessages() const {
  return shared_->queued.load();
}

bool ProtobufSocket::IsConnected() const {
  return shared_->Client()->IsConnected();
}

int64_t ProtobufSocket::WallClockTicks() {
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace eh::net
