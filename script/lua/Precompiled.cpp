/*
 * Tells whether a Lua chunk is bytecode this host can load, and turns source text into such
 * bytecode. What the host expects is taken from a chunk it compiles and dumps itself, so the check
 * follows whichever Lua is linked in. PrecompileChunk runs that check before loading bytecode,
 * then dumps the loaded function without ever calling it.
 */
#include "script/lua/Precompiled.h"

#include <lua.hpp>

#include <cstring>
#include <memory>

#include "script/lua/LuaError.h"

namespace eh::script {
namespace {

struct StateClose {
  void operator()(lua_State* L) const { lua_close(L); }
};
using StatePtr = std::unique_ptr<lua_State, StateClose>;

StatePtr NewState() {
  StatePtr L(luaL_newstate());
  if (!L) throw LuaError("cannot create a Lua state (out of memory)");
  return L;
}

// Lua hands over the dump in pieces, so each is appended; returning 0 tells lua_dump to go on.
int AppendChunk(lua_State*, const void* p, size_t size, void* ud) {
  static_cast<std::string*>(ud)->append(static_cast<const char*>(p), size);
  return 0;
}

// The function on top of L, dumped with or without debug information.
std::string Dump(lua_State* L, bool strip = true) {
  std::string out;
  if (lua_dump(L, &AppendChunk, &out, strip ? 1 : 0) != 0)
    throw LuaError("cannot dump the compiled chunk");
  return out;
}

// Signature, version, format, LUAC_DATA, three type sizes, then a test integer and a
// test float: everything before the chunk's first upvalue count.
constexpr size_t kHeaderBytes = 4 + 1 + 1 + 6 + 3 + sizeof(lua_Integer) + sizeof(lua_Number);

// Built on the first call and kept for the process; if building throws, the static stays unset and
// the next call tries again.
const std::string& HostHeader() {
  static const std::string header = [] {
    StatePtr L = NewState();
    if (luaL_loadbufferx(L.get(), "return", 6, "=header", "t") != LUA_OK)
      throw LuaError("cannot compile an empty chunk");
    return Dump(L.get()).substr(0, kHeaderBytes);
  }();
  return header;
}

// The high half of the byte is the major version and the low half the minor: 0x54 gives "Lua 5.4".
std::string VersionText(unsigned char v) {
  return "Lua " + std::to_string(v >> 4) + "." + std::to_string(v & 15);
}

}  // namespace

bool IsPrecompiledChunk(std::string_view code) {
  return code.size() >= 4 && std::memcmp(code.data(), LUA_SIGNATURE, 4) == 0;
}

std::string HostLuaVersion() {
  return VersionText(static_cast<unsigned char>(HostHeader()[4]));
}

std::optional<std::string> PrecompiledMismatch(std::string_view chunk) {
  const std::string& host = HostHeader();
  if (!IsPrecompiledChunk(chunk)) return "it is not a precompiled Lua chunk";
  // Bytes 4 and 5 are read below, so six must be present. The full length is checked only after
  // version and format, so a foreign chunk with a shorter header is still reported by its version.
  if (chunk.size() < 6) return "its header is cut short";
  const auto version = static_cast<unsigned char>(chunk[4]);
  if (version != static_cast<unsigned char>(host[4]))
    return "it was precompiled for " + VersionText(version) + ", and this host runs " +
           HostLuaVersion();
  if (chunk[5] != host[5])
    return "it was precompiled in chunk format " +
           std::to_string(static_cast<unsigned char>(chunk[5])) +
           ", and this host's Lua reads format " +
           std::to_string(static_cast<unsigned char>(host[5]));
  if (chunk.size() < host.size()) return "its header is cut short";
  if (chunk.compare(6, 6, host, 6, 6) != 0) return "its header is corrupt";
  if (chunk.compare(12, host.size() - 12, host, 12, host.size() - 12) != 0)
    return "it was precompiled for another machine: its instruction, integer or float size, or "
           "its byte order, differs from this host's";
  return std::nullopt;
}

std::string PrecompileChunk(std::string_view code, const std::string& chunkName, DebugInfo debug) {
  const bool binary = IsPrecompiledChunk(code);
  if (binary) {
    if (auto why = PrecompiledMismatch(code)) throw LuaError(chunkName + ": " + *why);
  }
  StatePtr L = NewState();
  // The mode matches the signature test above, so Lua refuses the other kind of chunk.
  if (luaL_loadbufferx(L.get(), code.data(), code.size(), chunkName.c_str(), binary ? "b" : "t") !=
      LUA_OK) {
    const char* msg = lua_tostring(L.get(), -1);
    throw LuaError(msg ? msg : chunkName + ": cannot be compiled");
  }
  return Dump(L.get(), debug == DebugInfo::Strip);
}

}  // namespace eh::script
