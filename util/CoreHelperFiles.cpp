// CoreHelper: files, directories and paths, over the engine's file layer (engine/Files.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "engine/Engine.h"
#include "engine/Files.h"
#include "engine/Log.h"
#include "util/CoreHelper.h"

namespace eh::util {

namespace fs = std::filesystem;
namespace files = engine::files;
using files::CreateDirectories;
using files::DirectoryPart;
using files::Fail;
using files::HasNul;
using files::IsDirectory;
using files::IsFile;
using files::IsLink;
using files::MakeDirFor;
using files::RemoveFileIfPresent;
using files::ReplaceFile;
using files::RequireNoNul;

namespace {

std::error_code LastError() {
  return {errno, std::generic_category()};
}

// The symbolic link nearest base among base and the folders below it that lead to file,
// or empty. Folders above base are the caller's choice and not looked at.
std::string LinkOnTheWay(std::string base, const std::string& file) {
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  auto atOrBelowBase = [&](const std::string& dir) {
    return !base.empty() && dir.starts_with(base) &&
           (dir.size() == base.size() || base == "/" || dir[base.size()] == '/');
  };
  std::string link;
  for (std::string dir = DirectoryPart(file); atOrBelowBase(dir);) {
    if (IsLink(dir)) link = dir;
    std::string up = DirectoryPart(dir);
    if (up == dir || dir.size() == base.size()) break;
    dir = std::move(up);
  }
  return link;
}

// followLinks: a copy reads what a link names; a move (a rename) moves the link itself.
void RequireSourceFile(std::string_view op, const std::string& src, bool followLinks) {
  std::error_code ec;
  fs::file_status st = followLinks ? fs::status(src, ec) : fs::symlink_status(src, ec);
  if (st.type() == fs::file_type::not_found)
    Fail(op, "no such file", src, std::make_error_code(std::errc::no_such_file_or_directory));
  if (ec) Fail(op, "cannot read", src, ec);
  if (st.type() == fs::file_type::directory)
    Fail(op, "not a file", src, std::make_error_code(std::errc::is_a_directory));
}

// Whether both paths name one file: the same path once made absolute and normalised, or
// the same device and inode (hard links; a link naming the other path).
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const fs::path na = fs::absolute(a, ea).lexically_normal();
  const fs::path nb = fs::absolute(b, eb).lexically_normal();
  if (!ea && !eb && na == nb) return true;
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Whether inner is outer or lies below it, after resolving links and "." / "..".
bool IsWithin(const fs::path& inner, const fs::path& outer) {
  auto norm = [](const fs::path& p) {
    fs::path n = fs::weakly_canonical(fs::absolute(p)).lexically_normal();
    return n.has_filename() ? n : n.parent_path();
  };
  fs::path in = norm(inner), out = norm(outer);
  auto [o, i] = std::mismatch(out.begin(), out.end(), in.begin(), in.end());
  return o == out.end();
}

}  // namespace

bool CoreHelper::FileExist(const std::string& path) {
  if (HasNul(path)) return false;  // names no file, inside or outside
  std::string prefix = engine::Engine::Current().Config().persistentDataDir.string();
  if (!path.starts_with(prefix)) return true;
  return IsFile(path);
}

void CoreHelper::MakeDir(const std::string& filePath) {
  RequireNoNul("MakeDir", filePath);
  MakeDirFor("MakeDir", filePath);
}

void CoreHelper::CreateDirectory(const std::string& directoryPath) {
  RequireNoNul("CreateDirectory", directoryPath);
  CreateDirectories("CreateDirectory", directoryPath);
}

void CoreHelper::DeleteFile(const std::string& file) {
  files::DeleteFile(file);
}

void CoreHelper::MoveFile(const std::string& srcPath, const std::string& destPath) {
  constexpr std::string_view op = "MoveFile";
  RequireNoNul(op, srcPath);
  RequireNoNul(op, destPath);
  MakeDirFor(op, destPath);
  RequireSourceFile(op, srcPath, false);
  // Removing the target first would destroy a file moved onto itself.
  if (SameFile(srcPath, destPath)) return;
  if (IsFile(destPath)) RemoveFileIfPresent(op, destPath);
  if (::rename(srcPath.c_str(), destPath.c_str()) == 0) return;
  std::error_code ec = LastError();
  if (ec != std::errc::cross_device_link)
    Fail(op, fmt::format("cannot move '{}' to", srcPath), destPath, ec);
  // Another file system: copy completely beside the target, then drop the source. A link
  // is made again as a link: copying what it names would copy through it.
  if (IsLink(srcPath)) {
    const fs::path target = fs::read_symlink(srcPath, ec);
    if (ec) Fail(op, "cannot read the link", srcPath, ec);
    if (IsLink(destPath)) RemoveFileIfPresent(op, destPath);
    fs::create_symlink(target, destPath, ec);
    if (ec) Fail(op, fmt::format("cannot move '{}' to", srcPath), destPath, ec);
    RemoveFileIfPresent(op, srcPath);
    return;
  }
  std::string bytes = files::ReadBytesToFile(srcPath);
  ReplaceFile(op, destPath, bytes);
  RemoveFileIfPresent(op, srcPath);
}

void CoreHelper::CopyFile(const std::string& srcPath, const std::string& destPath) {
  constexpr std::string_view op = "CopyFile";
  RequireNoNul(op, srcPath);
  RequireNoNul(op, destPath);
  MakeDirFor(op, destPath);
  RequireSourceFile(op, srcPath, true);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(destPath, ec)))
    throw FileError(fmt::format("{}: the destination '{}' already exists", op, destPath),
                    std::make_error_code(std::errc::file_exists));
  fs::copy_file(srcPath, destPath, fs::copy_options::none, ec);
  if (ec) Fail(op, fmt::format("cannot copy '{}' to", srcPath), destPath, ec);
}

