// Compiling Lua source without running it, to report a syntax error before anything
// depends on the code: the packer checks every module, a watched source folder checks a
// changed file before it replaces the running scripts.
//
//   if (auto e = SyntaxError(code, "src/LuaMain.lua")) puts(e->c_str());
//   // "src/LuaMain.lua:3: unexpected symbol near '='"
//
// Thread: any (a private state per call).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace eh::script {

// The compiler's message ("<displayName>:<line>: <what> near <token>"), or nothing when
// code compiles. Text only: precompiled chunks are refused as an error.
std::optional<std::string> SyntaxError(std::string_view code, const std::string& displayName);

}  // namespace eh::script
