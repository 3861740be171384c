// Runs a chunk and answers the message of the LuaError it raises, or "no error".
#pragma once

#include <string>

#include "script/lua/LuaEnv.h"

namespace eh::script::testing {

inline std::string ErrorOf(LuaEnv& env, const std::string& code) {
  try {
    env.DoString(code, "t");
  } catch (const LuaError& e) {
    return e.Message();
  }
  return "no error";
}

}  // namespace eh::script::testing
