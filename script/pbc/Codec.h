#pragma once
// Internal to the protobuf.c module: its per-state object and the two codec directions.
//
// Both directions run inside lua_CFunctions and may leave by longjmp (a Lua memory error,
// or luaL_error on bad encode input), so the codec keeps no object with a destructor in
// its own frames: everything that owns memory lives in ModuleState, which the state's
// garbage collector destroys.
//
// Thread: whichever thread runs the owning lua_State; nothing here is shared.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "script/pbc/Schema.h"

namespace eh::script::pbc {

// Deeper nesting is refused both ways: hostile bytes on decode, a table that contains
// itself on encode.
constexpr int kMaxDepth = 100;

// User values of the ModuleState userdata: the Lua side of the current schema.
enum : int {
  kUvTypes = 1,  // "pkg.Msg" and ".pkg.Msg" -> message index
  kUvNames = 2,  // string index + 1 -> the interned Lua string
  kUvMetas = 3,  // message index + 1 -> metatable of decoded tables of that type
  kUvCount = 3,
};

struct EncodeBuffer {
  uint8_t* data = nullptr;
  size_t len = 0;
  size_t cap = 0;
  EncodeBuffer() = default;
  EncodeBuffer(const EncodeBuffer&) = delete;
  EncodeBuffer& operator=(const EncodeBuffer&) = delete;
  ~EncodeBuffer() { std::free(data); }
};

struct ModuleState {
  SchemaRegistry registry;
  std::unique_ptr<Schema> schema;   // what the user values describe
  std::unique_ptr<Schema> pending;  // compiled, its Lua tables not yet built
  // A __gc finalizer run by an allocation inside decode may call register or clear.
  // While a codec call is under way (busy > 0) a replaced schema is parked here rather
  // than freed under it; the next register or clear outside a codec call frees them.
  int busy = 0;
  std::vector<std::unique_ptr<Schema>> retired;
  std::string error;    // the last register failure
  EncodeBuffer buffer;  // reused by every encode call
};

// The stack indexes of the user values, fetched once per call.
struct LuaSide {
  int names;
  int metas;
};

// Pushes the default of a field that is not a message: its declared number, bool or
// string, or for an enum the name of its default number (the number itself when the enum
// does not name it). pushString(i) pushes string i of s: each caller has its own way to
// the interned strings. Raises only as the Lua API does (memory).
template <class PushString>
void pushScalarDefault(lua_State* L, const Schema& s, const FieldDef& f, PushString&& pushString) {
  switch (f.type) {
    case FieldType::Double:
    case FieldType::Float:
      lua_pushnumber(L, f.defReal);
      break;
    case FieldType::Bool:
      lua_pushboolean(L, f.defInt != 0);
      break;
    case FieldType::String:
    case FieldType::Bytes:
      pushString(f.defString);
      break;
    case FieldType::Enum: {
      const int32_t number = int32_t(f.defInt);
      const int32_t name = s.enums[size_t(f.sub)].nameOf(number);
      if (name >= 0)
        pushString(name);
      else
        lua_pushinteger(L, number);  // open enums keep numbers this schema does not know
      break;
    }
    default:
      lua_pushinteger(L, lua_Integer(f.defInt));
      break;
  }
}

// Decodes bytes as message `msg`. Pushes the table and answers 1, or pushes nil and a
// message and answers 2.
int decodeMessage(lua_State* L, const Schema& s, LuaSide side, int32_t msg, const char* data,
                  size_t size);

// Encodes the table at stack index `table` as message `msg`; pushes the bytes as a string.
// Raises a Lua error naming the message and field on a value of the wrong kind, after
// taking back its own count in st.busy.
void encodeMessage(lua_State* L, ModuleState& st, LuaSide side, int32_t msg, int table);

}  // namespace eh::script::pbc
