// The local files behind web requests (engine/WebRequest.h): reading the file a file://
// URL or plain path names, and the temporary file a download is written to beside its
// target and then put in place by sync and rename, so the target only ever holds complete
// content. Internal to the web requests' sources.
//
// Thread: the reads, copies and commits run on the requests' worker threads; nothing here
// keeps state across calls but the temporary names' counter (atomic).
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace eh::engine::web {

// What a copy or commit answers when its request was ended meanwhile (Abort's own text).
inline constexpr char kAborted[] = "Request aborted";

// An owned file descriptor, closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int Get() const { return fd_; }
  bool IsValid() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// "<what> <path>: <the text of errno>".
std::string SysError(const std::string& what, const std::string& path);

// Writes all n bytes, going on after an interrupted write; false on an error (errno says).
bool WriteAll(int fd, const char* p, size_t n);

// Reads a whole regular file of at most limit bytes; on failure answers the reason in error.
std::string ReadLocalFile(const std::string& path, int64_t limit, std::string& error);

// A new temporary file beside target, named ".<name>.tmp-<random>" like the host's other
// atomic writes, so the same clean-up finds it; missing folders are made first. On failure
// the descriptor is invalid and error says why.
Fd OpenTempBeside(const std::string& target, std::string& tempPath, std::string& error);

// Makes a finished temporary file the target. The data is synced before the rename, so a
// crash never leaves a partial file under the target's name, and the folder after it, so
// the rename itself survives. On any failure the temporary file is removed. Answers the
// error, empty on success. Worker thread.
std::string CommitTemp(Fd fd, const std::string& temp, const std::string& target,
                       const std::atomic<bool>& cancelled);

// Download of a local file: a copy of at most limit bytes, committed as above. Worker thread.
std::string CopyLocalFile(const std::string& src, const std::string& target, int64_t limit,
                          const std::atomic<bool>& cancelled);

}  // namespace eh::engine::web
