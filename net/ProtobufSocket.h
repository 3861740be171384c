// The game-server connection as the scripts see it ("network.ProtobufSocket"): connect,
// send encoded messages, receive each message through OnReceivedMessage.
//
// Owns one SocketClient; its results arrive on I/O threads and are moved to the frame
// loop through Loom, so every callback given here runs on the frame loop, in the order
// the transport produced them. After a lost connection the transport is replaced at
// once, so the same facade can connect again; after Disconnect it is not.
//
// Thread: frame loop only (constructor, destructor, every member and field). The
// transport handlers run on I/O threads and touch only the shared transport slot, the
// log and the queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace eh::net {

class SocketClient;

class ProtobufSocket {
 public:
  // payload: one message, exactly its bytes; delayMs: whole milliseconds between its
  // arrival and this call.
  using ReceivedCallback = std::function<void(std::string payload, int64_t delayMs)>;
  // Wall-clock time in ticks of 100 ns.
  using TicksSource = std::function<int64_t()>;

  // ticks: the clock for the arrival-to-delivery delay; unset means WallClockTicks.
  explicit ProtobufSocket(std::function<void()> onDisdonnectd, TicksSource ticks = {});
  ~ProtobufSocket();
  ProtobufSocket(const ProtobufSocket&) = delete;
  ProtobufSocket& operator=(const ProtobufSocket&) = delete;

  // Receives every message; unset, messages are dropped.
  ReceivedCallback OnReceivedMessage;
  // Written before the two connect log lines. Read when ConnectToServer is called.
  std::string ErrorMsgTip;

  // Stores onConnect (replacing an earlier one) and starts connecting; the result
  // reaches onConnect on a later frame, once. Returns what the transport's ConnectServer
  // returns: false when a connection exists or starting failed. After Disconnect (or a
  // failed name lookup) the facade is spent: a warning, false, and onConnect is dropped.
  bool ConnectToServer(const std::optional<std::string>& address, int port,
                       std::function<void(bool)> onConnect);
  // Sends one message as one frame; absent sends nothing.
  void sendMsg(std::optional<std::string_view> buff);
  // Closes without the disconnect callback; the facade cannot connect again.
  void Disconnect();
  bool IsConnected() const;
  // Messages received and queued for the frame loop, not yet delivered or dropped.
  // Any thread (a diagnostic; the count moves as I/O threads work).
  size_t QueuedMessages() const;
  void shutdown() {}
  void shutdown2() {}

  static int64_t WallClockTicks();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::function<void(bool)> onConnectSuccess_;  // cleared once invoked
};

}  // namespace eh::net
