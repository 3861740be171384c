// A chunk as a call for gmock's exception matchers, the one way the script tests check
// errors:
//   EXPECT_THAT(Chunk(env, "x()"), ThrowsMessage<LuaError>(HasSubstr("attempt to call")));
// The chunk is named "t", so positions read "[string \"t\"]:1:".
#pragma once

#include <functional>
#include <string>

#include "script/lua/LuaEnv.h"

namespace eh::script::testing {

inline std::function<void()> Chunk(LuaEnv& env, std::string code) {
  return [&env, code = std::move(code)] { env.DoString(code, "t"); };
}

}  // namespace eh::script::testing
