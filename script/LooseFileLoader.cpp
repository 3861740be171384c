/*
 * Builds a closure that owns its folder list and maps a module name to file bytes, trying two
 * spellings per folder.
 */
#include "script/LooseFileLoader.h"

#include <string>

#include "util/CoreHelper.h"

namespace eh::script {

LuaEnv::Loader LooseFileLoader(std::vector<std::filesystem::path> folders) {
  return [folders = std::move(folders)](const std::string& name) -> std::optional<std::string> {
    // The explicit length 2 keeps the NUL in the searched set; a plain literal would end there and
    // match "/" alone.
    if (name.empty() || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
      return std::nullopt;
    std::string slashed = name;
    for (char& c : slashed)
      if (c == '.') c = '/';
    for (const auto& folder : folders) {
      for (const std::string& rel : {name, slashed}) {
        auto bytes = util::CoreHelper::TryReadFile((folder / (rel + ".lua")).string());
        if (!bytes) continue;
        if (bytes->starts_with("\xEF\xBB\xBF")) bytes->erase(0, 3);
        return bytes;
      }
    }
    return std::nullopt;
  };
}

}  // namespace eh::script
