// ZipHelper: LZMA-alone decoding on liblzma, between bytes and files, in bounded chunks.
#include "util/ZipHelper.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/Handle.h"

namespace eh::util {

namespace fs = std::filesystem;

namespace {

constexpr size_t kHeaderSize = 13;

std::atomic<uint64_t> g_maxDecodedBytes{ZipHelper::kDefaultMaxDecodedBytes};

// Where compressed bytes come from: a view handed over at once, or a file read chunk by
// chunk. Next answers false on a read error; an empty chunk means the end.
class Input {
 public:
  virtual ~Input() = default;
  virtual bool Next(const uint8_t*& data, size_t& size) = 0;
};

class MemoryInput final : public Input {
 public:
  explicit MemoryInput(std::string_view bytes) : bytes_(bytes) {}
  bool Next(const uint8_t*& data, size_t& size) override {
    data = reinterpret_cast<const uint8_t*>(bytes_.data());
    size = bytes_.size();
    bytes_ = {};
    return true;
  }

 private:
  std::string_view bytes_;
};

class FileInput final : public Input {
 public:
  ~FileInput() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // Read-only, so packaged and write-protected files decode too. Only regular files:
  // a pipe or a device could block or never end.
  bool Open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    buffer_.resize(ZipHelper::kChunkSize);
    return true;
  }
  bool Next(const uint8_t*& data, size_t& size) override {
    for (;;) {
      ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      data = buffer_.data();
      size = static_cast<size_t>(n);
      return true;
    }
  }

 private:
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
};

// Where decoded bytes go.
class Output {
 public:
  virtual ~Output() = default;
  virtual bool Write(const uint8_t* data, size_t size) = 0;
};

// Grows with what has been decoded, never by the declared size.
class BufferOutput final : public Output {
 public:
  bool Write(const uint8_t* data, size_t size) override {
    bytes.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  std::string bytes;
};

std::string UniqueSuffix() {
  static constexpr char kDigits[] = "0123456789abcdef";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  uint64_t v = rng();
  std::string s(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = kDigits[v & 0xF];
  return s;
}

// The file a path names after following links, as an in-place write would (a dangling
// link names the file it would create). False for a loop or an unreadable link.
bool ResolveLinks(const fs::path& path, fs::path& resolved) {
  resolved = path;
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(resolved, ec)))
      return !ec || ec == std::errc::no_such_file_or_directory;
    fs::path next = fs::read_symlink(resolved, ec);
    if (ec) return false;
    resolved = next.is_absolute() ? next : resolved.parent_path() / next;
  }
  return false;
}

// A replacing write: a temporary file beside the target (the same naming as the host's
// other replacing writes, ".<name>.tmp-<hex>"), renamed over it only once complete.
// Destroyed uncommitted, it removes the temporary file and the target is untouched.
class ReplacingFileOutput final : public Output {
 public:
  ~ReplacingFileOutput() override {
    if (fd_ >= 0) ::close(fd_);
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
  }

  bool Open(const std::string& pathText) {
    if (!ResolveLinks(pathText, target_)) return false;
    // Only a regular file is replaced: renaming over a device or a folder is never meant.
    mode_t mode = 0666;
    struct stat old {};
    const bool replacing = ::stat(target_.c_str(), &old) == 0;
    if (replacing) {
      if (!S_ISREG(old.st_mode)) return false;
      mode = old.st_mode & 07777;
    }
    if (!target_.has_filename()) return false;
    dir_ = target_.parent_path();
    if (dir_.empty()) dir_ = ".";
    fs::path tmp = dir_ / ("." + target_.filename().string() + ".tmp-" + UniqueSuffix());
    fd_ = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) return false;
    tmp_ = std::move(tmp);
    return !replacing || ::fchmod(fd_, mode) == 0;
  }

  bool Write(const uint8_t* data, size_t size) override {
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  bool Commit() {
    if (::fsync(fd_) != 0) return false;
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return false;
    if (::rename(tmp_.c_str(), target_.c_str()) != 0) return false;
    tmp_.clear();
    // Best effort: orders the rename before a later power loss; the content is complete.
    int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    return true;
  }

 private:
  int fd_ = -1;
  fs::path target_, dir_, tmp_;
};

// Ends a decoder's stream (it lives on the stack; its allocations do not).
using LzmaEnd = engine::Handle<lzma_stream, lzma_end>;

