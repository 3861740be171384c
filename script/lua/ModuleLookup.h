// A module loader's answer, without Lua: the code and its source path relative to the
// scripts' root ("game/cases.lua"), or, when the loader has no such module, each place
// it looked ("no file 'src/game/x.lua'"), listed in require's failure.
//
// Thread: plain values, any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace eh::script {

struct FoundModule {
  std::string code;
  std::string source;
};

struct ModuleLookup {
  std::optional<FoundModule> found;
  std::vector<std::string> tried;
};

}  // namespace eh::script
