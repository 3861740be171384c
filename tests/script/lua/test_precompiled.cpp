// Precompiled chunks: compiling and stripping, the header check that names what differs,
// and loaders that may or may not answer precompiled code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "script/lua/Lua.h"
#include "script/lua/Precompiled.h"
#include "tests/common/TempDir.h"

namespace eh::script {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// `luac5.3 -s` of "return 1\n": a real chunk of another Lua version.
const std::string kLua53Chunk(
    "\x1b\x4c\x75\x61\x53\x00\x19\x93\x0d\x0a\x1a\x0a\x04\x08\x04\x08\x08\x78\x56\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x28\x77\x40\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x01\x02\x03\x00\x00\x00\x01\x00\x00\x00\x26\x00\x00\x01\x26\x00\x80\x00\x01\x00\x00\x00"
    "\x13\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00",
    97);

// Kept debug information names the module's file and line in errors and tracebacks as
// source does; stripped, the chunk is smaller and names neither.
TEST(PrecompiledTest, CompiledChunkRunsAndKeepsLinesUnlessStripped) {
  const std::string code =
      "local t = {}\nfor i = 1, 3 do t[#t + 1] = i * i end\n"
      "return {squares = table.concat(t, ','), fail = function(x)\n  return x.y\nend}";
  // named says whether the source name should be found among the chunk's bytes; error and frame
  // are the pieces expected in the message and in the traceback.
  struct Case {
    const char* name;
    DebugInfo debug;
    bool named;
    const char* error;
    const char* frame;
  };
  // A stripped chunk fails for the same reason but cannot say where: Lua prints ? for the absent
  // source name and -1 for the absent line.
  const Case cases[] = {
      {"kept", DebugInfo::Keep, true, "Game/Squares.lua:4: attempt to index a nil value",
       "Game/Squares.lua:4: in "},
      {"stripped", DebugInfo::Strip, false, "?:-1: attempt to index a nil value", "?: in "},
  };
  // Size baseline for the stripped case. It uses the default debug setting, which must keep debug
  // information for the comparison to hold.
  const std::string kept = PrecompileChunk(code, "@Game/Squares.lua");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string chunk = PrecompileChunk(code, "@Game/Squares.lua", c.debug);
    EXPECT_TRUE(IsPrecompiledChunk(chunk));
    // nullopt means the header fits this host's Lua; a mismatch would come back as text giving the
    // reason.
    EXPECT_EQ(PrecompiledMismatch(chunk), std::nullopt);
    EXPECT_EQ(chunk.find("Squares") != std::string::npos, c.named);
    if (!c.named) {
      EXPECT_LT(chunk.size(), kept.size());
    }
    LuaEnv env(LuaEnv::Bindings::None);
    // Answers every name with this one chunk. Without SourceOrPrecompiled the require would be
    // refused, as the source-only environment further down shows.
    env.AddLoader([&](const std::string&) { return std::optional<std::string>(chunk); },
                  LuaEnv::Chunks::SourceOrPrecompiled);
    EXPECT_EQ(env.Eval<std::string>("return require('Game.Squares').squares"), "1,4,9");
    try {
      // This require gets the table cached by the first one. fail is called without an argument,
      // so x is nil and indexing it raises.
      env.DoString("require('Game.Squares').fail()");
      // ADD_FAILURE records the problem and lets the remaining checks and cases run, where FAIL
      // would leave the test.
      ADD_FAILURE() << "no error";
    } catch (const LuaError& e) {
      EXPECT_THAT(e.Message(), HasSubstr(c.error));
      EXPECT_THAT(e.Traceback(), HasSubstr(c.frame));
    }
    // A precompiled chunk compiles again to the same bytes.
    EXPECT_EQ(PrecompileChunk(chunk, "@again", c.debug), chunk);
  }
}

TEST(PrecompiledTest, SyntaxErrorNamesTheFileAndLine) {
  try {
    PrecompileChunk("local a = 1\nlocal b = = 2\n", "@Game/Broken.lua");
    FAIL() << "compiled";
  } catch (const LuaError& e) {
    EXPECT_THAT(e.Message(), HasSubstr("Game/Broken.lua:2:"));
  }
}

