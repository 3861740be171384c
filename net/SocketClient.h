// Framed TCP client: one connection to the game server, carrying frames of a 4-byte
// big-endian payload length followed by the payload.
//
// Connects by host name or literal address; for a name it tries the first IPv4 address,
// then every other resolved address in the resolver's order. Incoming bytes are cut back
// into frames and each payload goes to onReceived.
//
// Thread: ConnectServer, WriteMessage, ConnectClose, IsConnected and Dispose from any one
// caller thread (the frame loop, through ProtobufSocket). The three callbacks run on I/O
// threads and are never moved to another thread here; the first onReceived may run
// before or while onConnect(true) runs, because the first read starts before it.
//
// Ownership: all state lives in a core shared with the pending completions, so a
// completion that arrives after ConnectClose, or after this object is gone, touches
// nothing released. Destroying the client closes it without the disconnect callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace eh::net {

// Places where the client touches the operating system, replaceable by tests.
struct SocketSeams {
  // Bytes asked for by read number readIndex (0-based, per connection); clamped to the
  // read buffer. Unset: every read asks for the whole buffer.
  std::function<size_t(size_t readIndex)> readSize;
};

class SocketClient {
 public:
  // Size of the read buffer and the byte count every read asks for.
  static constexpr int MAX_PKT_SIZE = 32767;

  using ConnectCallback = std::function<void(bool connected)>;
  using DisconnectCallback = std::function<void()>;
  // One frame's payload, a string of exactly the payload's length (zero bytes allowed);
  // the receiver may keep it.
  using ReceiveCallback = std::function<void(std::string payload)>;

  // The cheaper form for receivers that batch: every frame cut from one read goes to
  // onFrame in order as a view into the reassembly buffer (valid only during the call;
  // no allocation per frame), then onReadDone runs once, before the next read starts.
  // Both run on the I/O thread, one read completion at a time; an error raised by
  // either ends the connection as one raised by onReceived does.
  using FrameCallback = std::function<void(std::string_view payload)>;
  using ReadDoneCallback = std::function<void()>;

  SocketClient(ConnectCallback onConnect, DisconnectCallback onDisconnect,
               ReceiveCallback onReceived, SocketSeams seams = {});
  SocketClient(ConnectCallback onConnect, DisconnectCallback onDisconnect, FrameCallback onFrame,
               ReadDoneCallback onReadDone, SocketSeams seams = {});
  ~SocketClient();
  SocketClient(const SocketClient&) = delete;
  SocketClient& operator=(const SocketClient&) = delete;

  // A connection object exists and is connected.
  bool IsConnected() const;
  // ConnectClose has run (directly, or after a lost connection or a failed lookup): the
  // client will never connect again.
  bool IsSpent() const;

  // Starts connecting to a host name or a literal IPv4/IPv6 address. True when a connect
  // attempt or a name resolution was started (the outcome arrives through onConnect),
  // false when refused at once (a connection object exists) or starting failed. An
  // absent host, or one holding a NUL byte, fails like a name whose lookup cannot be
  // started, and leaves the client spent.
  bool ConnectServer(const std::optional<std::string>& host, int port);

  // Closes the connection and clears the callbacks for good: the client is spent and
  // never connects again. The disconnect callback runs (on this thread) only when asked
  // and only if a connection object existed.
  void ConnectClose(bool useDisconnectdEvent);

  // Sends one frame carrying message. Absent: nothing happens. Not connected: an error
  // line and nothing is sent. Frames are written whole and in call order.
  // Throws std::length_error for a payload longer than 4 GiB - 1 bytes.
  void WriteMessage(std::optional<std::string_view> message);

  // Releases the connection object and its reassembly buffer; callbacks stay set.
  void Dispose();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace eh::net
