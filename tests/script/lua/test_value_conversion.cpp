/*
 * Sends values through the script boundary and checks what survives, and the exact error text when
 * a value does not fit. The fixture registers host functions that hand their argument straight
 * back, so one scripted call converts Lua to host on the way in and host to Lua on the way out.
 * The other tests read a chunk's result directly into a host type, a path with its own error
 * wording, and carry a host dictionary from one environment into a second one. After successes and
 * thrown errors alike, the Lua stack has to be back at zero.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/Log.h"
#include "script/lua/Lua.h"
#include "tests/script/lua/EngineCore.h"

namespace eh::script {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Each echo_* function takes one host type and hands it back, so a script round trip
// crosses the boundary in both directions.
class ValueConversionTest : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture. The registered names matter beyond the call: they come
  // back in the expected errors, as in "bad argument #1 to 'echo_i32'".
  void SetUp() override {
    env_.SetFunction("echo_i32", [](int32_t v) { return v; });
    env_.SetFunction("echo_i64", [](int64_t v) { return v; });
    env_.SetFunction("echo_u8", [](uint8_t v) { return v; });
    // Single precision changes most decimal fractions, so the rows use 0.5, which a float holds
    // exactly. 0.1 is tried only with echo_d.
    env_.SetFunction("echo_f", [](float v) { return v; });
    env_.SetFunction("echo_d", [](double v) { return v; });
    env_.SetFunction("echo_b", [](bool v) { return v; });
    env_.SetFunction("echo_s", [](const std::string& v) { return v; });
    env_.SetFunction("echo_bytes", [](const Bytes& v) { return v; });
    // An omitted argument and an explicit nil both have to arrive as an empty optional, which goes
    // back as nil.
    env_.SetFunction("echo_opt", [](std::optional<int> v) { return v; });
    env_.SetFunction("echo_list", [](std::vector<std::string> v) { return v; });
    env_.SetFunction("echo_dict", [](std::map<std::string, std::string> v) { return v; });
    env_.SetFunction("echo_hd", [](HostDictionaryPtr v) { return v; });
    // Counts on the host side, so a string cut at its first zero byte on the way in shows up:
    // three zero bytes must give 3.
    env_.SetFunction("bytes_len", [](const Bytes& v) { return v.size(); });
  }
  LuaEnv env_;
};

TEST_F(ValueConversionTest, RoundTrips) {
  struct Case {
    const char* name;
    // Escapes are doubled so that Lua, not C++, interprets them: '\\0' reaches the chunk as \0.
    const char* code;   // returns true when the round trip kept the value
    // Null means the chunk must return true. Otherwise this is the message without its position,
    // which the loop puts in front.
    const char* error;  // or the script error it must raise
  };
  // The integer rows sit on the edges of their types. 2147483647 passes and 2147483648, one more,
  // is out of range for int32; 2^63 is a float one above math.maxinteger, so it has no int64 form
  // at all. Floats and numeric strings count by value: 3.0 and ' 0x10 ' are accepted as 3 and 16,
  // while 1.5 and '1.5' are refused.
  const Case cases[] = {
      {"int32", "return echo_i32(-42) == -42 and math.type(echo_i32(7)) == 'integer'", nullptr},
      {"int32 limits",
       "return echo_i32(2147483647) == 2147483647 and echo_i32(-2147483648) == -2147483648",
       nullptr},
      {"int32 overflow", "echo_i32(2147483648)",
       "bad argument #1 to 'echo_i32' (integer 2147483648 out of range for int32)"},
      {"int32 from integral float",
       "return math.type(echo_i32(3.0)) == 'integer' and echo_i32(3.0) == 3", nullptr},
      {"int32 from fraction", "echo_i32(1.5)",
       "bad argument #1 to 'echo_i32' (number has no integer representation)"},
      {"int32 from numeric string", "return echo_i32('5') == 5", nullptr},
      {"int32 from other string", "echo_i32('five')",
       "bad argument #1 to 'echo_i32' (integer expected, got string)"},
      {"int32 from fractional string", "echo_i32('1.5')",
       "bad argument #1 to 'echo_i32' (number has no integer representation)"},
      {"int32 from hexadecimal string", "return echo_i32(' 0x10 ') == 16", nullptr},
      {"int64 limits",
       "return echo_i64(math.maxinteger) == math.maxinteger and echo_i64(math.mininteger) == "
       "math.mininteger",
       nullptr},
      {"int64 from huge float", "echo_i64(2^63)",
       "bad argument #1 to 'echo_i64' (number has no integer representation)"},
      {"uint8 negative", "echo_u8(-1)",
       "bad argument #1 to 'echo_u8' (integer -1 out of range for uint8)"},
      {"float", "return echo_f(0.5) == 0.5 and math.type(echo_f(2)) == 'float'", nullptr},
      {"double", "return echo_d(0.1) == 0.1 and echo_d(3) == 3.0", nullptr},
      {"double from nil", "echo_d(nil)", "bad argument #1 to 'echo_d' (number expected, got nil)"},
      // Numeric strings, as for integers and as luaL_checknumber takes them.
      {"float from numeric string", "return echo_f('0.5') == 0.5 and echo_d(' 1e3 ') == 1000",
       nullptr},
      {"float from integer string",
       "return math.type(echo_d('30')) == 'float' and echo_d('30') == 30", nullptr},
      {"float from other string", "echo_d('half')",
       "bad argument #1 to 'echo_d' (number expected, got string)"},
      {"float from table", "echo_f({})",
       "bad argument #1 to 'echo_f' (number expected, got table)"},
      {"bool", "return echo_b(true) == true and echo_b(false) == false", nullptr},
      {"bool omitted or nil is false", "return echo_b() == false and echo_b(nil) == false",
       nullptr},
      {"bool from number", "echo_b(1)",
       "bad argument #1 to 'echo_b' (boolean expected, got number)"},
      {"text", "return echo_s('h\\195\\169llo') == 'h\\195\\169llo'", nullptr},
      {"text from number", "return echo_s(12) == '12'", nullptr},
      {"text from nil", "echo_s(nil)", "bad argument #1 to 'echo_s' (string expected, got nil)"},
      {"bytes with zeros",
       "local b = echo_bytes('a\\0b\\0') return b == 'a\\0b\\0' and bytes_len('\\0\\0\\0') == 3",
       nullptr},
      {"bytes of every value",
       "local t = {} for i = 0, 255 do t[#t + 1] = string.char(i) end local s = table.concat(t) "
       "return echo_bytes(s) == s and #echo_bytes(s) == 256",
       nullptr},
      {"bytes from table", "echo_bytes({})",
       "bad argument #1 to 'echo_bytes' (byte string expected, got table)"},
      {"optional", "return echo_opt() == nil and echo_opt(nil) == nil and echo_opt(7) == 7",
       nullptr},
      {"list of text",
       "local l = echo_list({'a', 'b'}) return #l == 2 and l[1] == 'a' and l[2] == 'b'", nullptr},
      {"empty list", "local l = echo_list({}) return type(l) == 'table' and #l == 0", nullptr},
      {"list with a table", "echo_list({'a', {}})",
       "bad argument #1 to 'echo_list' (element [2]: string expected, got table)"},
      {"dictionary of text",
       "local d = echo_dict({x = '1', y = '2'}) return d.x == '1' and d.y == '2'", nullptr},
      {"dictionary with number key", "echo_dict({[1] = 'a'})",
       "bad argument #1 to 'echo_dict' (dictionary key expected to be a string, got number)"},
      {"hotfix dictionary",
       "local d = echo_hd({runHotfix = true, n = 3, f = 1.5, s = 'x'}) return d.runHotfix == true "
       "and "
       "math.type(d.n) == 'integer' and d.n == 3 and d.f == 1.5 and d.s == 'x'",
       nullptr},
      {"hotfix dictionary nil", "return echo_hd(nil) == nil", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.error) {
      EXPECT_TRUE(env_.Eval<bool>(c.code, "case"));
      continue;
    }
    // StrEq compares the whole message, so a row that expects an error must raise it on the first
    // line of its chunk.
    EXPECT_THAT([&] { env_.DoString(c.code, "case"); },
                ThrowsMessage<LuaError>(StrEq(std::string("[string \"case\"]:1: ") + c.error)));
  }
  // One check after all rows covers the failed conversions too: a value left behind by any of them
  // would still be counted here.
  EXPECT_EQ(lua_gettop(env_.State()), 0);
}

// Reads results without a host function in between. A mismatch is then a ConversionError about a
// "bad result", with no argument number and no chunk position.
TEST_F(ValueConversionTest, HostReadsScriptResults) {
  // The explicit length 3 is needed because building the string from a plain literal would stop at
  // the zero byte and leave just "x".
  EXPECT_EQ(env_.Eval<Bytes>("return 'x\\0y'"), Bytes(std::string("x\0y", 3)));
  EXPECT_EQ(env_.Eval<std::string>("return 'x'"), "x");
  EXPECT_EQ(env_.Eval<int64_t>("return math.maxinteger"), INT64_MAX);
  EXPECT_THAT([&] { env_.Eval<int>("return 'no'"); },
              ThrowsMessage<ConversionError>(
                  StrEq("bad result from script function (integer expected, got string)")));
  EXPECT_EQ(lua_gettop(env_.State()), 0);
}

// Of the five entries only the text and the boolean get through. The table, the function and the
// entry with key 5 are each left out with a log line, and the conversion as a whole still
// succeeds.
TEST_F(ValueConversionTest, HotfixDictionaryDropsWhatCannotLeaveTheEnvironment) {
  RegisterEngineBindings();  // the binding's lines go to the host log
  // Capture has to start before the Eval below, since the lines about dropped entries are written
  // while its result is converted.
  auto log = engine::LogCapture::Start();
  auto d =
      env_.Eval<HostDictionaryPtr>("return {b = false, a = 'text', t = {}, f = print, [5] = 1}");
  ASSERT_NE(d, nullptr);
  // Sorted by key, only the kinds that may pass.
  ASSERT_EQ(d->size(), 2u);
  EXPECT_EQ(d->entries()[0].first, "a");
  EXPECT_EQ(std::get<std::string>(d->entries()[0].second), "text");
  EXPECT_EQ(d->GetBool("b"), false);
  // Text is not coerced to a boolean: the entry exists but GetBool answers nullopt, which differs
  // from the stored false of "b".
  EXPECT_EQ(d->GetBool("a"), std::nullopt);
  EXPECT_TRUE(
      log->Contains("Hotfix parameter t dropped: a table value cannot leave its environment"));
  EXPECT_TRUE(
      log->Contains("Hotfix parameter f dropped: a function value cannot leave its environment"));
  EXPECT_TRUE(log->Contains("Hotfix parameter with key 5 dropped: keys must be strings"));

  // Back to a table in another environment, entries in order; Set keeps positions.
  d->Set("a", int64_t{9});
  // "a" already exists and is overwritten in place at index 0, while this key is new and goes to
  // the end, index 2.
  d->Set("runHotfix", true);
  LuaEnv other;
  // The dictionary came out of env_, yet a separate environment can take it, because it holds
  // plain host values and no reference into the first one.
  other.SetGlobal("hotfixParam", d);
  EXPECT_TRUE(other.Eval<bool>(
      "return hotfixParam.a == 9 and hotfixParam.b == false and hotfixParam.runHotfix"));
  EXPECT_EQ(d->entries()[0].first, "a");
  EXPECT_EQ(d->entries()[2].first, "runHotfix");
}

}  // namespace
}  // namespace eh::script
