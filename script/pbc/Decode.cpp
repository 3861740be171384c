// Wire bytes straight into Lua tables.
//
// Failures do not raise: every step answers the position after what it read, or null
// after recording why in Dec, and decodeMessage() turns that into nil plus a message.
// Only a Lua memory error leaves by longjmp, which is why no frame here owns anything.
#include <bit>
#include <cstring>

#include "script/pbc/Codec.h"

namespace eh::script::pbc {

static_assert(std::endian::native == std::endian::little, "fixed-width fields are read in place");

namespace {

constexpr uint64_t kMaxFieldNumber = (uint64_t(1) << 29) - 1;

struct Dec {
  lua_State* L;
  const Schema* s;
  int names;
  int metas;
  const uint8_t* start;
  const char* error = nullptr;
  const uint8_t* at = nullptr;
  const MessageDef* where = nullptr;
};

const uint8_t* fail(Dec& d, const MessageDef& m, const uint8_t* at, const char* why) {
  d.error = why;
  d.at = at;
  d.where = &m;
  return nullptr;
}

// A varint of more than one byte. With eight bytes left and the varint within them (up
// to 56 bits: nearly every value a game sends), its seven-bit groups are pulled together
// from one 64-bit load; otherwise the loop runs to the end of the input or to the tenth
// byte, whichever comes first, so no byte needs a bounds check of its own.
const uint8_t* varintLong(Dec& d, const MessageDef& m, const uint8_t* p, const uint8_t* end,
                          uint64_t* out) {
  if (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    uint64_t stops = ~w & 0x8080808080808080u;  // the high bit of each final byte
    if (stops != 0) {
      int bits = std::countr_zero(stops) + 1;  // through the final byte's high bit
      uint64_t x = bits == 64 ? w : w & ((uint64_t(1) << bits) - 1);
      x = ((x & 0x7f007f007f007f00u) >> 1) | (x & 0x007f007f007f007fu);
      x = ((x & 0x3fff00003fff0000u) >> 2) | (x & 0x00003fff00003fffu);
      x = ((x & 0x0fffffff00000000u) >> 4) | (x & 0x000000000fffffffu);
      *out = x;
      return p + bits / 8;
    }
  }
  const size_t avail = size_t(end - p);
  const size_t limit = avail < 10 ? avail : 10;
  uint64_t v = 0;
  for (size_t i = 0; i < limit; ++i) {
    uint64_t b = p[i];
    v |= (b & 0x7f) << (7 * i);
    if (b < 0x80) {
      *out = v;
      return p + i + 1;
    }
  }
  return fail(d, m, p, limit == 10 ? "varint longer than 10 bytes" : "truncated varint");
}

inline const uint8_t* varint(Dec& d, const MessageDef& m, const uint8_t* p, const uint8_t* end,
                             uint64_t* out) {
  if (p < end && *p < 0x80) {
    *out = *p;
    return p + 1;
  }
  return varintLong(d, m, p, end, out);
}

// Reads a length prefix and checks that the bytes it announces are there.
inline const uint8_t* length(Dec& d, const MessageDef& m, const uint8_t* p, const uint8_t* end,
                             size_t* out) {
  const uint8_t* from = p;
  uint64_t n;
  if (!(p = varint(d, m, p, end, &n))) return nullptr;
  if (n > uint64_t(end - p)) return fail(d, m, from, "length past the end of the input");
  *out = size_t(n);
  return p;
}

inline void pushName(Dec& d, int32_t s) {
  lua_rawgeti(d.L, d.names, s + 1);
}

void newTable(Dec& d, int32_t mi) {
  const MessageDef& m = d.s->messages[size_t(mi)];
  lua_createtable(d.L, 0, int(m.fields.size() < 16 ? m.fields.size() : 16));
  lua_rawgeti(d.L, d.metas, mi + 1);
  lua_setmetatable(d.L, -2);
}

void pushEnum(Dec& d, int32_t ei, int32_t number) {
  int32_t name = d.s->enums[size_t(ei)].nameOf(number);
  if (name >= 0)
    pushName(d, name);
  else
    lua_pushinteger(d.L, number);  // open enums keep numbers this schema does not know
}

// Pushes the value of a field absent from a map entry.
void pushDefault(Dec& d, const FieldDef& f);

// Pushes one element of a field that is neither a message nor a group.
const uint8_t* pushScalar(Dec& d, const MessageDef& m, const FieldDef& f, const uint8_t* p,
                          const uint8_t* end) {
  lua_State* L = d.L;
  uint64_t v;
  if (f.wire != kVarint) switch (f.type) {  // varint kinds, the common case, skip this
      case FieldType::Double:
      case FieldType::Fixed64:
      case FieldType::Sfixed64: {
        if (end - p < 8) return fail(d, m, p, "truncated fixed64");
        std::memcpy(&v, p, 8);
        if (f.type == FieldType::Double)
          lua_pushnumber(L, std::bit_cast<double>(v));
        else
          lua_pushinteger(L, lua_Integer(v));
        return p + 8;
      }
      case FieldType::Float:
      case FieldType::Fixed32:
      case FieldType::Sfixed32: {
        if (end - p < 4) return fail(d, m, p, "truncated fixed32");
        uint32_t w;
        std::memcpy(&w, p, 4);
        if (f.type == FieldType::Float)
          lua_pushnumber(L, double(std::bit_cast<float>(w)));
        else if (f.type == FieldType::Fixed32)
          lua_pushinteger(L, lua_Integer(w));
        else
          lua_pushinteger(L, lua_Integer(int32_t(w)));
        return p + 4;
      }
      case FieldType::String:
      case FieldType::Bytes: {
        size_t n;
        if (!(p = length(d, m, p, end, &n))) return nullptr;
        lua_pushlstring(L, reinterpret_cast<const char*>(p), n);
        return p + n;
      }
      default:
        break;
    }
  if (!(p = varint(d, m, p, end, &v))) return nullptr;
  switch (f.type) {
    case FieldType::Int32:
      lua_pushinteger(L, int32_t(uint32_t(v)));
      break;
    case FieldType::Uint32:
      lua_pushinteger(L, lua_Integer(uint32_t(v)));
      break;
    case FieldType::Sint32: {
      uint32_t u = uint32_t(v);
      lua_pushinteger(L, int32_t((u >> 1) ^ (~(u & 1) + 1)));
      break;
    }
    case FieldType::Sint64:
      lua_pushinteger(L, lua_Integer((v >> 1) ^ (~(v & 1) + 1)));
      break;
    case FieldType::Bool:
      lua_pushboolean(L, v != 0);
      break;
    case FieldType::Enum:
      pushEnum(d, f.sub, int32_t(uint32_t(v)));
      break;
    default:
      lua_pushinteger(L, lua_Integer(v));
      break;  // int64, uint64 (same bits)
  }
  return p;
}

const uint8_t* skipField(Dec& d, const MessageDef& m, uint32_t wt, uint64_t number,
                         const uint8_t* tagAt, const uint8_t* p, const uint8_t* end, int depth) {
  uint64_t v;
  size_t n;
  switch (wt) {
    case kVarint:
      return varint(d, m, p, end, &v);
    case kFixed64:
      return end - p < 8 ? fail(d, m, p, "truncated fixed64") : p + 8;
    case kFixed32:
      return end - p < 4 ? fail(d, m, p, "truncated fixed32") : p + 4;
    case kLen:
      return (p = length(d, m, p, end, &n)) ? p + n : nullptr;
    case kStartGroup:
      if (depth + 1 > kMaxDepth) return fail(d, m, tagAt, "nesting deeper than 100 levels");
      for (;;) {
        if (p >= end) return fail(d, m, tagAt, "group without an end");
        const uint8_t* at = p;
        uint64_t tag;
        if (!(p = varint(d, m, p, end, &tag))) return nullptr;
        uint32_t w = uint32_t(tag & 7);
        if (w == kEndGroup) {
          if ((tag >> 3) == number) return p;
          return fail(d, m, at, "end group does not match its start");
        }
        if ((tag >> 3) == 0 || (tag >> 3) > kMaxFieldNumber)
          return fail(d, m, at, "invalid field number");
        if (!(p = skipField(d, m, w, tag >> 3, at, p, end, depth + 1))) return nullptr;
      }
    case 6:
      return fail(d, m, tagAt, "invalid wire type 6");
    default:
      return fail(d, m, tagAt, "invalid wire type 7");
  }
}

const uint8_t* decodeFields(Dec& d, int32_t mi, const uint8_t* p, const uint8_t* end, int depth,
                            uint64_t group, int names = 0);

// How many elements of repeated field f start at p (just after their first tag): those of
// a packed run, or the records with the same tag that follow one another. Growing a Lua
// list one element at a time rehashes it at every power of two, which costs more than
// this look-ahead. Only a size hint: malformed bytes just stop the count.
int countElements(const FieldDef& f, uint32_t wt, uint64_t tag, const uint8_t* p,
                  const uint8_t* end) {
  auto skipVarint = [&](const uint8_t* q) -> const uint8_t* {
    for (int i = 0; i < 10 && q < end; ++i)
      if (*q++ < 0x80) return q;
    return nullptr;
  };
  auto readLen = [&](const uint8_t*& q) -> bool {
    uint64_t n = 0;
    for (int shift = 0; shift < 64 && q < end; shift += 7) {
      uint8_t b = *q++;
      n |= uint64_t(b & 0x7f) << shift;
      if (b < 0x80) {
        if (n > uint64_t(end - q)) return false;
        q += n;
        return true;
      }
    }
    return false;
  };
  if (f.map) return 0;  // entries go to the hash part
  if (wt == kLen && f.packable) {
    const uint8_t* q = p;
    uint64_t n = 0;
    for (int shift = 0; shift < 64 && q < end; shift += 7) {
      uint8_t b = *q++;
      n |= uint64_t(b & 0x7f) << shift;
      if (b < 0x80) break;
    }
    if (n > uint64_t(end - q)) return 0;
    if (f.wire == kFixed64) return int(n / 8);
    if (f.wire == kFixed32) return int(n / 4);
    // Every element ends in one byte below 0x80: count those, eight bytes at a time.
    int count = 0;
    const uint8_t* r = q;
    for (const uint8_t* stop = q + n; stop - r >= 8; r += 8) {
      uint64_t w;
      std::memcpy(&w, r, 8);
      // Each such byte leaves a 1 in its lane; the multiply adds the eight lanes up.
      count += int((((~w & 0x8080808080808080u) >> 7) * 0x0101010101010101u) >> 56);
    }
    for (; r < q + n; ++r) count += *r < 0x80;
    return count;
  }
  if (tag >= 0x80) return 0;  // one-byte tags cover fields 1 to 15, the common case
  int count = 0;
  for (const uint8_t* q = p; count < (1 << 20);) {
    ++count;
    if (wt == kLen) {
      if (!readLen(q)) break;
    } else if (wt == kVarint) {
      if (!(q = skipVarint(q))) break;
    } else if (wt == kFixed64 || wt == kFixed32) {
      size_t w = wt == kFixed64 ? 8 : 4;
      if (size_t(end - q) < w) break;
      q += w;
    } else {
      break;  // groups: not worth the walk
    }
    if (q >= end || *q != tag) break;
    ++q;
  }
  return count;
}

// The elements of a packed run [p, q) appended to the list at stack index `list`. One
// loop per element kind, so that the kind is not dispatched again for every element;
// what each element becomes, and where a malformed run fails, is as in pushScalar().
template <FieldType T>
const uint8_t* packedVarints(Dec& d, const MessageDef& m, const FieldDef& f, const uint8_t* p,
                             const uint8_t* q, int list, lua_Integer* len) {
  lua_State* L = d.L;
  lua_Integer n = *len;
  while (p < q) {
    uint64_t v;
    if (*p < 0x80) {
      v = *p++;
    } else if (!(p = varintLong(d, m, p, q, &v))) {
      *len = n;
      return nullptr;
    }
    if constexpr (T == FieldType::Int32)
      lua_pushinteger(L, int32_t(uint32_t(v)));
    else if constexpr (T == FieldType::Uint32)
      lua_pushinteger(L, lua_Integer(uint32_t(v)));
    else if constexpr (T == FieldType::Sint32)
      lua_pushinteger(L, int32_t((uint32_t(v) >> 1) ^ (~(uint32_t(v) & 1) + 1)));
    else if constexpr (T == FieldType::Sint64)
      lua_pushinteger(L, lua_Integer((v >> 1) ^ (~(v & 1) + 1)));
    else if constexpr (T == FieldType::Bool)
      lua_pushboolean(L, v != 0);
    else if constexpr (T == FieldType::Enum)
      pushEnum(d, f.sub, int32_t(uint32_t(v)));
    else
      lua_pushinteger(L, lua_Integer(v));  // int64, uint64 (same bits)
    lua_rawseti(L, list, ++n);
  }
  *len = n;
  return p;
}

template <size_t W, typename Push>
const uint8_t* packedFixed(Dec& d, const MessageDef& m, const uint8_t* p, const uint8_t* q,
                           int list, lua_Integer* len, Push push) {
  lua_State* L = d.L;
  lua_Integer n = *len;
  for (; size_t(q - p) >= W; p += W) {
    push(L, p);
    lua_rawseti(L, list, ++n);
  }
  *len = n;
  if (p < q) return fail(d, m, p, W == 8 ? "truncated fixed64" : "truncated fixed32");
  return p;
}

const uint8_t* decodePacked(Dec& d, const MessageDef& m, const FieldDef& f, const uint8_t* p,
                            const uint8_t* q, int list, lua_Integer* len) {
  switch (f.type) {
    case FieldType::Double:
      return packedFixed<8>(d, m, p, q, list, len, [](lua_State* L, const uint8_t* at) {
        double x;
        std::memcpy(&x, at, 8);
        lua_pushnumber(L, x);
      });
    case FieldType::Fixed64:
    case FieldType::Sfixed64:
      return packedFixed<8>(d, m, p, q, list, len, [](lua_State* L, const uint8_t* at) {
        int64_t x;
        std::memcpy(&x, at, 8);
        lua_pushinteger(L, lua_Integer(x));
      });
    case FieldType::Float:
      return packedFixed<4>(d, m, p, q, list, len, [](lua_State* L, const uint8_t* at) {
        float x;
        std::memcpy(&x, at, 4);
        lua_pushnumber(L, double(x));
      });
    case FieldType::Fixed32:
      return packedFixed<4>(d, m, p, q, list, len, [](lua_State* L, const uint8_t* at) {
        uint32_t x;
        std::memcpy(&x, at, 4);
        lua_pushinteger(L, lua_Integer(x));
      });
    case FieldType::Sfixed32:
      return packedFixed<4>(d, m, p, q, list, len, [](lua_State* L, const uint8_t* at) {
        int32_t x;
        std::memcpy(&x, at, 4);
        lua_pushinteger(L, lua_Integer(x));
      });
    case FieldType::Int32:
      return packedVarints<FieldType::Int32>(d, m, f, p, q, list, len);
    case FieldType::Uint32:
      return packedVarints<FieldType::Uint32>(d, m, f, p, q, list, len);
    case FieldType::Sint32:
      return packedVarints<FieldType::Sint32>(d, m, f, p, q, list, len);
    case FieldType::Sint64:
      return packedVarints<FieldType::Sint64>(d, m, f, p, q, list, len);
    case FieldType::Bool:
      return packedVarints<FieldType::Bool>(d, m, f, p, q, list, len);
    case FieldType::Enum:
      return packedVarints<FieldType::Enum>(d, m, f, p, q, list, len);
    default:
      return packedVarints<FieldType::Int64>(d, m, f, p, q, list, len);
  }
}

// Decodes a nested message or group into the table on top of the stack.
const uint8_t* decodeChild(Dec& d, const MessageDef& m, const FieldDef& f, const uint8_t* tagAt,
                           const uint8_t* p, const uint8_t* end, int depth, int names = 0) {
  if (depth + 1 > kMaxDepth) return fail(d, m, tagAt, "nesting deeper than 100 levels");
  if (!lua_checkstack(d.L, 8)) return fail(d, m, tagAt, "out of Lua stack");
  if (f.type == FieldType::Group) return decodeFields(d, f.sub, p, end, depth + 1, f.number, names);
  size_t n;
  if (!(p = length(d, m, p, end, &n))) return nullptr;
  return decodeFields(d, f.sub, p, p + n, depth + 1, 0, names) ? p + n : nullptr;
}

// One key/value entry of a map field into the table on top of the stack.
const uint8_t* decodeMapEntry(Dec& d, const MessageDef& m, const FieldDef& f, const uint8_t* tagAt,
                              const uint8_t* p, const uint8_t* end, int depth) {
  lua_State* L = d.L;
  size_t n;
  if (!(p = length(d, m, p, end, &n))) return nullptr;
  const uint8_t* q = p + n;
  const MessageDef& e = d.s->messages[size_t(f.sub)];
  const FieldDef& kf = e.fields[0];
  const FieldDef& vf = e.fields[1];
  pushDefault(d, kf);  // map, key
  pushDefault(d, vf);  // map, key, value
  while (p < q) {
    const uint8_t* at = p;
    uint64_t tag;
    if (!(p = varint(d, e, p, q, &tag))) return nullptr;
    uint32_t wt = uint32_t(tag & 7);
    uint64_t num = tag >> 3;
    if (num == 1 && wt == kf.wire) {
      if (!(p = pushScalar(d, e, kf, p, q))) return nullptr;
      lua_replace(L, -3);
    } else if (num == 2 && wt == vf.wire) {
      if (vf.type == FieldType::Message) {
        if (!(p = decodeChild(d, e, vf, at, p, q, depth))) return nullptr;
      } else {
        if (!(p = pushScalar(d, e, vf, p, q))) return nullptr;
        lua_replace(L, -2);
      }
    } else if (wt == kEndGroup) {
      return fail(d, e, at, "end group without a matching start");
    } else {
      if (num == 0 || num > kMaxFieldNumber) return fail(d, e, at, "invalid field number");
      if (!(p = skipField(d, e, wt, num, at, p, q, depth + 1))) return nullptr;
    }
  }
  (void)tagAt;
  lua_rawset(L, -3);
  return q;
}

// Removes the other member of f's oneof, so that the last member on the wire wins.
void clearOneof(Dec& d, const MessageDef& m, const FieldDef& f, int tbl) {
  for (uint32_t g : m.oneofs[size_t(f.oneof)].fields) {
    const FieldDef& other = m.fields[g];
    if (&other == &f) continue;
    pushName(d, other.name);
    if (lua_rawget(d.L, tbl) != LUA_TNIL) {
      pushName(d, other.name);
      lua_pushnil(d.L);
      lua_rawset(d.L, tbl);
    }
    lua_pop(d.L, 1);
  }
}

// Pushes the names of m's fields, in field order, for the elements of a list of m; answers
// the stack index of the first, or 0 where the stack cannot take them.
int pushFieldNames(Dec& d, const MessageDef& m) {
  const int n = int(m.fields.size());
  if (n > 64 || !lua_checkstack(d.L, n + 8)) return 0;
  for (const FieldDef& f : m.fields) pushName(d, f.name);
  return lua_gettop(d.L) - n + 1;
}

// Decodes fields into the table on top of the stack until `end`, or for a group until its
// end tag. Answers the position after what it read; the stack is as on entry. With
// `names`, the field names of message mi sit on the stack from that index (see
// pushFieldNames), which spares a table lookup for each field.
const uint8_t* decodeFields(Dec& d, int32_t mi, const uint8_t* p, const uint8_t* end, int depth,
                            uint64_t group, int names) {
  lua_State* L = d.L;
  const MessageDef& m = d.s->messages[size_t(mi)];
  const int tbl = lua_gettop(L);
  // Elements of one repeated field usually arrive together: its list stays at tbl + 1
  // while they do, instead of being looked up again for every element.
  const FieldDef* open = nullptr;
  lua_Integer openLen = 0;
  while (p < end) {
    const uint8_t* tagAt = p;
    uint64_t tag;
    if (!(p = varint(d, m, p, end, &tag))) return nullptr;
    uint32_t wt = uint32_t(tag & 7);
    uint64_t num = tag >> 3;
    if (wt == kEndGroup) {
      if (group != 0 && num == group) {
        lua_settop(L, tbl);
        return p;
      }
      return fail(d, m, tagAt, "end group without a matching start");
    }
    if (num == 0 || num > kMaxFieldNumber) return fail(d, m, tagAt, "invalid field number");
    const FieldDef* f = m.find(num);
    // Unknown fields, and known ones sent with another wire type, are skipped.
    if (!f || (f->wire != wt && !(f->packable && wt == kLen))) {
      if (!(p = skipField(d, m, wt, num, tagAt, p, end, depth))) return nullptr;
      continue;
    }

    if (!f->repeated) {
      if (f->oneof >= 0) clearOneof(d, m, *f, tbl);
      if (names)
        lua_pushvalue(L, names + int(f - m.fields.data()));
      else
        pushName(d, f->name);
      if (f->type == FieldType::Message || f->type == FieldType::Group) {
        // A message sent twice merges into the first, as in every protobuf runtime.
        lua_pushvalue(L, -1);
        if (lua_rawget(L, tbl) != LUA_TTABLE) {
          lua_pop(L, 1);
          newTable(d, f->sub);
        }
        if (!(p = decodeChild(d, m, *f, tagAt, p, end, depth))) return nullptr;
      } else if (!(p = pushScalar(d, m, *f, p, end))) {
        return nullptr;
      }
      lua_rawset(L, tbl);
      continue;
    }

    if (open != f) {
      lua_settop(L, tbl);
      pushName(d, f->name);
      if (lua_rawget(L, tbl) == LUA_TTABLE) {
        openLen = lua_Integer(lua_rawlen(L, -1));
      } else {
        lua_pop(L, 1);
        lua_createtable(L, countElements(*f, wt, tag, p, end), 0);
        pushName(d, f->name);
        lua_pushvalue(L, -2);
        lua_rawset(L, tbl);
        openLen = 0;
      }
      open = f;
    }
    if (f->map) {
      if (!lua_checkstack(L, 8)) return fail(d, m, tagAt, "out of Lua stack");
      if (!(p = decodeMapEntry(d, m, *f, tagAt, p, end, depth))) return nullptr;
    } else if (f->type == FieldType::Message || f->type == FieldType::Group) {
      // Elements that follow one another under the same one-byte tag are taken here,
      // without going back through the field lookup.
      // From the second on, the element type's field names wait on the stack.
      int subNames = 0;
      for (;;) {
        newTable(d, f->sub);
        if (!(p = decodeChild(d, m, *f, tagAt, p, end, depth, subNames))) return nullptr;
        lua_rawseti(L, tbl + 1, ++openLen);
        if (tag >= 0x80 || p >= end || *p != tag) break;
        tagAt = p++;
        if (!subNames) subNames = pushFieldNames(d, d.s->messages[size_t(f->sub)]);
      }
      if (subNames) lua_settop(L, subNames - 1);
    } else if (wt == kLen && f->packable) {  // a packed run
      size_t n;
      if (!(p = length(d, m, p, end, &n))) return nullptr;
      if (!(p = decodePacked(d, m, *f, p, p + n, tbl + 1, &openLen))) return nullptr;
    } else {
      for (;;) {
        if (!(p = pushScalar(d, m, *f, p, end))) return nullptr;
        lua_rawseti(L, tbl + 1, ++openLen);
        if (tag >= 0x80 || p >= end || *p != tag) break;
        ++p;
      }
    }
  }
  if (group != 0) return fail(d, m, end, "group without an end");
  lua_settop(L, tbl);
  return p;
}

void pushDefault(Dec& d, const FieldDef& f) {
  if (f.type == FieldType::Message || f.type == FieldType::Group)
    newTable(d, f.sub);
  else
    pushScalarDefault(d.L, *d.s, f, [&d](int32_t i) { pushName(d, i); });
}

}  // namespace

int decodeMessage(lua_State* L, const Schema& s, LuaSide side, int32_t msg, const char* data,
                  size_t size) {
  const int base = lua_gettop(L);
  luaL_checkstack(L, 16, "protobuf.c: decode");
  Dec d{L, &s, side.names, side.metas, reinterpret_cast<const uint8_t*>(data)};
  newTable(d, msg);
  if (decodeFields(d, msg, d.start, d.start + size, 0, 0)) return 1;
  lua_settop(L, base);
  lua_pushnil(L);
  lua_pushfstring(L, "protobuf.c: decode '%s': %s at byte %I", d.where->fullName.c_str(), d.error,
                  lua_Integer(d.at - d.start));
  return 2;
}

}  // namespace eh::script::pbc
