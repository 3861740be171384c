// libFuzzer target for protobuf.c decode. The first input byte picks the message type,
// the rest is wire bytes. Whatever decode accepts must encode again without error and
// decode again: a failure there is reported as a crash.
//
//   fuzz_pbc_decode -max_len=4096 <work-folder> <seed corpus: fuzz/pbc_decode/corpus>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <lua.hpp>

#include "script/pbc/protobuf_c.h"

namespace {

constexpr const char* kTypes[] = {"eh.test.Scalars", "eh.test.Everything", "eh.legacy.Defaults",
                                  "eh.legacy.Recursive"};

constexpr const char* kCheck = R"lua(
local pb, name, wire = ...
local m, err = pb.decode(name, wire)
if not m then
  assert(type(err) == "string")
  return
end
local again = pb.encode(name, m)
assert(pb.decode(name, again), "re-encoded bytes do not decode")
)lua";

lua_State* g_L = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::ifstream in(PBC_FUZZ_SET, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  std::string set = s.str();
  g_L = luaL_newstate();
  luaL_openlibs(g_L);
  luaL_requiref(g_L, "protobuf.c", luaopen_protobuf_c, 0);  // 1: the module
  lua_getfield(g_L, 1, "register");
  lua_pushlstring(g_L, set.data(), set.size());
  if (lua_pcall(g_L, 1, 0, 0) != LUA_OK) {
    std::fprintf(stderr, "register %s: %s\n", PBC_FUZZ_SET, lua_tostring(g_L, -1));
    std::abort();
  }
  if (luaL_loadstring(g_L, kCheck) != LUA_OK) std::abort();  // 2: the check
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  lua_State* L = g_L;
  lua_settop(L, 2);
  lua_pushvalue(L, 2);
  lua_pushvalue(L, 1);
  lua_pushstring(L, kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])]);
  lua_pushlstring(L, reinterpret_cast<const char*>(data + 1), size - 1);
  if (lua_pcall(L, 3, 0, 0) != LUA_OK) {
    std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    std::abort();
  }
  return 0;
}
