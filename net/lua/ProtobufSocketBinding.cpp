// ProtobufSocket's glue. Messages cross as Lua strings holding exactly their bytes (zero
// bytes included); the delay as a Lua integer.
#include <functional>
#include <optional>
#include <string_view>

#include "net/ProtobufSocket.h"
#include "net/lua/NetBinders.h"
#include "script/lua/Bind.h"
#include "script/lua/ByteString.h"
#include "script/lua/LuaEnv.h"

namespace eh::net {
namespace {

// sendMsg's argument: a byte string read in place (WriteMessage copies it into the send
// buffer, so no copy is needed here), or nil for "absent". Numbers are refused, unlike
// for text: a number where an encoded message belongs is a script fault.
struct MessageArg {
  std::optional<std::string_view> bytes;
};

}  // namespace
}  // namespace eh::net

namespace eh::script {

template <>
inline constexpr const char* kApiTypeName<net::MessageArg> = "string?";

template <>
struct Stack<net::MessageArg> {
  // Throws ConversionError only (never a Lua error): C++ objects may be alive here.
  static net::MessageArg Get(lua_State* L, int idx) {
    if (lua_isnoneornil(L, idx)) return {};
    net::MessageArg m{detail::StringBytesAt(L, idx)};
    if (!m.bytes) detail::ThrowExpected(L, idx, "byte string");
    return m;
  }
};

}  // namespace eh::script

namespace eh::net {

void BindProtobufSocket(script::LuaEnv& env) {
  script::BindClass<ProtobufSocket>(env, "network.ProtobufSocket")
      .Constructor<std::function<void()>>(
          "A socket whose function is called when the connection is lost (nil for none).")
      .Method("ConnectToServer", &ProtobufSocket::ConnectToServer,
              "Connects to host and port; the function gets whether it worked.")
      .Method(
          "sendMsg", [](ProtobufSocket& s, MessageArg m) { s.sendMsg(m.bytes); },
          "Sends one encoded message (a byte string); nil sends nothing.")
      .Method("Disconnect", &ProtobufSocket::Disconnect,
              "Closes the connection without calling the lost-connection function.")
      .Property("IsConnected", &ProtobufSocket::IsConnected, "Whether the connection is up.")
      .Method("shutdown", &ProtobufSocket::shutdown, "Closes the connection and stops its I/O.")
      .Method("shutdown2", &ProtobufSocket::shutdown2,
              "Closes the connection, keeping the socket for a new connect.")
      .Field("OnReceivedMessage", &ProtobufSocket::OnReceivedMessage,
             "Called with each message's bytes and how many milliseconds it waited.")
      .Field("ErrorMsgTip", &ProtobufSocket::ErrorMsgTip,
             "The text shown to the player when the connection fails.");
}

}  // namespace eh::net
