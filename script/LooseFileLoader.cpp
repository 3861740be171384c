/*
 * Builds a closure that owns its folder list and reads the disk afresh on each call, stopping at
 * the first readable candidate.
 */
#include "script/LooseFileLoader.h"

#include <string>

#include "engine/Files.h"

namespace eh::script {

LuaEnv::SourceLoader LooseFileLoader(std::vector<std::filesystem::path> folders) {
  return [folders = std::move(folders)](const std::string& name) {
    LuaEnv::ModuleLookup lookup;
    // The explicit length 2 keeps the NUL in the search set, since a bare literal would end before
    // it.
    if (name.empty() || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
      return lookup;
    std::string slashed = name;
    for (char& c : slashed)
      if (c == '.') c = '/';
    std::vector<std::string> rels{name};
    // A name without dots, such as main, keeps one candidate, so a miss lists one path per folder,
    // not two.
    if (slashed != name) rels.push_back(slashed);
    for (const auto& folder : folders) {
      for (const std::string& rel : rels) {
        const std::string file = (folder / (rel + ".lua")).string();
        auto bytes = engine::files::TryReadFile(file);
        if (!bytes) {
          lookup.tried.push_back("no file '" + file + "'");
          continue;
        }
        if (bytes->starts_with("\xEF\xBB\xBF")) bytes->erase(0, 3);
        lookup.found = LuaEnv::FoundModule{std::move(*bytes), rel + ".lua"};
        return lookup;
      }
    }
    return lookup;
  };
}

}  // namespace eh::script
