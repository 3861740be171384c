#include "engine/WebFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace eh::engine::web {
namespace {

namespace fs = std::filesystem;

std::string FileTooLarge(const std::string& path, int64_t limit) {
  return "File " + path + " exceeds the size limit of " + std::to_string(limit) + " bytes";
}

std::string TempSuffix() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = (uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llx",
                static_cast<unsigned long long>(seed + 0x9e3779b97f4a7c15ull * ++counter));
  return buf;
}

}  // namespace

std::string SysError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string ReadLocalFile(const std::string& path, int64_t limit, std::string& error) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.IsValid()) {
    error = SysError("Cannot read file", path);
    return {};
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "Cannot read file " + path + ": not a regular file";
    return {};
  }
  if (st.st_size > limit) {
    error = FileTooLarge(path, limit);
    return {};
  }
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = SysError("Cannot read file", path);
      return {};
    }
    if (static_cast<int64_t>(data.size()) + n > limit) {  // the file grew while read
      error = FileTooLarge(path, limit);
      return {};
    }
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

Fd OpenTempBeside(const std::string& target, std::string& tempPath, std::string& error) {
  const fs::path t(target);
  const std::string name = t.filename().string();
  if (name.empty() || name == "." || name == "..") {
    error = "Download path names a folder: " + target;
    return {};
  }
  const fs::path dir = t.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      error = "Cannot create folder " + dir.string() + ": " + ec.message();
      return {};
    }
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    tempPath = (dir / ("." + name + ".tmp-" + TempSuffix())).string();
    Fd fd(::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.IsValid()) return fd;
    if (errno != EEXIST) break;
  }
  error = SysError("Cannot create a temporary file beside", target);
  tempPath.clear();
  return {};
}

std::string CommitTemp(Fd fd, const std::string& temp, const std::string& target,
                       const std::atomic<bool>& cancelled) {
  std::string error;
  if (::fsync(fd.Get()) != 0)
    error = SysError("Cannot write", target);
  else if (::close(fd.Release()) != 0)
    error = SysError("Cannot write", target);
  else if (cancelled.load())
    error = kAborted;
  else if (::rename(temp.c_str(), target.c_str()) != 0)
    error = SysError("Cannot replace", target);
  if (!error.empty()) {
    ::unlink(temp.c_str());
    return error;
  }
  const fs::path dir = fs::path(target).parent_path();
  Fd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.IsValid()) (void)::fsync(d.Get());
  return {};
}

std::string CopyLocalFile(const std::string& src, const std::string& target, int64_t limit,
                          const std::atomic<bool>& cancelled) {
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.IsValid()) return SysError("Cannot read file", src);
  struct stat st {};
  if (::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode))
    return "Cannot read file " + src + ": not a regular file";
  if (st.st_size > limit) return FileTooLarge(src, limit);
  std::string temp, error;
  Fd out = OpenTempBeside(target, temp, error);
  if (!out.IsValid()) return error;
  char buf[64 * 1024];
  int64_t total = 0;
  while (error.empty()) {
    const ssize_t n = ::read(in.Get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno != EINTR) error = SysError("Cannot read file", src);
      continue;
    }
    total += n;
    if (total > limit)
      error = FileTooLarge(src, limit);
    else if (!WriteAll(out.Get(), buf, static_cast<size_t>(n)))
      error = SysError("Cannot write", target);
    else if (cancelled.load())
      error = kAborted;
  }
  if (!error.empty()) {
    out.Reset();
    ::unlink(temp.c_str());
    return error;
  }
  return CommitTemp(std::move(out), temp, target, cancelled);
}

}  // namespace eh::engine::web
