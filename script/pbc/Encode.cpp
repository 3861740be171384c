// Lua tables straight into wire bytes, in field-number order, into ModuleState's buffer.
//
// Fields are read with raw access, so metatables (the defaults that decode attaches
// included) are never consulted and no Lua code runs during an encode. Keys the message
// does not declare are ignored.
#include <bit>
#include <cstdarg>
#include <cstring>

#include "script/pbc/Codec.h"

namespace eh::script::pbc {

namespace {

struct Enc {
  lua_State* L;
  ModuleState* st;
  const Schema* s;
  EncodeBuffer* b;
  int names;
};

// Where a value sits, for error messages: the declaring message, its field, and whether
// the value is one element of a list or the key or value of a map entry.
struct At {
  enum Part { kField, kElement, kKey, kValue };
  const MessageDef* m;
  const FieldDef* f;
  Part part = kField;
  lua_Integer elem = 0;
};

// Raises the message on top of the stack, prefixed like luaL_error with the position of
// the script line that called encode.
[[noreturn]] void raise(Enc& e) {
  --e.st->busy;
  luaL_where(e.L, 1);
  lua_insert(e.L, -2);
  lua_concat(e.L, 2);
  lua_error(e.L);
  std::abort();  // lua_error does not return
}

[[noreturn]] void fail(Enc& e, const At& at, const char* fmt, ...) {
  lua_State* L = e.L;
  va_list ap;
  va_start(ap, fmt);
  const char* detail = lua_pushvfstring(L, fmt, ap);
  va_end(ap);
  const char* msg = at.m->fullName.c_str();
  const char* field = e.s->strings[size_t(at.f->name)].c_str();
  switch (at.part) {
    case At::kField:
      lua_pushfstring(L, "protobuf.c: encode '%s': field '%s': %s", msg, field, detail);
      break;
    case At::kElement:
      lua_pushfstring(L, "protobuf.c: encode '%s': field '%s' element %I: %s", msg, field, at.elem,
                      detail);
      break;
    case At::kKey:
      lua_pushfstring(L, "protobuf.c: encode '%s': field '%s' key: %s", msg, field, detail);
      break;
    case At::kValue:
      lua_pushfstring(L, "protobuf.c: encode '%s': field '%s' value: %s", msg, field, detail);
      break;
  }
  raise(e);
}

void grow(Enc& e, size_t n) {
  EncodeBuffer& b = *e.b;
  size_t cap = b.cap ? b.cap * 2 : 256;
  while (cap - b.len < n) cap *= 2;
  void* p = std::realloc(b.data, cap);
  if (!p) {
    lua_pushliteral(e.L, "protobuf.c: encode: out of memory");
    raise(e);
  }
  b.data = static_cast<uint8_t*>(p);
  b.cap = cap;
}

inline void reserve(Enc& e, size_t n) {
  if (e.b->cap - e.b->len < n) grow(e, n);
}

// Writes v at q, which has room for ten bytes; answers the position after it.
inline uint8_t* writeVarint(uint8_t* q, uint64_t v) {
  if (v < 0x80) {
    *q = uint8_t(v);
    return q + 1;
  }
  if (v < (uint64_t(1) << 56)) {
    // Up to eight bytes: spread the seven-bit groups one to a byte, set the continuation
    // bits of all but the last, and store the word at once.
    const int n = (std::bit_width(v) + 6) / 7;
    uint64_t x = v;
    x = ((x & 0x00fffffff0000000u) << 4) | (x & 0x000000000fffffffu);
    x = ((x & 0x0fffc0000fffc000u) << 2) | (x & 0x00003fff00003fffu);
    x = ((x & 0x3f803f803f803f80u) << 1) | (x & 0x007f007f007f007fu);
    x |= 0x8080808080808080u & ((uint64_t(1) << (8 * (n - 1))) - 1);
    std::memcpy(q, &x, 8);  // little-endian host: first group first
    return q + n;
  }
  while (v >= 0x80) {
    *q++ = uint8_t(v | 0x80);
    v >>= 7;
  }
  *q++ = uint8_t(v);
  return q;
}

inline void putVarint(Enc& e, uint64_t v) {
  reserve(e, 10);
  e.b->len = size_t(writeVarint(e.b->data + e.b->len, v) - e.b->data);
}

inline void putTag(Enc& e, uint32_t number, uint32_t wt) {
  putVarint(e, (uint64_t(number) << 3) | wt);
}

inline void putBits(Enc& e, uint8_t wire, uint64_t bits) {
  if (wire == kVarint) return putVarint(e, bits);
  size_t n = wire == kFixed64 ? 8 : 4;
  reserve(e, n);
  std::memcpy(e.b->data + e.b->len, &bits, n);  // little-endian host: low bytes first
  e.b->len += n;
}

// Leaves one byte for the length of what follows; endLen() fills it in and, for 128
// bytes or more, moves the content up to make room for a longer prefix.
inline size_t beginLen(Enc& e) {
  reserve(e, 1);
  return e.b->len++;
}

void endLen(Enc& e, size_t mark) {
  size_t n = e.b->len - mark - 1;
  if (n < 0x80) {
    e.b->data[mark] = uint8_t(n);
    return;
  }
  size_t k = 1;
  for (size_t v = n; v >= 0x80; v >>= 7) ++k;
  reserve(e, k - 1);
  uint8_t* d = e.b->data;
  std::memmove(d + mark + k, d + mark + 1, n);
  for (size_t v = n, i = 0; i < k; ++i, v >>= 7)
    d[mark + i] = uint8_t((v & 0x7f) | (i + 1 < k ? 0x80 : 0));
  e.b->len += k - 1;
}

lua_Integer checkInteger(Enc& e, const At& at, int idx) {
  lua_State* L = e.L;
  if (lua_isinteger(L, idx)) return lua_tointeger(L, idx);
  if (lua_type(L, idx) == LUA_TNUMBER) {
    int exact = 0;
    lua_Integer v = lua_tointegerx(L, idx, &exact);  // floats convert only when integral
    if (exact) return v;
    fail(e, at, "number %f has no integer representation", lua_tonumber(L, idx));
  }
  fail(e, at, "expected integer, got %s", luaL_typename(L, idx));
}

lua_Integer checkRange(Enc& e, const At& at, lua_Integer v, lua_Integer lo, lua_Integer hi,
                       const char* type) {
  if (v < lo || v > hi) fail(e, at, "%I is out of range for %s", v, type);
  return v;
}

double checkNumber(Enc& e, const At& at, int idx) {
  if (lua_type(e.L, idx) != LUA_TNUMBER)
    fail(e, at, "expected number, got %s", luaL_typename(e.L, idx));
  return lua_tonumber(e.L, idx);
}

// The wire bits of a numeric, boolean or enum value of field f (f may be a map entry's
// key or value field, while `at` names the map field itself).
uint64_t toBits(Enc& e, const At& at, const FieldDef& f, int idx) {
  lua_State* L = e.L;
  switch (f.type) {
    case FieldType::Double:
      return std::bit_cast<uint64_t>(checkNumber(e, at, idx));
    case FieldType::Float:
      return std::bit_cast<uint32_t>(static_cast<float>(checkNumber(e, at, idx)));
    case FieldType::Bool:
      if (!lua_isboolean(L, idx)) fail(e, at, "expected boolean, got %s", luaL_typename(L, idx));
      return lua_toboolean(L, idx) ? 1 : 0;
    case FieldType::Enum: {
      const EnumDef& en = e.s->enums[size_t(f.sub)];
      if (lua_type(L, idx) == LUA_TSTRING) {
        size_t n;
        const char* name = lua_tolstring(L, idx, &n);
        int32_t number;
        if (!en.numberOf(std::string_view(name, n), &number))
          fail(e, at, "'%s' is not a value of enum '%s'", name, en.fullName.c_str());
        return uint64_t(int64_t(number));
      }
      if (lua_type(L, idx) != LUA_TNUMBER)
        fail(e, at, "expected enum name or number, got %s", luaL_typename(L, idx));
      return uint64_t(checkRange(e, at, checkInteger(e, at, idx), INT32_MIN, INT32_MAX, "enum"));
    }
    case FieldType::Int32:
      return uint64_t(checkRange(e, at, checkInteger(e, at, idx), INT32_MIN, INT32_MAX, "int32"));
    case FieldType::Sint32: {
      auto v = int32_t(checkRange(e, at, checkInteger(e, at, idx), INT32_MIN, INT32_MAX, "sint32"));
      return (uint32_t(v) << 1) ^ uint32_t(v >> 31);
    }
    case FieldType::Sfixed32:
      return uint32_t(
          int32_t(checkRange(e, at, checkInteger(e, at, idx), INT32_MIN, INT32_MAX, "sfixed32")));
    case FieldType::Uint32:
      return uint64_t(checkRange(e, at, checkInteger(e, at, idx), 0, UINT32_MAX, "uint32"));
    case FieldType::Fixed32:
      return uint64_t(checkRange(e, at, checkInteger(e, at, idx), 0, UINT32_MAX, "fixed32"));
    case FieldType::Sint64: {
      auto v = int64_t(checkInteger(e, at, idx));
      return (uint64_t(v) << 1) ^ uint64_t(v >> 63);
    }
    default:  // int64, uint64 (negative integers carry the high values), fixed64, sfixed64
      return uint64_t(checkInteger(e, at, idx));
  }
}

void encodeFields(Enc& e, int32_t mi, int tbl, int depth);

// Writes tag and value of one value of field f. With skipZero (fields without explicit
// presence) a zero, empty or false value is not written, as protoc does.
void encodeValue(Enc& e, const At& at, const FieldDef& f, int idx, bool skipZero, int depth) {
  lua_State* L = e.L;
  switch (f.type) {
    case FieldType::String:
    case FieldType::Bytes: {
      if (lua_type(L, idx) != LUA_TSTRING)
        fail(e, at, "expected string, got %s", luaL_typename(L, idx));
      size_t n;
      const char* s = lua_tolstring(L, idx, &n);
      if (skipZero && n == 0) return;
      putTag(e, f.number, kLen);
      putVarint(e, n);
      reserve(e, n);
      std::memcpy(e.b->data + e.b->len, s, n);
      e.b->len += n;
      return;
    }
    case FieldType::Message:
    case FieldType::Group: {
      if (!lua_istable(L, idx)) fail(e, at, "expected table, got %s", luaL_typename(L, idx));
      if (f.type == FieldType::Group) {
        putTag(e, f.number, kStartGroup);
        encodeFields(e, f.sub, idx, depth + 1);
        putTag(e, f.number, kEndGroup);
      } else {
        putTag(e, f.number, kLen);
        size_t mark = beginLen(e);
        encodeFields(e, f.sub, idx, depth + 1);
        endLen(e, mark);
      }
      return;
    }
    default: {
      uint64_t bits = toBits(e, at, f, idx);
      if (skipZero && bits == 0) return;
      putTag(e, f.number, f.wire);
      putBits(e, f.wire, bits);
    }
  }
}

// List elements are fetched from Lua a batch at a time and popped together, which saves a
// stack call per element.
constexpr int kBatch = 32;

// Calls batch(first, count, types, base) for each run of up to kBatch elements of the list
// at v, pushed at base + 1.. with their Lua types, and pops them after.
template <typename Batch>
void inBatches(Enc& e, int v, lua_Integer n, Batch batch) {
  lua_State* L = e.L;
  if (!lua_checkstack(L, kBatch)) {
    lua_pushliteral(L, "protobuf.c: encode: out of Lua stack");
    raise(e);
  }
  const int base = lua_gettop(L);
  for (lua_Integer first = 1; first <= n; first += kBatch) {
    const int count = int(n - first + 1 < kBatch ? n - first + 1 : kBatch);
    int types[kBatch];
    for (int k = 0; k < count; ++k) types[k] = lua_rawgeti(L, v, first + k);
    batch(first, count, types, base);
    lua_settop(L, base);
  }
}

template <typename Put>
void eachElement(Enc& e, At& at, int v, lua_Integer n, Put put) {
  inBatches(e, v, n, [&](lua_Integer first, int count, const int* types, int base) {
    for (int k = 0; k < count; ++k) {
      at.elem = first + k;
      put(base + 1 + k, types[k]);
    }
  });
}

// The elements of a packed list. Each batch reserves room for its widest encoding and is
// written through a local pointer; `bits` answers the wire bits of one element.
template <uint8_t Wire, typename Bits>
void packedRun(Enc& e, int v, lua_Integer n, Bits bits) {
  inBatches(e, v, n, [&](lua_Integer first, int count, const int* types, int base) {
    reserve(e, size_t(count) * (Wire == kVarint ? 10 : Wire == kFixed64 ? 8 : 4));
    uint8_t* q = e.b->data + e.b->len;
    for (int k = 0; k < count; ++k) {
      uint64_t b = bits(base + 1 + k, types[k], first + k);  // touches no buffer
      if constexpr (Wire == kVarint) {
        q = writeVarint(q, b);
      } else {
        std::memcpy(q, &b, Wire == kFixed64 ? 8 : 4);  // little-endian host: low bytes
        q += Wire == kFixed64 ? 8 : 4;
      }
    }
    e.b->len = size_t(q - e.b->data);
  });
}

void encodePacked(Enc& e, At& at, const FieldDef& f, int v, lua_Integer n) {
  lua_State* L = e.L;
  // Anything but a plain value of the field's kind goes to toBits(), which converts it or
  // raises exactly as for a single field.
  auto slow = [&](int idx, lua_Integer i) {
    at.elem = i;
    return toBits(e, at, f, idx);
  };
  auto integer = [&](int idx, int type, lua_Integer i, auto make) -> uint64_t {
    int exact = 0;
    lua_Integer x = type == LUA_TNUMBER ? lua_tointegerx(L, idx, &exact) : 0;
    return exact ? make(x) : slow(idx, i);
  };
  auto plain = [](lua_Integer x) { return uint64_t(x); };
  switch (f.type) {
    case FieldType::Double:
      return packedRun<kFixed64>(e, v, n, [&](int idx, int type, lua_Integer i) {
        return type == LUA_TNUMBER ? std::bit_cast<uint64_t>(lua_tonumber(L, idx)) : slow(idx, i);
      });
    case FieldType::Int64:
    case FieldType::Uint64:
      return packedRun<kVarint>(
          e, v, n, [&](int idx, int type, lua_Integer i) { return integer(idx, type, i, plain); });
    case FieldType::Fixed64:
    case FieldType::Sfixed64:
      return packedRun<kFixed64>(
          e, v, n, [&](int idx, int type, lua_Integer i) { return integer(idx, type, i, plain); });
    case FieldType::Sint64:
      return packedRun<kVarint>(e, v, n, [&](int idx, int type, lua_Integer i) {
        return integer(idx, type, i,
                       [](lua_Integer x) { return (uint64_t(x) << 1) ^ uint64_t(x >> 63); });
      });
    default:
      break;
  }
  auto any = [&](int idx, int, lua_Integer i) { return slow(idx, i); };
  switch (f.wire) {
    case kFixed64:
      return packedRun<kFixed64>(e, v, n, any);
    case kFixed32:
      return packedRun<kFixed32>(e, v, n, any);
    default:
      return packedRun<kVarint>(e, v, n, any);
  }
}

void encodeList(Enc& e, At at, const FieldDef& f, int v, int depth) {
  lua_State* L = e.L;
  if (!lua_istable(L, v)) fail(e, at, "expected table (a list), got %s", luaL_typename(L, v));
  lua_Integer n = lua_Integer(lua_rawlen(L, v));
  at.part = At::kElement;
  if (f.packed) {
    if (n == 0) return;
    putTag(e, f.number, kLen);
    size_t mark = beginLen(e);
    encodePacked(e, at, f, v, n);
    endLen(e, mark);
    return;
  }
  if (f.type == FieldType::String || f.type == FieldType::Bytes) {
    eachElement(e, at, v, n, [&](int idx, int type) {
      if (type != LUA_TSTRING) return encodeValue(e, at, f, idx, false, depth);  // raises
      size_t len;
      const char* s = lua_tolstring(L, idx, &len);
      putTag(e, f.number, kLen);
      putVarint(e, len);
      reserve(e, len);
      std::memcpy(e.b->data + e.b->len, s, len);
      e.b->len += len;
    });
    return;
  }
  eachElement(e, at, v, n, [&](int idx, int) { encodeValue(e, at, f, idx, false, depth); });
}

void encodeMap(Enc& e, At at, const FieldDef& f, int v, int depth) {
  lua_State* L = e.L;
  if (!lua_istable(L, v)) fail(e, at, "expected table (a map), got %s", luaL_typename(L, v));
  const MessageDef& entry = e.s->messages[size_t(f.sub)];
  const FieldDef& kf = entry.fields[0];
  const FieldDef& vf = entry.fields[1];
  lua_pushnil(L);
  while (lua_next(L, v)) {  // key at -2, value at -1; neither is converted in place
    int val = lua_gettop(L);
    putTag(e, f.number, kLen);
    size_t mark = beginLen(e);
    at.part = At::kKey;
    encodeValue(e, at, kf, val - 1, false, depth);
    at.part = At::kValue;
    encodeValue(e, at, vf, val, false, depth);  // counted as decode counts it
    endLen(e, mark);
    lua_pop(L, 1);
  }
}

void checkOneof(Enc& e, const MessageDef& m, size_t fi, int tbl) {
  const FieldDef& f = m.fields[fi];
  const OneofDef& o = m.oneofs[size_t(f.oneof)];
  for (uint32_t g : o.fields) {
    if (g <= fi) continue;
    lua_rawgeti(e.L, e.names, m.fields[g].name + 1);
    if (lua_rawget(e.L, tbl) != LUA_TNIL) {
      lua_pushfstring(
          e.L, "protobuf.c: encode '%s': fields '%s' and '%s' of oneof '%s' are both set",
          m.fullName.c_str(), e.s->strings[size_t(f.name)].c_str(),
          e.s->strings[size_t(m.fields[g].name)].c_str(), e.s->strings[size_t(o.name)].c_str());
      raise(e);
    }
    lua_pop(e.L, 1);
  }
}

void encodeFields(Enc& e, int32_t mi, int tbl, int depth) {
  lua_State* L = e.L;
  const MessageDef& m = e.s->messages[size_t(mi)];
  if (depth > kMaxDepth) {
    lua_pushfstring(L,
                    "protobuf.c: encode '%s': nesting deeper than 100 levels (does a table "
                    "contain itself?)",
                    m.fullName.c_str());
    raise(e);
  }
  if (!lua_checkstack(L, 8)) {
    lua_pushliteral(L, "protobuf.c: encode: out of Lua stack");
    raise(e);
  }
  for (size_t i = 0; i < m.fields.size(); ++i) {
    const FieldDef& f = m.fields[i];
    lua_rawgeti(L, e.names, f.name + 1);
    if (lua_rawget(L, tbl) == LUA_TNIL) {
      lua_pop(L, 1);
      continue;
    }
    int v = lua_gettop(L);
    At at{&m, &f};
    if (f.oneof >= 0) checkOneof(e, m, i, tbl);
    if (f.map)
      encodeMap(e, at, f, v, depth);
    else if (f.repeated)
      encodeList(e, at, f, v, depth);
    else
      encodeValue(e, at, f, v, !f.presence, depth);
    lua_settop(L, v - 1);
  }
}

}  // namespace

void encodeMessage(lua_State* L, ModuleState& st, LuaSide side, int32_t msg, int table) {
  ++st.busy;
  Enc e{L, &st, st.schema.get(), &st.buffer, side.names};
  st.buffer.len = 0;
  encodeFields(e, msg, lua_absindex(L, table), 0);
  lua_pushlstring(L, reinterpret_cast<const char*>(st.buffer.data), st.buffer.len);
  // One huge message should not pin its buffer for the life of the state.
  if (st.buffer.cap > (size_t(1) << 20)) {
    std::free(st.buffer.data);
    st.buffer.data = nullptr;
    st.buffer.cap = 0;
  }
  st.buffer.len = 0;
  --st.busy;
}

}  // namespace eh::script::pbc
