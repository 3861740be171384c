// Hand-made wire bytes and tables: what decode accepts beyond protoc's own output, how
// absent fields read, and every kind of bad input in both directions.
#include "tests/script/pbc/PbcFixture.h"

namespace eh::script::pbc::test {
namespace {

using namespace std::string_literals;

// n levels of Recursive { next { next { ... } } }.
std::string nested(int n) {
  // Built from the innermost level outwards, each turn wrapping what exists so far: n = 1 gives 0a
  // 00 and n = 2 gives 0a 02 0a 00. The first 64 levels cost two bytes each; from then on the
  // content is 128 bytes or more and a level costs three. For n = 101 that makes 128 + 37 * 3 =
  // 239 bytes with the innermost tag at byte 237, the offset the nesting error below expects.
  std::string inner;
  for (int i = 0; i < n; ++i) {
    std::string len;
    // Writes the length as a varint, low seven bits first, with the high bit set while more
    // follows: 128 becomes 80 01. The exit test comes after the append, so a length of 0 still
    // produces its one byte.
    for (size_t v = inner.size();; v >>= 7) {
      len += char((v & 0x7f) | (v >= 0x80 ? 0x80 : 0));
      if (v < 0x80) break;
    }
    // 0a is the tag of field 1 with wire type 2, length-delimited (1 << 3 | 2). The s suffix makes
    // the literal a std::string, so that + concatenates.
    inner = "\x0a"s + len + inner;
  }
  return inner;
}

// n unknown groups (field 100), each inside the previous one.
std::string nestedGroups(int n) {
  std::string s;
  // The start tag is 100 << 3 | 3 = 803, as a varint a3 06. At two bytes a tag, the 101st group
  // opens at byte 200, where the depth error is expected.
  for (int i = 0; i < n; ++i) s += "\xa3\x06"s;
  // The matching end tag is 804, a4 06. All groups share one field number, so a run of starts
  // followed by as many ends closes them from the inside out.
  for (int i = 0; i < n; ++i) s += "\xa4\x06"s;
  return s;
}

// Every test starts on its own lua_State with the schemas registered, so globals such as wire or r
// do not carry over between tests, only between the rows of one test.
class Codec : public PbcFixture {};

// These inputs are valid wire format although an encoder working from the same schema would often
// write them differently. Each row decodes its bytes and compares the result with a Lua table,
// absent fields included.
TEST_F(Codec, DecodeAcceptsWhatOtherEncodersSend) {
  struct Case {
    const char* name;
    const char* type;
    // Many rows contain zero bytes. The s suffix keeps them, because it takes the length from the
    // literal instead of searching for a terminator.
    std::string wire;
    // A Lua expression for the expected message. It is compared rawly, so a field that merely
    // reads as its default counts as missing and must not be listed.
    const char* lua;
  };
  // Tags read as field number * 8 + wire type. 20 is field 4 as a varint and 22 the same field as
  // a length-delimited run, so both forms must feed one list: 20 01, then 22 02 02 03, then 20 04
  // gives {1, 2, 3, 4}. In the oneof row 8a 01 is field 17 and 90 01 is field 18; the later member
  // clears the earlier. The 5-byte varint ff ff ff ff 0f carries exactly 32 one bits, which an
  // int32 field has to read as -1.
  const Case cases[] = {
      {"empty input is an empty message", "eh.test.Everything", "", "{}"},
      {"single elements into a packed field", "eh.test.Everything", "\x20\x01\x20\x02"s,
       "{packed_ints = {1, 2}}"},
      {"a packed run into an unpacked field", "eh.test.Everything", "\x32\x02\x05\x06"s,
       "{unpacked_ints = {5, 6}}"},
      {"runs and single elements append in order", "eh.test.Everything",
       "\x20\x01\x22\x02\x02\x03\x18\x00\x20\x04"s, "{packed_ints = {1, 2, 3, 4}}"},
      {"unknown fields of every wire type are skipped", "eh.test.Everything",
       "\xa0\x06\x01"                              // varint
       "\xa1\x06\x01\x02\x03\x04\x05\x06\x07\x08"  // fixed64
       "\xa2\x06\x02\x61\x62"                      // length-delimited
       "\xa3\x06\x08\x01\xa2\x06\x00\xa4\x06"      // group holding fields
       "\xa5\x06\x01\x02\x03\x04"                  // fixed32
       "\x10\x01"s,
       "{mood = 'HAPPY'}"},
      {"a known field with another wire type is skipped", "eh.test.Everything",
       "\x1d\x01\x02\x03\x04\x48\x07\x10\x01"s, "{mood = 'HAPPY'}"},
      {"an enum number the schema does not know stays a number", "eh.test.Everything",
       "\x10\x63\x60\x01\x60\x07"s, "{mood = 99, moods = {'HAPPY', 7}}"},
      {"the last member of a oneof wins", "eh.test.Everything", "\x8a\x01\x01x\x90\x01\x05"s,
       "{number = 5}"},
      {"a message sent twice merges", "eh.test.Everything", "\x1a\x02\x08\x02\x1a\x02\x10\x04"s,
       "{where = {x = 1, y = 2}}"},
      {"a scalar sent twice keeps the last", "eh.test.Everything", "\x10\x01\x10\x00"s,
       "{mood = 'MOOD_NONE'}"},
      {"a map entry without key and value", "eh.test.Everything", "\x6a\x00"s,
       "{counts = {[''] = 0}}"},
      {"a map entry without its message value", "eh.test.Everything", "\x7a\x02\x08\x07"s,
       "{points = {[7] = {}}}"},
      {"a repeated map key keeps the last value", "eh.test.Everything",
       "\x6a\x05\x0a\x01k\x10\x01\x6a\x05\x0a\x01k\x10\x02"s, "{counts = {k = 2}}"},
      {"an int32 sent as a 5-byte varint", "eh.test.Scalars", "\x18\xff\xff\xff\xff\x0f"s,
       "{f_int32 = -1}"},
      {"100 levels of nesting", "eh.legacy.Recursive", nested(100),
       "(function() local t = {} local top = t for i = 2, 100 do t.next = {} t = t.next end "
       "t.next = {} return top end)()"},
      {"100 levels of unknown groups", "eh.test.Everything", nestedGroups(100), "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes travel as a global rather than inside the chunk text, so zeros, quotes and line
    // breaks need no escaping.
    setString("wire", c.wire);
    // Both asserts pass on a second value as their message: the decoder's error, or the path at
    // which deq found a difference. Either one becomes the text run returns, so a failing row
    // explains itself.
    EXPECT_EQ(run(std::string("local m, err = pb.decode('") + c.type +
                  "', wire)\n"
                  "assert(m, err)\nassert(deq(m, " +
                  c.lua + "))"),
              "");
  }
}

// The two directions fail in different ways. Bad wire bytes make decode return nil and a message,
// while a bad table makes encode raise; a wrong argument, such as an unknown type name, raises in
// both. The loop therefore checks returned and raised errors separately, and all rows share one
// Lua state.
TEST_F(Codec, BadInputIsRefused) {
  // kEncode wraps the input in a pb.encode call for the row's type. kEncodeLua runs the input as a
  // complete chunk, for tables that need statements to build and for calls with wrong arguments,
  // including the decode calls that raise.
  enum Dir { kDecode, kEncode, kEncodeLua };
  struct Case {
    const char* name;
    Dir dir;
    // Not used by kEncodeLua rows, whose chunk names the type itself.
    const char* type;
    // Where text follows a hex escape and begins with a hex digit, the literal is split, as in
    // "\x72\x05" "abc"; joined, the escape would swallow the letters.
    std::string input;  // wire bytes (decode), a table constructor or a chunk (encode)
    // The complete message for decode rows. For the raising rows the position "case:1: " is added
    // when comparing.
    const char* error;
  };
  // Byte offsets count from 0 over the whole input, also inside nested messages. In 1a 02 08 80 01
  // the inner message covers bytes 2 and 3, so its varint is cut at byte 3 even though 01 follows,
  // and the error names the inner type. An unclosed unknown group is reported at its start, byte
  // 0, but an unclosed known one where the input ends, byte 5. List elements count from 1, as in
  // Lua. In the range rows "| 0" turns the float 2^31 into an integer.
  const Case cases[] = {
      // decode answers nil and a message
      {"truncated tag", kDecode, "eh.test.Scalars", "\x80"s,
       "protobuf.c: decode 'eh.test.Scalars': truncated varint at byte 0"},
      {"truncated varint value", kDecode, "eh.test.Scalars", "\x18\x80"s,
       "protobuf.c: decode 'eh.test.Scalars': truncated varint at byte 1"},
      {"varint of 11 bytes", kDecode, "eh.test.Scalars",
       "\x18\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"s,
       "protobuf.c: decode 'eh.test.Scalars': varint longer than 10 bytes at byte 1"},
      {"string longer than the input", kDecode, "eh.test.Scalars",
       "\x72\x05"
       "abc"s,
       "protobuf.c: decode 'eh.test.Scalars': length past the end of the input at byte 1"},
      {"length of 2^64-1", kDecode, "eh.test.Scalars",
       "\x72\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"s,
       "protobuf.c: decode 'eh.test.Scalars': length past the end of the input at byte 1"},
      {"message longer than the input", kDecode, "eh.test.Everything", "\x1a\x03\x08"s,
       "protobuf.c: decode 'eh.test.Everything': length past the end of the input at byte 1"},
      {"nested message cut inside its length", kDecode, "eh.test.Everything",
       "\x1a\x02\x08\x80\x01"s,
       "protobuf.c: decode 'eh.test.common.Point': truncated varint at byte 3"},
      {"truncated fixed64", kDecode, "eh.test.Scalars", "\x09\x01\x02\x03"s,
       "protobuf.c: decode 'eh.test.Scalars': truncated fixed64 at byte 1"},
      {"truncated fixed32", kDecode, "eh.test.Scalars", "\x15\x01\x02"s,
       "protobuf.c: decode 'eh.test.Scalars': truncated fixed32 at byte 1"},
      {"packed fixed32 run of 6 bytes", kDecode, "eh.test.Everything",
       "\x42\x06\x01\x00\x00\x00\x02\x00"s,
       "protobuf.c: decode 'eh.test.Everything': truncated fixed32 at byte 6"},
      {"packed double run of 12 bytes", kDecode, "eh.test.Lists",
       "\x0a\x0c\x01\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00"s,
       "protobuf.c: decode 'eh.test.Lists': truncated fixed64 at byte 10"},
      {"varint of 11 bytes in a packed run", kDecode, "eh.test.Lists",
       "\x22\x0c\x01\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"s,
       "protobuf.c: decode 'eh.test.Lists': varint longer than 10 bytes at byte 3"},
      {"packed run ending inside its last varint", kDecode, "eh.test.Lists",
       "\x22\x03\x01\x80\x80"s, "protobuf.c: decode 'eh.test.Lists': truncated varint at byte 3"},
      // The bytes after the run would complete the varint: they are not the run's.
      {"packed run cut inside a varint before other fields", kDecode, "eh.test.Lists",
       "\x22\x02\x01\x80\x68\x01\x68\x01\x68\x01\x68\x01"s,
       "protobuf.c: decode 'eh.test.Lists': truncated varint at byte 3"},
      {"field number 0", kDecode, "eh.test.Scalars", "\x00\x01"s,
       "protobuf.c: decode 'eh.test.Scalars': invalid field number at byte 0"},
      {"wire type 6", kDecode, "eh.test.Scalars", "\x0e"s,
       "protobuf.c: decode 'eh.test.Scalars': invalid wire type 6 at byte 0"},
      {"wire type 7", kDecode, "eh.test.Scalars", "\x18\x01\x0f"s,
       "protobuf.c: decode 'eh.test.Scalars': invalid wire type 7 at byte 2"},
      {"end group without a start", kDecode, "eh.test.Scalars", "\x0c"s,
       "protobuf.c: decode 'eh.test.Scalars': end group without a matching start at byte 0"},
      {"unknown group without an end", kDecode, "eh.test.Scalars", "\xa3\x06\x08\x01"s,
       "protobuf.c: decode 'eh.test.Scalars': group without an end at byte 0"},
      {"unknown group closed by another number", kDecode, "eh.test.Scalars", "\xa3\x06\x0c"s,
       "protobuf.c: decode 'eh.test.Scalars': end group does not match its start at byte 2"},
      {"known group without an end", kDecode, "eh.legacy.Defaults", "\x40\x01\x63\x08\x01"s,
       "protobuf.c: decode 'eh.legacy.Defaults.Extra': group without an end at byte 5"},
      {"101 levels of nesting", kDecode, "eh.legacy.Recursive", nested(101),
       "protobuf.c: decode 'eh.legacy.Recursive': nesting deeper than 100 levels at byte 237"},
      {"101 levels of unknown groups", kDecode, "eh.test.Scalars", nestedGroups(101),
       "protobuf.c: decode 'eh.test.Scalars': nesting deeper than 100 levels at byte 200"},
      {"bad map entry", kDecode, "eh.test.Everything", "\x6a\x02\x10\x80"s,
       "protobuf.c: decode 'eh.test.Everything.CountsEntry': truncated varint at byte 3"},
      // encode raises, naming the message and the field, after the calling line
      {"string for int32", kEncode, "eh.test.Scalars", "{f_int32 = '1'}",
       "protobuf.c: encode 'eh.test.Scalars': field 'f_int32': expected integer, got string"},
      {"fraction for int64", kEncode, "eh.test.Scalars", "{f_int64 = 1.5}",
       "protobuf.c: encode 'eh.test.Scalars': field 'f_int64': number 1.5 has no integer "
       "representation"},
      {"float beyond int64", kEncode, "eh.test.Scalars", "{f_uint64 = 2^64}",
       "protobuf.c: encode 'eh.test.Scalars': field 'f_uint64': number 1.844674407371e+19 "
       "has no integer representation"},
      {"int32 out of range", kEncode, "eh.test.Scalars", "{f_int32 = 2^31 | 0}",
       "protobuf.c: encode 'eh.test.Scalars': field 'f_int32': 2147483648 is out of range "
       "for int32"},
      {"negative uint32", kEncode, "eh.test.Scalars", "{f_uint32 = -1}",
       "protobuf.c: encode 'eh.test.Scalars': field 'f_uint32': -1 is out of range for uint32"},
      {"number for bool", kEncode, "eh.test.Scalars", "{f_bool = 1}",
       "protobuf.c: encode 'eh.test.Scalars': field 'f_bool': expected boolean, got number"},
      {"number for string", kEncode, "eh.test.Scalars", "{f_string = 5}",
       "protobuf.c: encode 'eh.test.Scalars': field 'f_string': expected string, got number"},
      {"table for double", kEncode, "eh.test.Scalars", "{f_double = {}}",
       "protobuf.c: encode 'eh.test.Scalars': field 'f_double': expected number, got table"},
      {"unknown enum name", kEncode, "eh.test.Scalars", "{f_color = 'PURPLE'}",
       "protobuf.c: encode 'eh.test.Scalars': field 'f_color': 'PURPLE' is not a value of "
       "enum 'eh.test.common.Color'"},
      {"boolean for enum", kEncode, "eh.test.Scalars", "{f_color = true}",
       "protobuf.c: encode 'eh.test.Scalars': field 'f_color': expected enum name or number, "
       "got boolean"},
      {"number for message", kEncode, "eh.test.Everything", "{where = 5}",
       "protobuf.c: encode 'eh.test.Everything': field 'where': expected table, got number"},
      {"bad field inside a nested message", kEncode, "eh.test.Everything",
       "{child = {where = {x = 'a'}}}",
       "protobuf.c: encode 'eh.test.common.Point': field 'x': expected integer, got string"},
      {"string for a list", kEncode, "eh.test.Everything", "{names = 'a'}",
       "protobuf.c: encode 'eh.test.Everything': field 'names': expected table (a list), got "
       "string"},
      {"bad element of a packed list", kEncode, "eh.test.Everything", "{packed_ints = {1, 2.5}}",
       "protobuf.c: encode 'eh.test.Everything': field 'packed_ints' element 2: number 2.5 "
       "has no integer representation"},
      {"string for an element of a packed int64 list", kEncode, "eh.test.Lists",
       "{int64s = {1, '2'}}",
       "protobuf.c: encode 'eh.test.Lists': field 'int64s' element 2: expected integer, got "
       "string"},
      {"string for an element of a packed double list", kEncode, "eh.test.Lists",
       "{doubles = {1.5, '2'}}",
       "protobuf.c: encode 'eh.test.Lists': field 'doubles' element 2: expected number, got "
       "string"},
      {"fraction as the 40th element of a packed sint64 list", kEncodeLua, "",
       "local t = {} for i = 1, 39 do t[i] = i end t[40] = 0.5 "
       "return pb.encode('eh.test.Lists', {sint64s = t})",
       "protobuf.c: encode 'eh.test.Lists': field 'sint64s' element 40: number 0.5 has no "
       "integer representation"},
      {"out of range 35th element of a packed int32 list", kEncodeLua, "",
       "local t = {} for i = 1, 34 do t[i] = -i end t[35] = 2^31 | 0 "
       "return pb.encode('eh.test.Lists', {int32s = t})",
       "protobuf.c: encode 'eh.test.Lists': field 'int32s' element 35: 2147483648 is out of "
       "range for int32"},
      {"bad element of a message list", kEncode, "eh.test.Everything", "{path = {{x = 1}, 7}}",
       "protobuf.c: encode 'eh.test.Everything': field 'path' element 2: expected table, got "
       "number"},
      {"bad map key", kEncode, "eh.test.Everything", "{counts = {[1] = 2}}",
       "protobuf.c: encode 'eh.test.Everything': field 'counts' key: expected string, got "
       "number"},
      {"bad map value", kEncode, "eh.test.Everything", "{counts = {a = 'x'}}",
       "protobuf.c: encode 'eh.test.Everything': field 'counts' value: expected integer, got "
       "string"},
      {"fractional map key", kEncode, "eh.test.Everything", "{labels = {[0.5] = 'x'}}",
       "protobuf.c: encode 'eh.test.Everything': field 'labels' key: number 0.5 has no "
       "integer representation"},
      {"number for a group", kEncode, "eh.legacy.Defaults", "{id = 1, extra = 1}",
       "protobuf.c: encode 'eh.legacy.Defaults': field 'extra': expected table, got number"},
      {"two members of a oneof", kEncode, "eh.test.Everything", "{text = 'a', number = 1}",
       "protobuf.c: encode 'eh.test.Everything': fields 'text' and 'number' of oneof "
       "'choice' are both set"},
      {"a table that contains itself", kEncodeLua, "eh.test.Everything",
       "local t = {} t.child = t return pb.encode('eh.test.Everything', t)",
       "protobuf.c: encode 'eh.test.Everything': nesting deeper than 100 levels (does a "
       "table contain itself?)"},
      {"unknown type to encode", kEncodeLua, "", "return pb.encode('eh.test.Nope', {})",
       "protobuf.c: encode: unknown message type 'eh.test.Nope'"},
      {"unknown type to decode", kEncodeLua, "", "return pb.decode('Everything', '')",
       "protobuf.c: decode: unknown message type 'Everything'"},
      {"type name not a string", kEncodeLua, "", "return pb.decode(nil, '')",
       "protobuf.c: decode: type name expected, got nil"},
      {"bytes not a string", kEncodeLua, "", "return pb.decode('eh.test.Scalars', {})",
       "bad argument #2 to 'decode' (string expected, got table)"},
      {"table not a table", kEncodeLua, "", "return pb.encode('eh.test.Scalars', 'x')",
       "bad argument #2 to 'encode' (table expected, got string)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.dir == kDecode) {
      setString("wire", c.input);
      // ASSERT, because decode must not raise here: after an error r1 and r2 would keep the values
      // of the previous row and the checks below would judge those.
      ASSERT_EQ(run(std::string("r1, r2 = pb.decode('") + c.type + "', wire)"), "");
      // The type is checked in Lua first, since getString would also accept a number by converting
      // it to text. Had the input been accepted, r1 would be a table and this would fail.
      EXPECT_EQ(run("assert(r1 == nil and type(r2) == 'string')"), "");
      EXPECT_EQ(getString("r2"), c.error);
      continue;
    }
    std::string chunk = c.dir == kEncode
                            ? std::string("return pb.encode('") + c.type + "', " + c.input + ")"
                            : c.input;
    setString("chunk", chunk);
    // Loading the text inside Lua under the name '=case' gives errors the prefix "case:1:" instead
    // of the "test" that run uses. The pcall keeps the failure in ok and r, so run itself must
    // still answer "".
    ASSERT_EQ(run("ok, r = pcall(load(chunk, '=case'))"), "");
    // Rules out a chunk that succeeded, whose r would be the encoded string, before the text is
    // compared.
    EXPECT_EQ(run("assert(ok == false and type(r) == 'string')"), "");
    EXPECT_EQ(getString("r"), std::string("case:1: ") + c.error);
  }
  // The module keeps working after all of that.
  EXPECT_EQ(run("assert(pb.decode('eh.test.Scalars', pb.encode('eh.test.Scalars', "
                "{f_int32 = 3})).f_int32 == 3)"),
            "");
}

// Defaults are served by the metatable and never stored: next(m) finds nothing while m.level reads
// 7. Assigning m.level + 1 then creates a real entry, 8. The map entry 7a 00 has neither key nor
// value, so it lands under key 0 with an empty message whose x reads 0.
TEST_F(Codec, AbsentFieldsReadAsDefaultsExceptWherePresenceMatters) {
  // proto2: explicit defaults; oneof members, messages and lists read nil.
  EXPECT_EQ(run(R"(
    local m = assert(pb.decode('eh.legacy.Defaults', ''))
    assert(next(m) == nil, 'no field was on the wire')
    assert(getmetatable(m).__name == 'eh.legacy.Defaults')
    assert(m.level == 7 and m.title == 'novice' and m.active == true)
    assert(m.ratio == 0.5 and m.color == 'BLUE' and m.big == -1 and m.blob == '\1\2')
    assert(m.zero == 0 and m.kind == 'FIRST' and m.id == 0)
    assert(m.p_int == nil and m.p_str == nil and m.extra == nil and m.packed == nil)
    m.level = m.level + 1
    assert(rawget(m, 'level') == 8)
  )"),
            "");
  // proto3: zero values; `optional` fields, oneofs, messages and lists read nil.
  EXPECT_EQ(run(R"(
    local s = assert(pb.decode('eh.test.Scalars', ''))
    assert(math.type(s.f_double) == 'float' and s.f_double == 0)
    assert(math.type(s.f_int64) == 'integer' and s.f_int64 == 0)
    assert(s.f_string == '' and s.f_bytes == '' and s.f_bool == false)
    assert(s.f_color == 'COLOR_UNSPECIFIED')
    local e = assert(pb.decode('eh.test.Everything', ''))
    assert(e.mood == 'MOOD_NONE' and e.maybe == nil and e.text == nil and e.number == nil)
    assert(e.scalars == nil and e.packed_ints == nil and e.counts == nil)
    local p = assert(pb.decode('eh.test.Everything', '\x7a\x00')).points[0]
    assert(p.x == 0 and next(p) == nil)
  )"),
            "");
}

// A zero is dropped when the receiver could not tell it from an absent field, and written when
// presence itself carries meaning. Encoding is compared byte for byte, which also pins down the
// order of fields.
TEST_F(Codec, EncodeWritesZeroValuesOnlyWithExplicitPresence) {
  struct Case {
    const char* name;
    const char* type;
    const char* lua;
    // Lower-case hex as the prelude's hex() prints it. Adjacent literals join into one string, so
    // where a row is split has no effect.
    const char* hex;
  };
  // Some rows worked out: -0.0 equals 0 in a comparison, yet its sign bit must survive as the last
  // byte, 80. 2^40 takes five groups of seven zero bits, 80 each, then 20 for the remaining 2^5.
  // An int32 of -1 is widened to 64 bits, hence nine ff and 01. The proto2 row lists id first, but
  // the output runs by field number: 12, 40, 48. The long child holds 2 tag bytes, 2 length bytes
  // and 197 letters, 201 in all, written c9 01.
  const Case cases[] = {
      {"proto3 zero values are left out", "eh.test.Scalars",
       "{f_int32 = 0, f_string = '', f_bool = false, f_color = 'COLOR_UNSPECIFIED', "
       "f_double = 0.0}",
       ""},
      {"negative zero is not zero", "eh.test.Scalars", "{f_double = -0.0}", "090000000000000080"},
      {"proto3 optional zero is written", "eh.test.Everything", "{maybe = 0}", "a00100"},
      {"oneof zero is written", "eh.test.Everything", "{number = 0}", "900100"},
      {"proto2 zeros are written", "eh.legacy.Defaults", "{id = 0, zero = 0, title = ''}",
       "12004000"
       "4800"},
      {"empty lists write nothing", "eh.test.Everything", "{packed_ints = {}, names = {}}", ""},
      {"integral floats pass as integers", "eh.test.Scalars", "{f_int32 = 3.0, f_uint64 = 2^40}",
       "1803"
       "308080808080"
       "20"},
      {"enums by number", "eh.test.Scalars", "{f_color = 2}",
       "8001"
       "02"},
      {"negative int32 takes 10 bytes", "eh.test.Scalars", "{f_int32 = -1}",
       "18ffffffffffffffffff01"},
      {"keys the message lacks are ignored", "eh.test.Scalars", "{f_int32 = 1, nope = 2, [1] = 3}",
       "1801"},
      {"a 200-byte nested message gets a 2-byte length", "eh.test.Everything",
       "{where = {x = 1}, child = {text = string.rep('a', 197)}}", "1a020802aa01c9018a01c501"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A raised encode error ends the test here; otherwise out would still hold the previous row's
    // bytes.
    ASSERT_EQ(run(std::string("out = hex(pb.encode('") + c.type + "', " + c.lua + "))"), "");
    std::string got = getString("out");
    // The row is recognised by its name, so renaming it would bring the whole output into the
    // comparison. 24 hex digits are 12 bytes: four for where, then the tag and length of child and
    // of its text.
    if (std::string(c.name).find("200-byte") != std::string::npos)
      got = got.substr(0, 24);  // the tags and lengths, not the 197 'a's
    EXPECT_EQ(got, c.hex);
  }
}

}  // namespace
}  // namespace eh::script::pbc::test
