#pragma once
// Shared by the protobuf.c tests: a plain lua_State with the module as global `pb` and
// the test schemas registered, a temporary folder, and protoc run on files in it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <lua.hpp>

#include "script/pbc/protobuf_c.h"
#include "tests/common/TempDir.h"

namespace eh::script::pbc::test {

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

using eh::testing::TempDir;

struct ProtocResult {
  int status;
  std::string out;
  std::string err;
};

// Runs protoc with `args` (already shell-quoted), feeding `input` on stdin.
inline ProtocResult runProtoc(const TempDir& dir, const std::string& args,
                              const std::string& input) {
  auto in = dir.path() / "stdin", out = dir.path() / "stdout", err = dir.path() / "stderr";
  writeFile(in, input);
  std::string cmd = std::string("'") + PBC_PROTOC + "' " + args + " < '" + in.string() + "' > '" +
                    out.string() + "' 2> '" + err.string() + "'";
  int status = std::system(cmd.c_str());
  return {status, readFile(out), readFile(err)};
}

// Lua helpers for the tests: deq(a, b) compares decoded values (rawly, so defaults from
// metatables do not count) and says where they differ; integer and float differ too.
inline constexpr const char* kPrelude = R"lua(
function deq(a, b, path)
  path = path or "msg"
  if type(a) ~= type(b) then
    return false, path .. ": " .. type(a) .. " " .. tostring(a) .. " vs " .. type(b) .. " " .. tostring(b)
  end
  if type(a) == "number" and math.type(a) ~= math.type(b) then
    return false, path .. ": " .. math.type(a) .. " vs " .. math.type(b)
  end
  if type(a) ~= "table" then
    if a == b or (a ~= a and b ~= b) then return true end
    return false, path .. ": " .. tostring(a) .. " vs " .. tostring(b)
  end
  for k, v in pairs(a) do
    local ok, err = deq(v, rawget(b, k), path .. "." .. tostring(k))
    if not ok then return false, err end
  end
  for k in pairs(b) do
    if rawget(a, k) == nil then return false, path .. "." .. tostring(k) .. ": missing" end
  end
  return true
end
function hex(s) return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end)) end
)lua";

class PbcFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    luaL_openlibs(L);
    luaL_requiref(L, "protobuf.c", luaopen_protobuf_c, 0);
    lua_setglobal(L, "pb");
    setString("descriptors", readFile(PBC_TEST_SET));
    ASSERT_EQ(run("pb.register(descriptors)"), "");
    ASSERT_EQ(run(kPrelude), "");
  }
  void TearDown() override { lua_close(L); }

  // Runs a chunk; answers "" or the error it raised.
  std::string run(const std::string& chunk) {
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=test") != LUA_OK ||
        lua_pcall(L, 0, 0, 0) != LUA_OK) {
      std::string err = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(not a string)";
      lua_pop(L, 1);
      return err;
    }
    return "";
  }

  void setString(const char* global, const std::string& value) {
    lua_pushlstring(L, value.data(), value.size());
    lua_setglobal(L, global);
  }

  std::string getString(const char* global) {
    lua_getglobal(L, global);
    size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    std::string out = s ? std::string(s, n) : std::string("(not a string)");
    lua_pop(L, 1);
    return out;
  }

  lua_State* L = nullptr;
};

}  // namespace eh::script::pbc::test
