// The host's file layer (Files.h); util's CoreHelper forwards its file operations here.
#include "engine/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <random>

namespace eh::engine::files {

namespace fs = std::filesystem;

namespace {

std::mutex g_faultMu;
WriteFaultHook g_faultHook;

std::error_code InjectedFault(WriteStep step, const fs::path& target, size_t written) {
  WriteFaultHook hook;
  {
    std::lock_guard lock(g_faultMu);
    if (!g_faultHook) return {};
    hook = g_faultHook;  // called unlocked: a hook may itself replace the hook
  }
  return hook(step, target, written);
}

std::error_code LastError() {
  return {errno, std::generic_category()};
}

}  // namespace

[[noreturn]] void Fail(std::string_view op, std::string_view what, const std::string& path,
                       std::error_code ec) {
  throw FileError(std::string(op) + ": " + std::string(what) + " '" + path + "': " + ec.message(),
                  ec);
}

bool HasNul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

// The system cuts a path at its first NUL byte, so such a path would name another file
// (".../victim\0.txt" is ".../victim"): it is refused as a whole. The message shows the
// byte as \0.
void RequireNoNul(std::string_view op, std::string_view path) {
  if (!HasNul(path)) return;
  std::string shown;
  for (char c : path) {
    if (c == '\0')
      shown += "\\0";
    else
      shown += c;
  }
  throw FileError(std::string(op) + ": the path '" + shown + "' holds a NUL byte",
                  std::make_error_code(std::errc::invalid_argument));
}

// A regular file, after following links: what "a file exists" means throughout.
bool IsFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool IsDirectory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

void CreateDirectories(std::string_view op, const std::string& dir) {
  std::error_code ec;
  if (IsDirectory(dir)) return;
  fs::create_directories(dir, ec);
  if (ec) Fail(op, "cannot create the directory", dir, ec);
}

// The text before the last "/"; "/" itself for "/name"; empty when there is no "/".
std::string DirectoryPart(const std::string& filePath) {
  size_t slash = filePath.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return filePath.substr(0, slash);
}

// Whether p itself is a symbolic link (a trailing "/" would make the system look through
// it, so it is left out).
bool IsLink(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

// The symbolic link nearest base among base and the folders below it that lead to file,
// or empty. Folders above base are the caller's choice and not looked at.
void MakeDirFor(std::string_view op, const std::string& filePath) {
  std::string dir = DirectoryPart(filePath);
  if (dir.empty())
    throw FileError(std::string(op) + ": the path '" + filePath + "' has no directory part",
                    std::make_error_code(std::errc::invalid_argument));
  CreateDirectories(op, dir);
}

void RemoveFileIfPresent(std::string_view op, const std::string& file) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(file, ec);
  if (ec || st.type() == fs::file_type::not_found) {
    if (ec && ec != std::errc::no_such_file_or_directory)
      Fail(op, "cannot delete the file", file, ec);
    return;
  }
  if (st.type() == fs::file_type::directory)
    Fail(op, "cannot delete the file", file, std::make_error_code(std::errc::is_a_directory));
  if (!fs::remove(file, ec) && ec) Fail(op, "cannot delete the file", file, ec);
}

namespace {

// Temporary files of a replacing write are named ".<target name>.tmp-<16 hex digits>"
// and sit beside the target. The writer holds an exclusive flock on its temporary file
// from creation until the rename, so a file of that name that nobody holds locked was
// left by a writer that died (a killed host): it is stale and may go.
constexpr std::string_view kTempMark = ".tmp-";
constexpr size_t kTempSuffixDigits = 16;

bool IsHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The target name in a temporary file's name, or empty when the name is not of our scheme.
std::string_view TempTargetName(std::string_view name) {
  const size_t tail = kTempMark.size() + kTempSuffixDigits;
  if (name.size() < 1 + 1 + tail || name.front() != '.') return {};
  const std::string_view mark = name.substr(name.size() - tail, kTempMark.size());
  if (mark != kTempMark || !IsHex(name.substr(name.size() - kTempSuffixDigits))) return {};
  return name.substr(1, name.size() - 1 - tail);
}

// Removes the file when no live writer holds it. Never throws.
bool RemoveIfAbandoned(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  bool removed = false;
  struct stat st {};
  // Unlinked while we hold the lock: a writer that creates the same name meanwhile cannot
  // exist (names are random), and one that locks after us sees its file gone and retries.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
    removed = ::unlink(p.c_str()) == 0;
  ::close(fd);
  return removed;
}

// Stale temporary files of earlier writes to this target.
void RemoveAbandonedTempsOf(const fs::path& dir, const std::string& targetName) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (TempTargetName(name) == targetName) RemoveIfAbandoned(it->path());
  }
}

