// The source map the debugger is given: a module's chunk is named by its file relative to
// the scripts' root ("@game/cases.lua"), so that file below one of the folders, or, from an
// archive, the relative path itself (matched against the editor's paths by its tail).
// Other chunks go to FolderSourceMap.
//
// Thread: the map runs where the debugger asks (the frame loop).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/DebugServer.h"

namespace eh::app {

inline DebugServer::SourceMap ChunkSourceMap(std::vector<std::string> folders) {
  return [folders, inner = FolderSourceMap(folders)](const std::string& chunk) -> std::string {
    if (chunk.size() < 2 || chunk[0] != '@' || !chunk.ends_with(".lua")) return inner(chunk);
    const std::string name = chunk.substr(1);
    std::error_code ec;
    if (std::filesystem::path(name).is_absolute() || std::filesystem::is_regular_file(name, ec))
      return inner(chunk);
    for (const auto& dir : folders) {
      const auto p = std::filesystem::path(dir) / name;
      if (std::filesystem::is_regular_file(p, ec))
        return std::filesystem::absolute(p).lexically_normal().string();
    }
    return name;
  };
}

}  // namespace eh::app
