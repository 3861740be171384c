#include "script/ScriptPacker.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/ArchiveWriter.h"

namespace eh::script {
namespace {

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

PackResult PackScripts(const std::filesystem::path& src, const std::filesystem::path& out,
                       const std::optional<std::filesystem::path>& protoFile) {
  if (!std::filesystem::is_directory(src))
    throw std::runtime_error("not a folder: " + src.string());
  std::vector<engine::ArchiveEntry> entries;
  PackResult result;
  for (auto it = std::filesystem::recursive_directory_iterator(src);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file() || it->path().extension() != ".lua") continue;
    auto rel = std::filesystem::relative(it->path(), src);
    rel.replace_extension(".bytes");
    // Entry names always use "/", whatever the host's separator.
    entries.push_back({"Assets/LuaCode/" + rel.generic_string(), ReadAll(it->path())});
    ++result.modules;
  }
  if (protoFile) {
    entries.push_back({"proto.bytes", ReadAll(*protoFile)});
    result.proto = true;
  }
  engine::WriteArchive(out, std::move(entries));
  return result;
}

}  // namespace eh::script
