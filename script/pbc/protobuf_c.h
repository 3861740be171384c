#pragma once
// The built-in Lua module "protobuf.c": Protocol Buffers for scripts.
//
//   local pb = require "protobuf.c"
//   pb.register(GetProtoFile())            -- a serialized FileDescriptorSet
//   local bytes = pb.encode("game.Login", { user = "ada", level = 3 })
//   local msg, err = pb.decode("game.Login", bytes)
//
// The opener leaves the module table on the stack and answers 1. Every lua_State that
// opens the module gets its own schemas, freed when the state closes. Reference:
// docs/protobuf.md.
//
// Thread: the thread running the lua_State, as for any Lua call.

#include <span>

struct lua_State;

extern "C" int luaopen_protobuf_c(lua_State* L);

namespace eh::script::pbc {

// One function of the module: the opener installs these, and the script API reference
// (`emberhost api`) lists them from here.
struct ModuleFunction {
  const char* name;
  int (*fn)(lua_State* L);
  const char* params;  // "name: type, ..." as the reference writes them
  const char* result;  // "" for none
  const char* description;
};
std::span<const ModuleFunction> ModuleFunctions();

}  // namespace eh::script::pbc