TEST(PrecompiledTest, ForeignHeadersAreNamed) {
  const std::string good = PrecompileChunk("return 1", "=x");
  // Changes one byte of a valid chunk, so a patched case differs from a loadable one in a single
  // place. The offsets follow the Lua 5.4 header, counted from zero: 5 is the format, 8 lies in
  // the check bytes, 13 is the size of an integer, and 15 begins the stored integer that reveals
  // byte order. A change of header layout would make these cases test something else.
  auto patched = [&](size_t at, char v) {
    std::string c = good;
    c[at] = v;
    return c;
  };
  struct Case {
    const char* name;
    std::string chunk;
    std::string why;
  } cases[] = {
      {"Lua 5.3 chunk", kLua53Chunk, "it was precompiled for Lua 5.3, and this host runs Lua 5.4"},
      {"another chunk format", patched(5, 1),
       "it was precompiled in chunk format 1, and this host's Lua reads format 0"},
      {"corrupt check bytes", patched(8, 'x'), "its header is corrupt"},
      {"4-byte integers", patched(13, 4), "precompiled for another machine"},
      {"other byte order", patched(15, 0x56), "precompiled for another machine"},
      {"cut in the header", good.substr(0, 20), "its header is cut short"},
      {"source text", "return 1", "it is not a precompiled Lua chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto why = PrecompiledMismatch(c.chunk);
    // The reason is dereferenced next, so a missing one has to end the test here.
    ASSERT_TRUE(why);
    EXPECT_THAT(*why, HasSubstr(c.why));
    // Source text is left out because PrecompileChunk would simply compile it, and there would be
    // no error to look at.
    if (IsPrecompiledChunk(c.chunk)) {
      try {
        PrecompileChunk(c.chunk, "Old/Module.lua");
        ADD_FAILURE() << "compiled";
      } catch (const LuaError& e) {
        // The expected text is built from PrecompiledMismatch's own answer, so both functions must
        // give the same reason. The chunk name is passed without @ and must still appear as
        // written.
        EXPECT_THAT(e.Message(), HasSubstr("Old/Module.lua: " + *why));
      }
    }
  }
  // The Lua 5.3 case above spells out this version as well, so moving to another Lua means
  // changing both.
  EXPECT_EQ(HostLuaVersion(), "Lua 5.4");
}

// A loader added for source only never gets a precompiled chunk past Lua, whatever it
// answers; one added for both loads either.
TEST(PrecompiledTest, LoadersTakePrecompiledChunksOnlyWhenAddedForThem) {
  const std::map<std::string, std::string> code = {
      {"src", "return 'source'"}, {"bin", PrecompileChunk("return 'precompiled'", "=bin")}};
  // at() throws for a name that is not in the map, so the scripts here may require only src and
  // bin.
  auto loader = [&](const std::string& m) -> std::optional<std::string> { return code.at(m); };
  LuaEnv sourceOnly(LuaEnv::Bindings::None);
  sourceOnly.AddLoader(loader);
  EXPECT_EQ(sourceOnly.Eval<std::string>("return require 'src'"), "source");
  try {
    sourceOnly.DoString("require 'bin'");
    FAIL() << "loaded";
  } catch (const LuaError& e) {
    // The prefix names the module, and the reason after it is Lua's own refusal of binary code.
    EXPECT_THAT(e.Message(), HasSubstr("error loading module 'bin':"));
    EXPECT_THAT(e.Message(), HasSubstr("attempt to load a binary chunk"));
  }
  LuaEnv both(LuaEnv::Bindings::None);
  // Same loader and same modules as above; only the flag differs, so the flag alone decides
  // whether bin loads.
  both.AddLoader(loader, LuaEnv::Chunks::SourceOrPrecompiled);
  EXPECT_EQ(both.Eval<std::string>("return require 'src' .. ' ' .. require 'bin'"),
            "source precompiled");
}

// Precompiled code from a script's own bytes (string.dump, a file, a download) is never
// run: load, loadfile and dofile read source text whatever mode they are asked for, in
// every environment, and so do the host's own chunks.
TEST(PrecompiledTest, ScriptsLoadSourceTextOnly) {
  eh::testing::TempDir tmp("eh_text_only_");
  // The precompiled bodies in this test return text containing "ran" and no expected text contains
  // it, so finding it in a result means that binary code was executed.
  const std::string chunk = PrecompileChunk("return 'precompiled ran'", "=bin");
  eh::testing::TempDir::Write(tmp / "bin.luac", chunk);
  // Lua skips a first line starting with "#" before it looks at the chunk.
  eh::testing::TempDir::Write(tmp / "hash.luac", "#!/usr/bin/env lua\n" + chunk);
  eh::testing::TempDir::Write(tmp / "src.lua", "return 'source'");
  // Used to check that dofile lets its chunk yield: the first resume gives "yielded ", the second
  // gives "source".
  eh::testing::TempDir::Write(tmp / "yield.lua", "coroutine.yield('yielded ') return 'source'");
  struct Case {
    const char* name;
    const char* code;
    const char* says;
  };
  // The message says mode 't' even where a script asks for 'b' or 'bt', which shows that the
  // requested mode is overridden. The text case that asks for 'b' and still loads shows the same
  // from the other side.
  const char* refused = "attempt to load a binary chunk (mode is 't')";
  // dofile raises where load and loadfile return nil and a message, so its refused case goes
  // through pcall and takes the second result. The reader case hands over the whole chunk once and
  // then nil, which ends the input.
  const Case cases[] = {
      {"load of string.dump", "return outcome(load(string.dump(function() return 'ran' end)))",
       refused},
      {"load of a chunk", "return outcome(load(bin))", refused},
      {"load asking for binary", "return outcome(load(bin, 'x', 'b'))", refused},
      {"load asking for either, with env", "return outcome(load(bin, 'x', 'bt', {}))", refused},
      {"load from a reader",
       "local done return outcome(load(function() if done then return nil end done = true "
       "return bin end))",
       refused},
      {"loadfile", "return outcome(loadfile(dir .. '/bin.luac'))", refused},
      {"loadfile asking for binary", "return outcome(loadfile(dir .. '/bin.luac', 'b'))", refused},
      {"loadfile behind a # line", "return outcome(loadfile(dir .. '/hash.luac'))", refused},
      {"dofile", "return select(2, pcall(dofile, dir .. '/bin.luac'))", refused},
      {"load of text", "return outcome(load('return \"source\"'))", "source"},
      {"load of text in an env, any mode",
       "return outcome(load('return x', 'c', 'b', { x = 'source in env' }))", "source in env"},
      {"loadfile of text", "return outcome(loadfile(dir .. '/src.lua'))", "source"},
      {"dofile of text", "return (dofile(dir .. '/src.lua'))", "source"},
      {"dofile's chunk may yield",
       "local co = coroutine.wrap(function() return dofile(dir .. '/yield.lua') end) "
       "local first = co() return first .. co()",
       "yielded source"},
      {"a bad argument names load", "return select(2, pcall(load, {}))",
       "bad argument #1 to 'load' (function expected, got table)"},
      {"a bad argument names loadfile", "return select(2, pcall(loadfile, {}))",
       "bad argument #1 to 'loadfile'"},
  };
  // Both kinds of environment run the same cases, so the restriction cannot depend on the
  // registered bindings.
  for (auto bindings : {LuaEnv::Bindings::None, LuaEnv::Bindings::Registered}) {
    LuaEnv env(bindings);
    env.SetGlobal("bin", chunk);
    env.SetGlobal("dir", tmp.path().string());
    // Gives each load case a single string: the result of the loaded function, or the error
    // message if nothing was loaded. The inner parentheses keep only the first result. It must be
    // defined before the cases run, as must bin and dir.
    env.DoString("function outcome(f, err) if f then return tostring((f())) end return err end");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string got = env.Eval<std::string>(c.code);
      EXPECT_THAT(got, HasSubstr(c.says));
      EXPECT_THAT(got, Not(HasSubstr("ran")));
    }
    // The host's own entry point refuses binary code as well, and raises instead of returning a
    // message.
    EXPECT_THAT([&] { env.DoString(chunk, "=host"); },
                ::testing::ThrowsMessage<LuaError>(HasSubstr(refused)));
  }
}

}  // namespace
}  // namespace eh::script
