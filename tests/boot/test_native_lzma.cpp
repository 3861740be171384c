// NativeHelper's LZMA operations as scripts call them, through the composition root's
// wiring to the decoder: every failure, an unusable argument included, is the failure
// result (nil or false), never a script error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ChainFixture.h"
#include "script/lua/LuaEnv.h"

namespace eh::boot {
namespace {

using testing::ChainTest;

// Gives each test a script environment of its own beside the engine that MakeEngine starts.
class NativeLzmaTest : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    MakeEngine();
    // Created after the engine and, in TearDown, reset before the base class tears down, so the
    // environment does not outlive that set-up.
    env_ = std::make_unique<script::LuaEnv>();
  }
  void TearDown() override {
    env_.reset();
    ChainTest::TearDown();
  }
  std::unique_ptr<script::LuaEnv> env_;
};

TEST_F(NativeLzmaTest, UnusableArgumentsGiveTheFailureResult) {
  const auto plain = root_ / "plain.txt", packed = root_ / "packed.lzma";
  Write(plain, "hello from a payload");
  // The xz tool writes the legacy .lzma container here, not .xz, so it must be installed; any
  // non-zero exit status ends the test before the table runs.
  ASSERT_EQ(
      std::system(
          ("xz --format=lzma -c '" + plain.string() + "' > '" + packed.string() + "'").c_str()),
      0);
  // Compressed data may hold zero bytes, so it is read in binary mode and passed on as a
  // std::string, which carries its length.
  std::ostringstream bytes;
  bytes << std::ifstream(packed, std::ios::binary).rdbuf();
  env_->SetGlobal("GOOD", bytes.str());
  env_->SetGlobal("IN", packed.string());
  env_->SetGlobal("OUT", (root_ / "out.txt").string());

  // The calls are Lua source and use the globals GOOD, IN and OUT set above. The first three rows
  // succeed, which shows that the failures below come from the arguments and not from bad input
  // data.
  struct Case {
    const char* name;
    const char* call;  // its result, as tostring shows it
    const char* want;
  } cases[] = {
      {"bytes to a buffer", "NativeHelper.DecompressionToBuff(GOOD)", "hello from a payload"},
      {"bytes to a file", "NativeHelper.DecompressionData(GOOD, OUT)", "true"},
      {"file to a file", "NativeHelper.DecompressionFile(IN, OUT)", "true"},
      {"buffer of nil", "NativeHelper.DecompressionToBuff(nil)", "nil"},
      {"buffer of nothing", "NativeHelper.DecompressionToBuff()", "nil"},
      {"buffer of a table", "NativeHelper.DecompressionToBuff({})", "nil"},
      {"buffer of a number", "NativeHelper.DecompressionToBuff(42)", "nil"},
      {"buffer of a boolean", "NativeHelper.DecompressionToBuff(true)", "nil"},
      {"data to a nil file", "NativeHelper.DecompressionData('x', nil)", "false"},
      {"good data to a nil file", "NativeHelper.DecompressionData(GOOD, nil)", "false"},
      {"data to a table", "NativeHelper.DecompressionData(GOOD, {})", "false"},
      {"data to a function", "NativeHelper.DecompressionData(GOOD, print)", "false"},
      {"nil data", "NativeHelper.DecompressionData(nil, OUT)", "false"},
      {"table data", "NativeHelper.DecompressionData({}, OUT)", "false"},
      {"no arguments to data", "NativeHelper.DecompressionData()", "false"},
      {"file from nil", "NativeHelper.DecompressionFile(nil, OUT)", "false"},
      {"file to nil", "NativeHelper.DecompressionFile(IN, nil)", "false"},
      {"file from a table", "NativeHelper.DecompressionFile({}, OUT)", "false"},
      {"file to a boolean", "NativeHelper.DecompressionFile(IN, false)", "false"},
      {"no arguments to file", "NativeHelper.DecompressionFile()", "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the output of an earlier successful row, which would otherwise be taken for a file
    // written by this one. Removing an absent file is no error.
    std::filesystem::remove(root_ / "out.txt");
    // The pcall turns a script error into "error: ...", which matches no expected value. A plain
    // nil still passes through: tostring makes it the string "nil", which counts as true, so the
    // "or" branch is not taken.
    const std::string got =
        env_->Eval<std::string>(std::string("local ok, r = pcall(function() return ") + c.call +
                                " end) return ok and tostring(r) or ('error: ' .. tostring(r))");
    EXPECT_EQ(got, c.want);
    // Only rows that expect "true" may leave a file: a failed call must not leave even an empty
    // one.
    EXPECT_EQ(std::filesystem::exists(root_ / "out.txt"), std::string(c.want) == "true");
  }
}

}  // namespace
}  // namespace eh::boot
