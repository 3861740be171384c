#include "net/ProtobufSocket.h"

#include <chrono>
#include <mutex>

#include "engine/Log.h"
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

  std::shared_ptr<SocketClient> Client() {
    std::lock_guard lk(mu);
    return client;
  }
  std::string Tip() {
    std::lock_guard lk(mu);
    return tip;
  }

  static std::shared_ptr<SocketClient> MakeClient(const std::shared_ptr<Shared>& s);
  static void OnNetConnectHandler(const std::weak_ptr<Shared>& w, bool result);
  static void OnNetDisconnectHandler(const std::weak_ptr<Shared>& w);
  static void OnReceivedMessageHandler(const std::weak_ptr<Shared>& w, std::string data);
};

std::shared_ptr<SocketClient> ProtobufSocket::Shared::MakeClient(const std::shared_ptr<Shared>& s) {
  std::weak_ptr<Shared> w = s;
  return std::make_shared<SocketClient>(
      [w](bool result) { OnNetConnectHandler(w, result); },
      [w] { OnNetDisconnectHandler(w); },
      [w](std::string data) { OnReceivedMessageHandler(w, std::move(data)); });
}

void ProtobufSocket::Shared::OnNetConnectHandler(const std::weak_ptr<Shared>& w, bool result) {
  auto s = w.lock();
  if (!s) return;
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

void ProtobufSocket::Shared::OnReceivedMessageHandler(const std::weak_ptr<Shared>& w, std::string data) {
  auto s = w.lock();
  if (!s) return;
  const int64_t arrived = s->ticks();
  Loom::QueueOnMainThread([w, arrived, data = std::move(data)]() mutable {
    auto self = w.lock();
    if (!self || !self->owner) return;
    const int64_t delayMs = (self->ticks() - arrived) / 10000;  // truncated toward zero
    if (self->owner->OnReceivedMessage) self->owner->OnReceivedMessage(std::move(data), delayMs);
  });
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
  onConnectSuccess_ = std::move(onConnect);
  std::shared_ptr<SocketClient> c;
  {
    std::lock_guard lk(shared_->mu);
    shared_->tip = ErrorMsgTip;  // the I/O thread logs it; the field itself stays ours
    c = shared_->client;
  }
  return c->ConnectServer(address, port);
}

void ProtobufSocket::sendMsg(std::optional<std::string_view> buff) { shared_->Client()->WriteMessage(buff); }

void ProtobufSocket::Disconnect() { shared_->Client()->ConnectClose(false); }

bool ProtobufSocket::IsConnected() const { return shared_->Client()->IsConnected(); }

int64_t ProtobufSocket::WallClockTicks() {
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace eh::net