void CoreHelper::MoveDir(const std::string& srcPath, const std::string& destPath) {
  try {
    RequireNoNul("MoveDir", srcPath);
    RequireNoNul("MoveDir", destPath);
  } catch (const std::exception& e) {
    engine::Log::Info(e.what());
    return;
  }
  if (!IsDirectory(srcPath)) return;
  try {
    // Moving a tree into itself would delete what was just moved with the source.
    if (IsWithin(destPath.empty() ? "." : destPath, srcPath))
      throw FileError(fmt::format("MoveDir: the destination '{}' lies inside the source '{}'",
                                  destPath, srcPath),
                      std::make_error_code(std::errc::invalid_argument));

    // The walk never goes through a link: one in the source's place is refused (moving
    // what it names would empty a folder elsewhere), and one inside the source moves as a
    // link. A link on the way into the destination is refused as well, before anything
    // moves, so that no file lands in (or replaces one of) a folder elsewhere.
    if (IsLink(srcPath))
      throw FileError(
          fmt::format("MoveDir: the source '{}' is a symbolic link; nothing was moved", srcPath),
          std::make_error_code(std::errc::operation_not_permitted));
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(srcPath);
         it != fs::recursive_directory_iterator(); ++it)
      if (it->is_symlink() || !it->is_directory()) files.push_back(it->path().string());
    auto destOf = [&](const std::string& file) {
      return destPath + file.substr(std::min(srcPath.size(), file.size()));
    };
    for (const std::string& file : files) {
      if (std::string link = LinkOnTheWay(destPath, destOf(file)); !link.empty())
        throw FileError(fmt::format("MoveDir: the destination '{}' leads through the symbolic "
                                    "link '{}'; nothing was moved",
                                    destPath, link),
                        std::make_error_code(std::errc::operation_not_permitted));
    }

    for (const std::string& file : files) {
      std::string dest = destOf(file);
      std::string dir = DirectoryPart(dest);
      if (!dir.empty()) CreateDirectories("MoveDir", dir);
      if (IsFile(dest)) {
        engine::Log::Info(fmt::format("Delete : {}", dest));
        RemoveFileIfPresent("MoveDir", dest);
      }
      engine::Log::Info(fmt::format("{} : {}", file, dest));
      MoveFile(file, dest);
    }
    fs::remove_all(srcPath);
  } catch (const std::exception& e) {
    engine::Log::Info(e.what());
  }
}

void CoreHelper::DeleteDirectory(const std::string& dir) {
  RequireNoNul("DeleteDirectory", dir);
  if (!IsDirectory(dir)) return;
  // A link to a folder in dir's place goes as a link: walking it would empty the folder
  // it names, wherever that is.
  if (IsLink(dir)) {
    std::string link = dir;
    while (link.size() > 1 && link.back() == '/') link.pop_back();
    std::error_code ec;
    fs::remove(link, ec);
    if (ec) Fail("DeleteDirectory", "cannot delete the link", link, ec);
    return;
  }
  std::vector<fs::path> files;
  // Links are not followed: a link (even to a folder) is removed as an entry of its own,
  // and what it points to is left alone.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it)
    if (it->is_symlink() || !it->is_directory()) files.push_back(it->path());
  for (const fs::path& f : files) {
    std::error_code ec;
    fs::remove(f, ec);
    if (ec) Fail("DeleteDirectory", "cannot delete the file", f.string(), ec);
  }
}

void CoreHelper::WriteBytesToFile(const std::string& path, const engine::Bytes& bytes) {
  files::WriteBytesToFile(path, bytes.data);
}

void CoreHelper::WriteStringToFile(const std::string& path, std::string_view str) {
  files::WriteStringToFile(path, str);
}

std::optional<std::string> CoreHelper::TryReadFile(const std::string& filePath) {
  return files::TryReadFile(filePath);
}

engine::Bytes CoreHelper::ReadBytesToFile(const std::string& filePath) {
  return files::ReadBytesToFile(filePath);
}

std::string CoreHelper::PathJoin(std::string_view a, std::string_view b) {
  return files::PathJoin(a, b);
}

std::string CoreHelper::CombinePath(const std::vector<std::string>& paths) {
  if (paths.empty()) throw CoreHelperError("CombinePath: no path parts given");
  return files::CombinePath(paths);
}

int CoreHelper::RemoveStaleTempFiles(const std::string& dir) {
  return files::RemoveStaleTempFiles(dir);
}

void CoreHelper::SetWriteFaultHook(WriteFaultHook hook) {
  files::SetWriteFaultHook(std::move(hook));
}

}  // namespace eh::util
