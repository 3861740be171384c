// Built-in text resources: files in the package's resources folder, addressed by name
// without extension ("buildtime" finds "buildtime.txt" or "buildtime"). Names may name
// a subfolder ("config/serverip"); a name that would leave the folder (an absolute
// path, a ".." step, or a link pointing outside) finds nothing.
//
// Thread: frame loop only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engine/Engine.h"

namespace eh::engine {

class Resources : public EngineService {
 public:
  explicit Resources(Engine& engine);  // uses Config().resourcesDir
  explicit Resources(std::filesystem::path root);

  // The resource's text, bytes unchanged, or nullopt when there is none. When several
  // files share the name ("a.txt", "a.json"), a file without extension wins, then the
  // first in name order.
  std::optional<std::string> LoadText(const std::string& name) const;

 private:
  std::filesystem::path root_;
};

}  // namespace eh::engine
