// Both directions against protoc's own encoding: protoc --encode -> pb.decode, and
// pb.encode -> protoc --decode, for every field kind of the test schemas.
#include "tests/script/pbc/PbcFixture.h"

namespace eh::script::pbc::test {
namespace {

// Checks pb.encode and pb.decode with protoc as the reference. A case spells one message twice, as
// protoc text and as a Lua table, and three tests walk the same cases: protoc's bytes must decode
// to the table, the encoded table must read back in protoc as the same message, and decoding then
// encoding must give protoc's bytes again. Bytes cross between C++ and Lua in the globals wire and
// again. The long-list test generates its own input and checks both directions in one go.
struct Case {
  // Shown in failure traces. DecodedTableEncodesToProtocBytes also picks the oneof case by its
  // exact name, so renaming that case would drop it from the byte comparison.
  const char* name;
  const char* type;
  const char* text;  // protoc text format
  // Pasted into a Lua chunk as an expression. Unsigned 64-bit values are written as the signed
  // integer with the same bits: 18446744073709551615 is -1 and 9223372036854775808 is
  // math.mininteger. The named constant is needed because Lua reads the literal
  // 9223372036854775808 as a float.
  const char* lua;   // the same message as a Lua table constructor
};

// Many numbers sit where an encoding changes length. 127 fits one varint byte and 128 takes two;
// zigzag turns 64 into 128 and -65 into 129, also two bytes. 72057594037927935 is 2^56 - 1 and
// fills eight groups of seven bits, while one more needs a ninth byte. The map key
// 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through a Lua float would
// change the key.
const Case kCases[] = {
    {"scalars at their limits", "eh.test.Scalars",
     R"(f_double: -2.5 f_float: 0.25 f_int32: -2147483648 f_int64: -9223372036854775808
        f_uint32: 4294967295 f_uint64: 18446744073709551615 f_sint32: -1
        f_sint64: 9223372036854775807 f_fixed32: 4294967295 f_fixed64: 9223372036854775808
        f_sfixed32: -5 f_sfixed64: -6 f_bool: true f_string: "h\303\251llo\n"
        f_bytes: "\000\377\001" f_color: BLUE)",
     R"({f_double = -2.5, f_float = 0.25, f_int32 = -2147483648, f_int64 = math.mininteger,
         f_uint32 = 4294967295, f_uint64 = -1, f_sint32 = -1, f_sint64 = math.maxinteger,
         f_fixed32 = 4294967295, f_fixed64 = math.mininteger, f_sfixed32 = -5,
         f_sfixed64 = -6, f_bool = true, f_string = "h\xc3\xa9llo\n", f_bytes = "\0\xff\1",
         f_color = "BLUE"})"},
    {"small scalars", "eh.test.Scalars",
     R"(f_double: 1e+100 f_float: -1 f_int32: 1 f_int64: 300 f_uint32: 127 f_uint64: 128
        f_sint32: 64 f_sint64: -65 f_fixed32: 1 f_fixed64: 2 f_sfixed32: 2147483647
        f_sfixed64: -9223372036854775808 f_string: "x")",
     R"({f_double = 1e100, f_float = -1.0, f_int32 = 1, f_int64 = 300, f_uint32 = 127,
         f_uint64 = 128, f_sint32 = 64, f_sint64 = -65, f_fixed32 = 1, f_fixed64 = 2,
         f_sfixed32 = 2147483647, f_sfixed64 = math.mininteger, f_string = "x"})"},
    {"every composite kind", "eh.test.Everything",
     R"(scalars { f_int32: 5 f_color: RED } mood: GRUMPY where { x: 1 y: -1 }
        packed_ints: [1, -1, 300] packed_sints: [-3, 3] unpacked_ints: [0, 7]
        doubles: [1.5, -0.5] fixeds: [1, 4294967295] names: ["a", ""] blobs: ["\001"]
        path { x: 2 } path { } moods: [HAPPY, MOOD_NONE, GRUMPY]
        counts { key: "a" value: 1 } counts { key: "b" value: -2 }
        labels { key: -5 value: "neg" } labels { key: 9007199254740993 value: "big" }
        points { key: 7 value { y: 3 } } flags { key: true value: HAPPY }
        flags { key: false value: GRUMPY } spot { x: 3 } maybe: 0
        child { text: "inner" child { number: -1 } }
        odd { key: -3 value: 18446744073709551615 } far_field: 9)",
     R"({scalars = {f_int32 = 5, f_color = "RED"}, mood = "GRUMPY", where = {x = 1, y = -1},
         packed_ints = {1, -1, 300}, packed_sints = {-3, 3}, unpacked_ints = {0, 7},
         doubles = {1.5, -0.5}, fixeds = {1, 4294967295}, names = {"a", ""}, blobs = {"\1"},
         path = {{x = 2}, {}}, moods = {"HAPPY", "MOOD_NONE", "GRUMPY"},
         counts = {a = 1, b = -2}, labels = {[-5] = "neg", [9007199254740993] = "big"},
         points = {[7] = {y = 3}}, flags = {[true] = "HAPPY", [false] = "GRUMPY"},
         spot = {x = 3}, maybe = 0, child = {text = "inner", child = {number = -1}},
         odd = {[-3] = -1}, far_field = 9})"},
    {"oneof holding a number", "eh.test.Everything", "number: -7", "{number = -7}"},
    {"proto2 fields set to zero, groups, closed enum", "eh.legacy.Defaults",
     R"(level: 0 title: "" active: false ratio: 0 color: RED big: 1 blob: "" id: 1 zero: 0
        packed: [1, 2] plain: [3, 4] Extra { a: 1 b: "x" } Item { n: 1 } Item { n: 2 }
        p_str: "s" kind: SECOND)",
     R"({level = 0, title = "", active = false, ratio = 0.0, color = "RED", big = 1,
         blob = "", id = 1, zero = 0, packed = {1, 2}, plain = {3, 4},
         extra = {a = 1, b = "x"}, item = {{n = 1}, {n = 2}}, p_str = "s", kind = "SECOND"})"},
    {"a list of messages setting different fields", "eh.test.Everything",
     "path { x: 1 } path { y: -2 } path { x: 3 y: 4 } path { } path { y: 5 } mood: HAPPY",
     "{path = {{x = 1}, {y = -2}, {x = 3, y = 4}, {}, {y = 5}}, mood = 'HAPPY'}"},
    {"every packable kind in lists", "eh.test.Lists",
     R"(doubles: [1.5, -0.25, 1e+300] floats: [0.5, -2] int32s: [0, -1, 2147483647, -2147483648]
        int64s: [0, 1, 127, 128, 16383, 16384, 2097152, 268435456, 34359738368,
                 4398046511104, 562949953421312, 72057594037927935, 72057594037927936,
                 9223372036854775807, -1, -9223372036854775808, 300]
        uint32s: [4294967295, 0, 128] uint64s: [18446744073709551615, 9223372036854775808, 1]
        sint32s: [-1, 1, -2147483648, 2147483647] sint64s: [-9223372036854775808, 0, -64]
        fixed32s: [4294967295, 7] fixed64s: [18446744073709551615, 3]
        sfixed32s: [-2147483648, 5] sfixed64s: [-9223372036854775808, -5]
        bools: [true, false, true] colors: [BLUE, COLOR_UNSPECIFIED, RED])",
     R"({doubles = {1.5, -0.25, 1e300}, floats = {0.5, -2.0}, int32s = {0, -1, 2147483647, -2147483648},
         int64s = {0, 1, 127, 128, 16383, 16384, 2097152, 268435456, 34359738368,
                   4398046511104, 562949953421312, 72057594037927935, 72057594037927936,
                   math.maxinteger, -1, math.mininteger, 300},
         uint32s = {4294967295, 0, 128}, uint64s = {-1, math.mininteger, 1},
         sint32s = {-1, 1, -2147483648, 2147483647}, sint64s = {math.mininteger, 0, -64},
         fixed32s = {4294967295, 7}, fixed64s = {-1, 3}, sfixed32s = {-2147483648, 5},
         sfixed64s = {math.mininteger, -5}, bools = {true, false, true},
         colors = {"BLUE", "COLOR_UNSPECIFIED", "RED"}})"},
    // The last varints of the input have fewer than eight bytes after their start.
    {"long varints at the end of the input", "eh.test.Lists",
     "int64s: [72057594037927935, 562949953421312, 4398046511104]",
     "{int64s = {72057594037927935, 562949953421312, 4398046511104}}"},
    {"a ten-byte varint at the end of the input", "eh.test.Lists",
     "uint64s: [1, 18446744073709551615]", "{uint64s = {1, -1}}"},
    {"recursive message", "eh.legacy.Recursive",
     "depth: 1 next { depth: 2 next { next { depth: 4 } } }",
     "{depth = 1, next = {depth = 2, next = {next = {depth = 4}}}}"},
};