// Removes the temporary file unless the write went through, then closes it (which drops
// the lock: removing first leaves no moment where it looks abandoned).
struct TempFile {
  int fd = -1;
  fs::path path;
  bool committed = false;
  ~TempFile() {
    if (!committed && !path.empty()) ::unlink(path.c_str());
    if (fd >= 0) ::close(fd);
  }
};

std::string UniqueSuffix() {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(mu);
  char hex[kTempSuffixDigits + 1];
  std::snprintf(hex, sizeof hex, "%0*" PRIx64, static_cast<int>(kTempSuffixDigits),
                static_cast<uint64_t>(rng()));
  return hex;
}

// Creates and locks a fresh temporary file for target in dir. Answers an error code when
// the system refuses.
std::error_code CreateLockedTemp(TempFile& tmp, const fs::path& dir, const fs::path& target) {
  for (int attempt = 0;; ++attempt) {
    tmp.path = dir / ("." + target.filename().string() + std::string(kTempMark) + UniqueSuffix());
    // A new file gets 0666 less the umask, like any created file.
    tmp.fd = ::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (tmp.fd < 0) {
      std::error_code ec = LastError();
      tmp.path.clear();  // nothing of ours to remove
      return ec;
    }
    const int lockError = ::flock(tmp.fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    if (lockError != 0 && lockError != EWOULDBLOCK)
      return {};  // a file system without locks: no cleaner can lock there either
    // Between the open and the lock a cleaner may have taken the file for abandoned and
    // removed it (or holds it now): then our name no longer leads to our file, and we
    // start again.
    struct stat mine {
    }, named{};
    if (lockError == 0 && ::fstat(tmp.fd, &mine) == 0 && ::stat(tmp.path.c_str(), &named) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
      return {};
    ::close(tmp.fd);
    tmp.fd = -1;
    tmp.path.clear();  // already removed by the cleaner, or being removed
    if (attempt == 3) return std::make_error_code(std::errc::resource_unavailable_try_again);
  }
}

// Replaces target's content with bytes so that at every moment the target holds either
// its old content or the complete new one: write a sibling temporary file, fsync it,
// rename it over the target, then fsync the directory so the rename itself is durable.
// Temporary files that earlier writes of this target left behind are removed first.
}  // namespace

void ReplaceFile(std::string_view op, const std::string& pathText, std::string_view bytes) {
  fs::path target = pathText;
  std::error_code ec;
  // Write through a link to the file it names, as an in-place write would.
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    target = fs::weakly_canonical(target, ec);
    if (ec) Fail(op, "cannot resolve", pathText, ec);
  }
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";

  // Keep the permission bits of a file being replaced.
  mode_t mode = 0666;
  struct stat old {};
  bool replacing = ::stat(target.c_str(), &old) == 0;
  if (replacing) mode = old.st_mode & 07777;

  RemoveAbandonedTempsOf(dir, target.filename().string());

  TempFile tmp;
  if ((ec = InjectedFault(WriteStep::Open, target, 0)))
    Fail(op, "cannot create a temporary file beside", pathText, ec);
  if ((ec = CreateLockedTemp(tmp, dir, target)))
    Fail(op, "cannot create a temporary file beside", pathText, ec);
  if (replacing && ::fchmod(tmp.fd, mode) != 0) Fail(op, "cannot write", pathText, LastError());

  constexpr size_t kChunk = 64 * 1024;
  size_t written = 0;
  while (written < bytes.size()) {
    if ((ec = InjectedFault(WriteStep::Write, target, written)))
      Fail(op, "cannot write", pathText, ec);
    size_t n = std::min(kChunk, bytes.size() - written);
    ssize_t r = ::write(tmp.fd, bytes.data() + written, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      Fail(op, "cannot write", pathText, LastError());
    }
    written += static_cast<size_t>(r);
  }

  if ((ec = InjectedFault(WriteStep::Sync, target, written)))
    Fail(op, "cannot flush", pathText, ec);
  if (::fsync(tmp.fd) != 0) Fail(op, "cannot flush", pathText, LastError());

  // Still open, so still locked: a cleaner never takes a finished file for abandoned.
  if ((ec = InjectedFault(WriteStep::Rename, target, written)))
    Fail(op, "cannot replace", pathText, ec);
  if (::rename(tmp.path.c_str(), target.c_str()) != 0)
    Fail(op, "cannot replace", pathText, LastError());
  tmp.committed = true;
  // The content is on disk (fsync above); closing can no longer lose any of it.
  ::close(tmp.fd);
  tmp.fd = -1;

  // Best effort: the new content is complete either way; this only orders the rename
  // before a later power loss.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void DeleteFile(const std::string& file) {
  RequireNoNul("DeleteFile", file);
  RemoveFileIfPresent("DeleteFile", file);
}

