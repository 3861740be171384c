/*
 * Finds a text file by its name without extension below one root folder and returns its bytes.
 * LoadText first refuses names that are not plain relative ones, then collects the regular files
 * in the named folder whose stem matches, picks one by a fixed order and checks where it really
 * lies before reading it. File system errors on the way end as nullopt.
 */
#include "engine/Resources.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace eh::engine {
namespace {

namespace fs = std::filesystem;

// Only plain relative names: no root, no "..", no "." or empty steps, no zero byte.
bool IsSafeName(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  const fs::path p(name);
  if (p.is_absolute() || p.has_root_path()) return false;
  for (const auto& part : p) {
    const auto& s = part.native();
    if (s.empty() || s == "." || s == "..") return false;
  }
  return name.back() != '/';
}

// True when target, with every link resolved, lies inside root.
bool Inside(const fs::path& root, const fs::path& target) {
  std::error_code ec;
  const fs::path r = fs::canonical(root, ec);
  if (ec) return false;
  const fs::path t = fs::canonical(target, ec);
  if (ec) return false;
  // Compares whole path steps, so /res is no prefix of /resources/a. The target must have steps
  // left over, which rules out the root itself.
  auto [ri, ti] = std::mismatch(r.begin(), r.end(), t.begin(), t.end());
  return ri == r.end() && ti != t.end();
}

std::optional<std::string> ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

Resources::Resources(Engine& engine) : root_(engine.Config().resourcesDir) {}

Resources::Resources(std::filesystem::path root) : root_(std::move(root)) {}

std::optional<std::string> Resources::LoadText(const std::string& name) const {
  if (!IsSafeName(name)) return std::nullopt;
  const fs::path wanted = root_ / name;
  const fs::path dir = wanted.parent_path();
  // The last step is matched as it stands: asking for "a.txt" does not find a.txt, whose stem is
  // "a", but would find a.txt.json.
  const std::string stem = wanted.filename().native();

  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    // "serverip" has itself as stem, "buildtime.txt" has "buildtime".
    std::error_code fileEc;
    if (p.stem().native() == stem && it->is_regular_file(fileEc)) found.push_back(p);
  }
  if (found.empty()) return std::nullopt;
  std::sort(found.begin(), found.end(), [&](const fs::path& a, const fs::path& b) {
    const bool ax = a.filename().native() == stem, bx = b.filename().native() == stem;
    if (ax != bx) return ax;
    return a.filename() < b.filename();
  });
  // Only the winner is tested; if it resolves outside the root, no other match is tried.
  if (!Inside(root_, found.front())) return std::nullopt;
  return ReadAll(found.front());
}

}  // namespace eh::engine