class RoundTrip : public PbcFixture {
 protected:
  // protoc's --encode or --decode of one of the test schemas.
  ProtocResult protoc(const std::string& mode, const char* type, const std::string& input) {
    // All three schema files are named so that type may come from any of them. In encode mode the
    // input is text and the output is bytes; decode mode is the reverse.
    return runProtoc(dir_,
                     "-I '" PBC_PROTO_DIR "' --" + mode + "=" + type +
                         " common.proto everything.proto legacy.proto",
                     input);
  }
  TempDir dir_{"eh_pbc_"};
};

TEST_F(RoundTrip, ProtocEncodingDecodesToTheTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ProtocResult enc = protoc("encode", c.type, c.text);
    // Ends the whole test, as the checks below need these bytes. A failed EXPECT further down
    // still lets the remaining cases run.
    ASSERT_EQ(enc.status, 0) << enc.err;
    setString("wire", enc.out);
    EXPECT_EQ(run(std::string("local m, err = pb.decode('") + c.type +
                  "', wire)\n"
                  "assert(m, err)\n"
                  "assert(deq(m, " +
                  c.lua + "))"),
              "");
  }
}

TEST_F(RoundTrip, EncodedTableDecodesInProtocToTheSameMessage) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // protoc's own rendering of the expected message is the reference text.
    ProtocResult enc = protoc("encode", c.type, c.text);
    ASSERT_EQ(enc.status, 0) << enc.err;
    // c.text cannot be compared directly: it uses shorthand such as [1, 2], while protoc prints
    // one element per line. Sending it through encode and decode gives the expected message in
    // protoc's own layout.
    ProtocResult want = protoc("decode", c.type, enc.out);
    ASSERT_EQ(want.status, 0) << want.err;

    // Fatal, since after a failed run wire could still hold the previous case's bytes.
    ASSERT_EQ(run(std::string("wire = pb.encode('") + c.type + "', " + c.lua + ")"), "");
    ProtocResult got = protoc("decode", c.type, getString("wire"));
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, want.out);
  }
}