void WriteBytesToFile(const std::string& path, std::string_view bytes) {
  RequireNoNul("WriteBytesToFile", path);
  MakeDirFor("WriteBytesToFile", path);
  ReplaceFile("WriteBytesToFile", path, bytes);
}

void WriteStringToFile(const std::string& path, std::string_view str) {
  RequireNoNul("WriteStringToFile", path);
  MakeDirFor("WriteStringToFile", path);
  ReplaceFile("WriteStringToFile", path, str);
}

std::optional<std::string> TryReadFile(const std::string& filePath) {
  if (HasNul(filePath)) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(filePath, ec)) return std::nullopt;
  try {
    return ReadBytesToFile(filePath);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string ReadBytesToFile(const std::string& filePath) {
  constexpr std::string_view op = "ReadBytesToFile";
  RequireNoNul(op, filePath);
  int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail(op, "cannot open", filePath, LastError());
  TempFile guard;  // closes fd on every path; removes nothing (no path)
  guard.fd = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) Fail(op, "cannot read", filePath, LastError());
  if (S_ISDIR(st.st_mode))
    Fail(op, "cannot read", filePath, std::make_error_code(std::errc::is_a_directory));
  std::string out;
  if (S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      Fail(op, "cannot read", filePath, LastError());
    }
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

std::string PathJoin(std::string_view a, std::string_view b) {
  if (b.empty()) return std::string(a);
  if (a.empty() || b.front() == '/') return std::string(b);
  std::string out(a);
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

std::string CombinePath(const std::vector<std::string>& paths) {
  if (paths.empty()) throw std::invalid_argument("CombinePath: no path parts given");
  std::string out = paths.front();
  for (size_t i = 1; i < paths.size(); ++i) out = PathJoin(out, paths[i]);
  return out;
}

int RemoveStaleTempFiles(const std::string& dir) {
  // Never through a link in dir's place: the files it would reach are not ours.
  if (HasNul(dir) || !IsDirectory(dir) || IsLink(dir)) return 0;
  std::vector<fs::path> candidates;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!TempTargetName(name).empty()) candidates.push_back(it->path());
  }
  int removed = 0;
  for (const fs::path& p : candidates) removed += RemoveIfAbandoned(p) ? 1 : 0;
  return removed;
}

void SetWriteFaultHook(WriteFaultHook hook) {
  std::lock_guard lock(g_faultMu);
  g_faultHook = std::move(hook);
}

}  // namespace eh::engine::files