// The common decoding step: header, then the stream, chunk by chunk, with the size rules
// of the contract. False on any failure; output may then hold part of the payload.
bool InternalDecompressionData(Input& input, Output& output) {
  const uint64_t cap = g_maxDecodedBytes.load(std::memory_order_relaxed);
  // The header is gathered apart, since a file's first read may be short of 13 bytes.
  uint8_t header[kHeaderSize];
  size_t have = 0;
  const uint8_t* chunk = nullptr;
  size_t chunkSize = 0;
  while (have < kHeaderSize) {
    if (chunkSize == 0) {
      if (!input.Next(chunk, chunkSize)) return false;
      if (chunkSize == 0) return false;  // shorter than the header
    }
    size_t take = std::min(kHeaderSize - have, chunkSize);
    std::memcpy(header + have, chunk, take);
    have += take;
    chunk += take;
    chunkSize -= take;
  }
  int64_t declared = 0;
  for (int i = 7; i >= 0; --i)
    declared = static_cast<int64_t>(static_cast<uint64_t>(declared) << 8 | header[5 + i]);
  if (declared < -1) return false;
  if (declared > 0 && static_cast<uint64_t>(declared) > cap) return false;

  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&strm, ZipHelper::kMemoryLimit) != LZMA_OK) return false;
  LzmaEnd end(&strm);

  std::vector<uint8_t> out(ZipHelper::kChunkSize);
  uint64_t produced = 0;
  bool inputEnded = false;
  bool headerFed = false;
  for (;;) {
    if (strm.avail_in == 0 && !inputEnded) {
      if (!headerFed) {
        strm.next_in = header;
        strm.avail_in = kHeaderSize;
        headerFed = true;
      } else {
        if (chunkSize == 0 && !input.Next(chunk, chunkSize)) return false;
        if (chunkSize == 0) {
          inputEnded = true;
        } else {
          strm.next_in = chunk;
          strm.avail_in = chunkSize;
          chunkSize = 0;
        }
      }
    }
    strm.next_out = out.data();
    strm.avail_out = out.size();
    lzma_ret r = lzma_code(&strm, inputEnded ? LZMA_FINISH : LZMA_RUN);
    size_t got = out.size() - strm.avail_out;
    if (got > 0) {
      produced += got;
      if (declared >= 0 && produced > static_cast<uint64_t>(declared)) return false;
      if (produced > cap) return false;  // a size -1 stream running on: stop here
      if (!output.Write(out.data(), got)) return false;
    }
    if (r == LZMA_STREAM_END) break;
    if (r != LZMA_OK) return false;  // truncated, corrupt, bad properties, over the limit
  }

  // The container ends with its stream: bytes after it are a stream running on past
  // its declared size, or something that is not this payload.
  if (strm.avail_in != 0 || chunkSize != 0) return false;
  if (!inputEnded) {
    const uint8_t* rest = nullptr;
    size_t restSize = 0;
    if (!input.Next(rest, restSize) || restSize != 0) return false;
  }
  return declared < 0 || produced == static_cast<uint64_t>(declared);
}

bool HasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

bool DecodeToFile(Input& input, const std::string& outputFileName) {
  ReplacingFileOutput output;
  if (!output.Open(outputFileName)) return false;
  if (!InternalDecompressionData(input, output)) return false;
  return output.Commit();
}

}  // namespace

uint64_t ZipHelper::MaxDecodedBytes() {
  return g_maxDecodedBytes.load(std::memory_order_relaxed);
}

void ZipHelper::SetMaxDecodedBytes(uint64_t n) {
  if (n == 0) throw std::invalid_argument("the LZMA decoded-size cap must be positive");
  g_maxDecodedBytes.store(n, std::memory_order_relaxed);
}

std::optional<std::string> ZipHelper::DecompressionToBuff(std::string_view intputData) {
  try {
    MemoryInput input(intputData);
    BufferOutput output;
    if (!InternalDecompressionData(input, output) || output.bytes.empty()) return std::nullopt;
    return std::move(output.bytes);
  } catch (...) {  // out of memory: a failure like any other
    return std::nullopt;
  }
}

bool ZipHelper::DecompressionData(std::string_view intputData, const std::string& outputFileName) {
  try {
    if (HasNul(outputFileName)) return false;
    MemoryInput input(intputData);
    return DecodeToFile(input, outputFileName);
  } catch (...) {
    return false;
  }
}

bool ZipHelper::DecompressionFile(const std::string& intputFileName,
                                  const std::string& outputFileName) {
  try {
    if (HasNul(intputFileName) || HasNul(outputFileName)) return false;
    FileInput input;
    if (!input.Open(intputFileName)) return false;
    return DecodeToFile(input, outputFileName);
  } catch (...) {
    return false;
  }
}

}  // namespace eh::util