TEST_F(RoundTrip, DecodedTableEncodesToProtocBytes) {
  // Without maps (whose entry order is free) the bytes match protoc's exactly.
  for (const Case& c : kCases) {
    if (std::string(c.type) == "eh.test.Everything" &&
        std::string(c.name) != "oneof holding a number")
      continue;
    SCOPED_TRACE(c.name);
    ProtocResult enc = protoc("encode", c.type, c.text);
    ASSERT_EQ(enc.status, 0) << enc.err;
    setString("wire", enc.out);
    // Equal bytes prove more than equal tables: field order, the choice of packed or unpacked
    // lists and varint lengths must also match protoc's.
    ASSERT_EQ(
        run(std::string("again = pb.encode('") + c.type + "', pb.decode('" + c.type + "', wire))"),
        "");
    EXPECT_EQ(getString("again"), enc.out);
  }
}

TEST_F(RoundTrip, LongListsMatchProtocBothWays) {
  // Longer than what encode fetches from a list at a time, with values of every length.
  std::string text, lua = "{";
  const char* fields[] = {"int64s", "sint64s", "doubles", "uint32s", "bools"};
  for (const char* field : fields) {
    text += std::string(field) + ": [";
    lua += std::string(field) + " = {";
    for (int i = 0; i < 75; ++i) {
      std::string v;
      // Comparing pointers works because field is copied from this same array. The shift stops at
      // 62, so the power of two stays positive in int64 before odd i negates it: i = 3 gives -8 +
      // 3 = -5, and i = 62 gives 2^62 + 62. For uint32s the shift starts over at 32, so i = 31
      // gives 2147483648 and i = 32 gives 1. The doubles end in .25, which binary stores exactly.
      if (field == fields[0] || field == fields[1])
        v = std::to_string((int64_t(1) << (i % 63)) * (i % 2 ? -1 : 1) + i);
      else if (field == fields[2])
        v = std::to_string(i) + ".25";
      else if (field == fields[3])
        v = std::to_string(uint32_t(1) << (i % 32));
      else
        v = i % 3 ? "true" : "false";
      // These spellings of v mean the same in protoc text and in Lua, so both inputs grow from one
      // value and cannot drift apart.
      text += (i ? ", " : "") + v;
      lua += (i ? ", " : "") + v;
    }
    text += "] ";
    lua += "}, ";
  }
  lua += "}";
  ProtocResult enc = protoc("encode", "eh.test.Lists", text);
  ASSERT_EQ(enc.status, 0) << enc.err;
  setString("wire", enc.out);
  EXPECT_EQ(run("local m, err = pb.decode('eh.test.Lists', wire)\nassert(m, err)\nassert(deq(m, " +
                lua + "))"),
            "");
  // Encodes the table built from literals, not the decoded one, so encode is tested independently
  // of decode. The message has no maps, so its bytes can be compared directly.
  ASSERT_EQ(run("again = pb.encode('eh.test.Lists', " + lua + ")"), "");
  EXPECT_EQ(getString("again"), enc.out);
}

}  // namespace
}  // namespace eh::script::pbc::test
