#include "engine/WebRequest.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>

#include "engine/Error.h"
#include "engine/Handle.h"
#include "engine/Log.h"
#include "engine/Trace.h"
#include "engine/UrlEscape.h"

namespace eh::engine {
namespace {

namespace fs = std::filesystem;

using EasyHandle = Handle<CURL, curl_easy_cleanup>;
using MultiHandle = Handle<CURLM, curl_multi_cleanup>;
using SlistHandle = Handle<curl_slist, curl_slist_free_all>;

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

void GlobalInit() {
  // curl_global_init is not thread-safe and must precede every other curl call.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

bool HasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

std::string SysError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

std::string BodyTooLarge(int64_t limit) {
  return "Response body exceeds the size limit of " + std::to_string(limit) + " bytes";
}
std::string FileTooLarge(const std::string& path, int64_t limit) {
  return "File " + path + " exceeds the size limit of " + std::to_string(limit) + " bytes";
}
std::string TimedOut(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Request timed out after %g s", seconds);
  return buf;
}
std::string Stalled(double seconds) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "Request stalled: nothing received for %g s", seconds);
  return buf;
}
const char kOutOfMemory[] = "Out of memory while receiving the response body";
const char kAborted[] = "Request aborted";
const char kShutDown[] = "Request aborted: engine shut down";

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

// Reads a whole regular file of at most limit bytes; on failure answers the reason in error.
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

std::string TempSuffix() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = (uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llx",
                static_cast<unsigned long long>(seed + 0x9e3779b97f4a7c15ull * ++counter));
  return buf;
}

// A new temporary file beside target, named ".<name>.tmp-<random>" like the host's other
// atomic writes, so the same clean-up finds it; missing folders are made first.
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

// Makes a finished temporary file the target. The data is synced before the rename, so a
// crash never leaves a partial file under the target's name, and the folder after it, so
// the rename itself survives. On any failure the temporary file is removed. Worker thread.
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

// Download of a local file: a copy of at most limit bytes, committed as above. Worker thread.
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

// "HTTP/1.1 404 Not Found" -> 404; 0 when there is no number.
long StatusCodeOf(std::string_view line) {
  const size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return 0;
  long code = 0;
  for (size_t i = sp + 1; i < line.size() && i < sp + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

// The value of header `name` when line is that header, else nullopt.
std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':' || !StartsWithNoCase(line, name))
    return std::nullopt;
  std::string_view v = line.substr(name.size() + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

enum class Kind { Http, File, Invalid };

// A download's data goes out to the disk in steps of this many bytes while it arrives.
constexpr int64_t kEarlySyncBytes = int64_t{16} << 20;
// The part of a file being written that its writer is past for good: whole MiB, a MiB
// behind the end.
constexpr int64_t SettledBytes(int64_t written) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  return written < 2 * kMiB ? 0 : (written / kMiB - 1) * kMiB;
}
// Body bytes taken between two looks at the clock while waiting for the next frame.
constexpr size_t kIdleSliceBytes = size_t{1} << 20;

// A body of unknown length grows in place up to kInlineBody; past that it goes into
// blocks, joined on a worker once the transfer ends, so no frame ever copies what came
// before (growing one string would copy it all each time its room doubles).
constexpr size_t kInlineBody = size_t{8} << 20;

// A block of body bytes in a mapping of its own, so that freeing it gives the memory back
// at once: joining then peaks near one body instead of two.
class Block {
 public:
  static constexpr size_t kSize = size_t{8} << 20;
  Block() {
    void* p = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
  }
  ~Block() { Free(); }
  Block(Block&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  Block& operator=(Block&& o) noexcept {
    if (this != &o) {
      Free();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  size_t size() const { return size_; }
  size_t room() const { return kSize - size_; }
  std::string_view view() const { return {data_, size_}; }
  void Append(const char* p, size_t n) {
    std::memcpy(data_ + size_, p, n);
    size_ += n;
  }
  void Free() {
    if (data_) ::munmap(data_, kSize);
    data_ = nullptr;
    size_ = 0;
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

// Joins a body kept in blocks, each freed once copied; the room reserved for the whole is
// only touched as it fills. Worker thread.
std::string JoinBody(std::string head, std::vector<Block> blocks) {
  size_t total = head.size();
  for (auto& b : blocks) total += b.size();
  std::string out;
  out.reserve(total);
  out.append(head);
  head = std::string();
  for (auto& b : blocks) {
    out.append(b.view());
    b.Free();
  }
  return out;
}

// What one frame may still take from the network, shared by a service's transfers.
struct FrameFlow {
  size_t left = 0;
  std::vector<CURL*> held;  // paused for want of budget; resumed first, in order, next frame
};

}  // namespace

struct WebRequest::Impl {
  Kind kind = Kind::Invalid;
  std::string path;          // Kind::File: the local path
  std::string invalidError;  // Kind::Invalid: why the request cannot be served
  bool post = false;
  std::string postBody;  // curl reads it in place while the request is in flight
  std::string caInfo;
  std::string downloadPath;  // Download: the file that receives the body
  int64_t maxBytes = kDefaultMaxBytes;
  double timeout = 0;                          // 0: none
  double stallTimeout = kDefaultStallSeconds;  // 0: never
  double createdAt = 0;                        // frame clock at Get
  uint64_t traceId = 0;                        // nonzero while a profiler sees it run
  bool httpsOnly = false;                      // began as https: no redirect to plain http

  // The transfer, while in curl's multi handle.
  EasyHandle easy;
  SlistHandle headers;
  char errbuf[CURL_ERROR_SIZE] = {};
  WebRequests* owner = nullptr;  // set while queued, in flight or committing
  FrameFlow* flow = nullptr;
  bool held = false;        // paused by the frame budget
  float finalProgress = 0;  // progress once the transfer is over but not the request
  Fd file;                  // Download over http(s): the temporary file being written
  std::string tempPath;

  // The response being received. A 1xx or a followed redirect is succeeded by another
  // response, whose status line starts afresh; header lines after the body are trailers.
  bool awaitingStatus = true;
  bool inHeaders = false;
  bool bodyStarted = false;
  bool encoded = false;  // a Content-Encoding: the announced length is not the decoded one
  long code = 0;
  std::string statusLine;  // for the error text
  std::string location;
  int64_t received = 0;  // decoded body bytes of this response
  // Download: the file's size when its last early sync began, and whether that sync is
  // still running on its worker (WebRequests::Impl::StartEarlySyncs).
  int64_t earlySyncMark = 0;
  std::shared_ptr<std::atomic<bool>> earlySyncBusy;
  std::vector<Block> blocks;   // the body past kInlineBody, while it arrives
  bool roomForLength = false;  // body_ was reserved for an announced length
  // Stall guard: every byte of a response head or body that reached the callbacks (of
  // every response, never reset), and the real time when the transfer was last seen to
  // move (its request going out counts).
  int64_t wireBytes = 0;
  int64_t stallMark = -1;
  double stallSince = 0;
  // Why a callback stopped the transfer; set instead of throwing through libcurl.
  std::string failReason;
  bool outOfMemory = false;

  std::vector<std::function<void(WebRequest&)>> callbacks;

  // Drops the temporary file of a download that will not be committed.
  void DiscardTemp() {
    file.Reset();
    if (!tempPath.empty()) {
      ::unlink(tempPath.c_str());
      tempPath.clear();
    }
  }

  // The status line of a new response: whatever body came before belonged to another.
  bool BeginResponse(WebRequest& req, std::string_view line) {
    statusLine.assign(line);
    code = StatusCodeOf(line);
    location.clear();
    encoded = false;
    awaitingStatus = false;
    inHeaders = true;
    if (!bodyStarted && received == 0) return true;
    req.body_.clear();
    blocks.clear();
    roomForLength = false;
    received = 0;
    earlySyncMark = 0;
    bodyStarted = false;
    if (file.IsValid() &&
        (::ftruncate(file.Get(), 0) != 0 || ::lseek(file.Get(), 0, SEEK_SET) < 0)) {
      failReason = SysError("Cannot write", downloadPath);
      return false;
    }
    return true;
  }

  // First body bytes of a response: refuse an announced size past the limit at once, and
  // make room for the announced size in one go.
  bool StartBody(WebRequest& req) {
    bodyStarted = true;
    curl_off_t length = -1;
    curl_easy_getinfo(easy.Get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (!encoded && length > maxBytes) {
      failReason = BodyTooLarge(maxBytes);
      return false;
    }
    if (!file.IsValid() && length > 0) {
      req.body_.reserve(static_cast<size_t>(std::min<int64_t>(length, maxBytes)));
      roomForLength = true;
    }
    return true;
  }

  void AppendBody(WebRequest& req, const char* data, size_t len) {
    std::string& body = req.body_;
    const size_t after = body.size() + len;
    if (blocks.empty() && (after <= kInlineBody || (roomForLength && after <= body.capacity()))) {
      body.append(data, len);  // still small, or in the room made for an announced length
      return;
    }
    while (len > 0) {
      if (blocks.empty() || blocks.back().room() == 0) blocks.emplace_back();
      Block& b = blocks.back();
      const size_t take = std::min(len, b.room());
      b.Append(data, take);
      data += take;
      len -= take;
    }
  }

  // libcurl's callbacks. Nothing may unwind through libcurl (it would believe itself
  // inside a callback for good), so every failure is recorded and ends this transfer.
  static size_t OnBody(char* data, size_t size, size_t n, void* user) noexcept {
    auto* req = static_cast<WebRequest*>(user);
    Impl& im = *req->impl_;
    const size_t len = size * n;
    im.wireBytes += static_cast<int64_t>(len);
    try {
      if (len == 0) return 0;
      if (im.flow && im.flow->left == 0) {  // this frame's share is used up: go on next frame
        if (!im.held) {
          im.flow->held.push_back(im.easy.Get());
          im.held = true;
        }
        return CURL_WRITEFUNC_PAUSE;
      }
      if (!im.bodyStarted && !im.StartBody(*req)) return 0;
      // Signed: a limit lowered below what has arrived already fails at once.
      if (static_cast<int64_t>(len) > im.maxBytes - im.received) {
        im.failReason = BodyTooLarge(im.maxBytes);
        return 0;
      }
      if (im.file.IsValid()) {
        if (!WriteAll(im.file.Get(), data, len)) {
          im.failReason = SysError("Cannot write", im.downloadPath);
          return 0;
        }
      } else {
        im.AppendBody(*req, data, len);
      }
      im.received += static_cast<int64_t>(len);
      if (im.flow) im.flow->left -= std::min(im.flow->left, len);
      return len;
    } catch (const std::bad_alloc&) {
      im.outOfMemory = true;
    } catch (const std::exception& e) {
      im.Record(e.what());
    } catch (...) {
      im.Record("unknown error");
    }
    return 0;
  }

  static size_t OnHeader(char* data, size_t size, size_t n, void* user) noexcept {
    auto* req = static_cast<WebRequest*>(user);
    Impl& im = *req->impl_;
    const size_t len = size * n;
    im.wireBytes += static_cast<int64_t>(len);
    try {
      std::string_view line(data, len);
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
      if (im.awaitingStatus) {
        if (line.substr(0, 5) == "HTTP/" && !im.BeginResponse(*req, line)) return 0;
      } else if (im.inHeaders) {
        if (line.empty()) {
          im.inHeaders = false;
          im.awaitingStatus = im.code / 100 == 1 || (im.code / 100 == 3 && !im.location.empty());
        } else if (auto v = HeaderValue(line, "content-encoding")) {
          im.encoded = !v->empty() && !StartsWithNoCase(*v, "identity");
        } else if (auto l = HeaderValue(line, "location")) {
          im.location.assign(*l);
        }
      }
      // Anything else follows a body: a trailer, which never starts a response.
      return len;
    } catch (const std::bad_alloc&) {
      im.outOfMemory = true;
    } catch (const std::exception& e) {
      im.Record(e.what());
    } catch (...) {
      im.Record("unknown error");
    }
    return 0;
  }

  void Record(const char* what) noexcept {
    try {
      failReason = std::string("Cannot receive the response: ") + what;
    } catch (...) {
      outOfMemory = true;
    }
  }

  // The error text of a finished transfer; empty on success.
  std::string ErrorOf(CURLcode result) const {
    if (result != CURLE_OK) {
      if (outOfMemory) return kOutOfMemory;
      if (!failReason.empty()) return failReason;
      if (result == CURLE_UNSUPPORTED_PROTOCOL && httpsOnly &&
          StartsWithNoCase(location, "http://"))
        return "Refused redirect from https to http: " + location;
      return errbuf[0] ? errbuf : curl_easy_strerror(result);
    }
    if (code >= 400) return statusLine.empty() ? "HTTP " + std::to_string(code) : statusLine;
    return {};
  }
};

namespace {
uint64_t g_lastTraceId = 0;  // frame loop only

std::string TraceName(const WebRequest& req, bool post) {
  const char* verb = !req.DownloadPath().empty() ? "Download " : post ? "POST " : "GET ";
  return verb + req.Url();
}
}  // namespace

WebRequest::WebRequest() : impl_(std::make_unique<Impl>()) {}
WebRequest::~WebRequest() = default;

std::shared_ptr<WebRequest> WebRequest::Make(const std::string& url) {
  auto req = std::make_shared<WebRequest>();
  req->url_ = url;
  req->impl_->createdAt = Engine::Current().Time();
  Impl& im = *req->impl_;
  if (HasNul(url)) {
    im.invalidError = "URL holds a NUL byte";
  } else if (StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://")) {
    im.kind = Kind::Http;
    im.httpsOnly = StartsWithNoCase(url, "https://");
  } else if (StartsWithNoCase(url, "file://")) {
    std::string rest = url.substr(7);
    if (StartsWithNoCase(rest, "localhost/")) rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/') {
      im.invalidError = "Unsupported file URL (only local absolute paths): " + url;
    } else if (std::string p = PercentUnescape(rest); HasNul(p)) {
      im.invalidError = "File URL holds an escaped NUL byte: " + url;
    } else {
      im.kind = Kind::File;
      im.path = std::move(p);
    }
  } else if (url.find("://") != std::string::npos) {
    im.invalidError = "Unsupported URL scheme: " + url;
  } else if (url.empty()) {
    im.invalidError = "Empty URL";
  } else {
    im.kind = Kind::File;
    im.path = url;
  }
  return req;
}

std::shared_ptr<WebRequest> WebRequest::Get(const std::string& url) {
  auto req = Make(url);
  Engine::Current().Service<WebRequests>().Enqueue(req);
  return req;
}

std::shared_ptr<WebRequest> WebRequest::Download(const std::string& url, const std::string& path) {
  auto req = Make(url);
  Impl& im = *req->impl_;
  im.downloadPath = path;
  if (im.kind != Kind::Invalid && (path.empty() || HasNul(path))) {
    im.kind = Kind::Invalid;
    im.invalidError = path.empty() ? "Empty download path" : "Download path holds a NUL byte";
  }
  Engine::Current().Service<WebRequests>().Enqueue(req);
  return req;
}

std::shared_ptr<WebRequest> WebRequest::PostForm(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields) {
  auto req = Make(url);
  Impl& im = *req->impl_;
  if (im.kind == Kind::File) {
    im.kind = Kind::Invalid;
    im.invalidError = "Form posts need an http(s) URL: " + url;
  } else if (im.kind == Kind::Invalid && !HasNul(url)) {
    im.invalidError = "Form posts need an http(s) URL: " + url;
  }
  im.post = true;
  for (const auto& [name, value] : fields) {
    if (!im.postBody.empty()) im.postBody += '&';
    im.postBody += FormEscape(name);
    im.postBody += '=';
    im.postBody += FormEscape(value);
  }
  Engine::Current().Service<WebRequests>().Enqueue(req);
  return req;
}

const std::string& WebRequest::DownloadPath() const {
  return impl_->downloadPath;
}
int64_t WebRequest::BytesReceived() const {
  return impl_->received;
}

float WebRequest::Progress() const {
  if (done_) return 1.f;
  if (!impl_->easy) return impl_->finalProgress;
  curl_off_t total = -1, now = 0;
  curl_easy_getinfo(impl_->easy.Get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
  curl_easy_getinfo(impl_->easy.Get(), CURLINFO_SIZE_DOWNLOAD_T, &now);
  if (total <= 0) return 0.f;
  // Never 1 before done: 1 means the body is complete and published.
  return std::min(0.99f, static_cast<float>(now) / static_cast<float>(total));
}

void WebRequest::OnComplete(std::function<void(WebRequest&)> fn) {
  if (!fn) return;
  impl_->callbacks.push_back(std::move(fn));
  if (done_) RunCallbacks();
}

void WebRequest::SetMaxBytes(int64_t n) {
  if (n <= 0) throw std::invalid_argument("MaxBytes must be a positive number of bytes");
  impl_->maxBytes = n;
}
int64_t WebRequest::MaxBytes() const {
  return impl_->maxBytes;
}

void WebRequest::SetTimeout(double seconds) {
  if (!(seconds >= 0))
    throw std::invalid_argument("Timeout must be a number of seconds >= 0 (0 for none)");
  impl_->timeout = seconds;
}
double WebRequest::Timeout() const {
  return impl_->timeout;
}

void WebRequest::SetStallTimeout(double seconds) {
  if (!(seconds >= 0))
    throw std::invalid_argument("StallTimeout must be a number of seconds >= 0 (0 for never)");
  impl_->stallTimeout = seconds;
}
double WebRequest::StallTimeout() const {
  return impl_->stallTimeout;
}

void WebRequest::SetCaInfo(const std::string& caFile) {
  impl_->caInfo = caFile;
}

void WebRequest::Abort() {
  if (done_) return;
  auto self = weak_from_this().lock();  // the service may hold the last owning handle
  if (impl_->owner) impl_->owner->Cancel(*this);
  Finish(kAborted);
  RunCallbacks();
}

void WebRequest::Finish(std::string error) {
  done_ = true;
  error_ = std::move(error);
  if (impl_->traceId != 0) {
    if (Tracer* t = ActiveTracer())
      t->AsyncEnd(impl_->traceId, "web", TraceName(*this, impl_->post), error_);
    impl_->traceId = 0;
  }
  impl_->owner = nullptr;
  impl_->flow = nullptr;
  impl_->easy.Reset();
  impl_->headers.Reset();
  impl_->postBody.clear();
  impl_->blocks.clear();
  impl_->DiscardTemp();
}

void WebRequest::RunCallbacks() {
  // Moved out first: a callback may add another callback or start new requests.
  auto callbacks = std::move(impl_->callbacks);
  impl_->callbacks.clear();
  // A failing callback goes the way of every uncaught script error (traceback, --strict)
  // and leaves the later ones to run.
  for (auto& fn : callbacks) {
    try {
      fn(*this);
    } catch (...) {
      LogCurrentError("a web request callback");
    }
  }
}

// ---------------------------------------------------------------------------------

struct WebRequests::Impl {
  // Work on a worker thread: reading a local file, or syncing and renaming a finished
  // download, so neither stalls a frame. The worker owns only its copies of paths and
  // its result; an aborted (or timed-out) request leaves its job behind with req cleared
  // and cancelled set, and the result is dropped.
  struct JobResult {
    std::string body, error;
    bool hasBody = false;  // body is the request's body, even with an error
  };
  struct Job {
    std::shared_ptr<WebRequest> req;
    std::shared_ptr<std::atomic<bool>> cancelled;
    std::future<JobResult> result;
  };

  explicit Impl(Engine& e) : engine(e) {}

  Engine& engine;
  MultiHandle multi;  // made on demand; dropped with its kept connections once idle
  FrameFlow flow;
  double idleSince = -1;  // frame clock when the last transfer ended; -1 while busy
  std::vector<std::shared_ptr<WebRequest>> queued;      // not begun yet
  std::map<CURL*, std::shared_ptr<WebRequest>> active;  // in curl's multi handle
  std::vector<Job> jobs;                                // on worker threads
  std::vector<std::shared_ptr<WebRequest>> done;        // callbacks still to run
  // The system's CA bundle followed by the extra trusted CAs (TrustExtraCa); empty when
  // there are none. curl reads it in place, so it never changes while transfers run.
  std::string trustedCas;

  CURLM* Multi() {
    if (!multi) {
      multi.Reset(curl_multi_init());
      if (!multi) return nullptr;
      curl_multi_setopt(multi.Get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, kMaxConnections);
      curl_multi_setopt(multi.Get(), CURLMOPT_MAXCONNECTS, kMaxCachedConnections);
    }
    return multi.Get();
  }

  template <class Work>
  void RunJob(std::shared_ptr<WebRequest> req, std::shared_ptr<std::atomic<bool>> cancelled,
              Work work) {
    try {
      auto result = std::async(std::launch::async, std::move(work));
      jobs.push_back({std::move(req), std::move(cancelled), std::move(result)});
    } catch (const std::system_error& e) {
      req->Finish(std::string("Cannot start a worker thread: ") + e.what());
      done.push_back(std::move(req));
    }
  }

  // Configures the easy handle of an http(s) request and hands it to curl. Answers an
  // error text when it cannot be started.
  std::string Begin(WebRequest& req) {
    WebRequest::Impl& im = *req.impl_;
    if (HasNul(im.caInfo)) return "CA file path holds a NUL byte";
    CURLM* m = Multi();
    if (!m) return "Cannot create a transfer handle";
    im.easy.Reset(curl_easy_init());
    CURL* h = im.easy.Get();
    if (!h) return "Cannot create a transfer handle";
    curl_easy_setopt(h, CURLOPT_URL, req.url_.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A download of script code must never be downgraded to plain http.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, im.httpsOnly ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // curl's own read size (16 KiB) stays: a paused transfer keeps the whole decoded
    // output of one read, so a larger read lets a compressed body hold that much more
    // memory while the frame budget holds it back.
    // Connecting (the TLS handshake included) has a limit of its own; after that the
    // stall guard (ExpireStalls) ends a transfer that receives nothing.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_USERAGENT, "emberhost");
    // A proxy's answer to CONNECT is not a response of ours: keep it out of OnHeader.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, im.errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WebRequest::Impl::OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &req);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &WebRequest::Impl::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &req);
    // Peer and host-name verification are curl's defaults; said here so that no later
    // option can quietly turn them off.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!im.caInfo.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, im.caInfo.c_str());
    } else if (!trustedCas.empty()) {
      curl_blob blob{trustedCas.data(), trustedCas.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (im.post) {
      curl_slist* l = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
      if (!l) return "Out of memory";
      im.headers.Reset(l);
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, l);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(im.postBody.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, im.postBody.c_str());
      // A post may create something, so it must never be sent twice. curl resends a
      // request without telling us when a kept connection it reused turns out closed
      // before an answer; on a connection of its own there is no such retry, and a
      // dropped connection is an error the caller sees.
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }
    if (!im.downloadPath.empty()) {
      std::string error;
      im.file = OpenTempBeside(im.downloadPath, im.tempPath, error);
      if (!im.file.IsValid()) return error;
    }
    im.flow = &flow;
    const CURLMcode mc = curl_multi_add_handle(m, h);
    if (mc != CURLM_OK) return curl_multi_strerror(mc);
    return {};
  }

  // Takes a transfer out of curl; answers its request.
  std::shared_ptr<WebRequest> Detach(CURL* h) {
    auto it = active.find(h);
    if (it == active.end()) return nullptr;
    auto req = std::move(it->second);
    active.erase(it);
    curl_multi_remove_handle(multi.Get(), h);
    flow.held.erase(std::remove(flow.held.begin(), flow.held.end(), h), flow.held.end());
    req->impl_->held = false;
    return req;
  }

  void Complete(CURL* h, CURLcode result) {
    auto req = Detach(h);
    if (!req) return;
    WebRequest::Impl& im = *req->impl_;
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    req->status_ = code;
    std::string error = im.ErrorOf(result);
    if (result != CURLE_OK) im.blocks.clear();  // a failed transfer keeps only its start
    if (!im.blocks.empty()) {
      StartJoin(std::move(req), std::move(error));
      return;
    }
    if (error.empty() && im.file.IsValid()) {
      StartCommit(std::move(req));
      return;
    }
    req->Finish(std::move(error));
    done.push_back(std::move(req));
  }

  // A body that went into blocks is joined on a worker; the request is done after that.
  void StartJoin(std::shared_ptr<WebRequest> req, std::string error) {
    WebRequest::Impl& im = *req->impl_;
    im.finalProgress = 0.99f;
    im.flow = nullptr;
    im.easy.Reset();
    im.headers.Reset();
    auto join = [head = std::move(req->body_), blocks = std::move(im.blocks),
                 error = std::move(error)]() mutable {
      JobResult r;
      r.body = JoinBody(std::move(head), std::move(blocks));
      r.error = std::move(error);
      r.hasBody = true;
      return r;
    };
    req->body_.clear();
    im.blocks.clear();
    RunJob(std::move(req), std::make_shared<std::atomic<bool>>(false), std::move(join));
  }

  // A download whose transfer succeeded: its file is synced and renamed on a worker.
  void StartCommit(std::shared_ptr<WebRequest> req) {
    WebRequest::Impl& im = *req->impl_;
    im.finalProgress = 0.99f;
    im.flow = nullptr;
    im.easy.Reset();
    im.headers.Reset();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // The worker owns the file from here; if it cannot start, Finish still removes it.
    std::shared_ptr<WebRequest> keep = req;
    RunJob(std::move(req), cancelled,
           [fd = std::move(im.file), temp = im.tempPath, target = im.downloadPath,
            cancelled]() mutable {
             JobResult r;
             r.error = CommitTemp(std::move(fd), temp, target, *cancelled);
             return r;
           });
    if (!keep->IsDone()) im.tempPath.clear();
  }

  void Start(std::shared_ptr<WebRequest> req) {
    WebRequest::Impl& ri = *req->impl_;
    switch (ri.kind) {
      case Kind::Invalid:
        req->Finish(ri.invalidError);
        done.push_back(std::move(req));
        break;
      case Kind::File: {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        if (ri.downloadPath.empty()) {
          RunJob(std::move(req), cancelled, [path = ri.path, limit = ri.maxBytes] {
            JobResult r;
            r.body = ReadLocalFile(path, limit, r.error);
            return r;
          });
        } else {
          RunJob(std::move(req), cancelled,
                 [path = ri.path, target = ri.downloadPath, limit = ri.maxBytes, cancelled] {
                   JobResult r;
                   r.error = CopyLocalFile(path, target, limit, *cancelled);
                   return r;
                 });
        }
        break;
      }
      case Kind::Http: {
        std::string error = Begin(*req);
        if (!error.empty()) {
          req->Finish(std::move(error));
          done.push_back(std::move(req));
        } else {
          CURL* h = ri.easy.Get();
          active.emplace(h, std::move(req));
        }
        break;
      }
    }
  }

  // Transfers held back by the last frame's budget go on first, oldest first; one that
  // uses up this frame's share is held again, at the back.
  void ResumeHeld() {
    auto held = std::move(flow.held);
    flow.held.clear();
    for (CURL* h : held) {
      auto it = active.find(h);
      if (it == active.end()) continue;
      it->second->impl_->held = false;
      // May deliver the data curl kept back, through OnBody, before it returns.
      const CURLcode rc = curl_easy_pause(h, CURLPAUSE_CONT);
      if (rc != CURLE_OK) Complete(h, rc);
    }
  }

  // A download's data is written out to the disk on a worker each time kEarlySyncBytes
  // more have arrived, while the transfer goes on, so the sync before the rename finds
  // little left to write: without it a large download waited for the whole file to reach the disk
  // after its last byte. The worker opens the file anew: an error it meets is still
  // reported to the writer's own descriptor at the final sync, which decides. Its job
  // belongs to no request; the service reaps it, and waits for it when it goes.
  void StartEarlySyncs() {
    for (auto& [h, req] : active) {
      WebRequest::Impl& im = *req->impl_;
      if (!im.file.IsValid() || im.tempPath.empty() ||
          im.received - im.earlySyncMark < kEarlySyncBytes ||
          (im.earlySyncBusy && im.earlySyncBusy->load()))
        continue;
      im.earlySyncMark = im.received;
      auto busy = std::make_shared<std::atomic<bool>>(true);
      try {
        auto result = std::async(
            std::launch::async, [path = im.tempPath, upTo = SettledBytes(im.received), busy] {
              // The data pages only, and only those the transfer no longer writes to: a
              // journal commit, or a page under write-out, made the frame loop's own writes
              // wait.
              Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
              if (fd.IsValid())
                (void)::sync_file_range(fd.Get(), 0, upTo,
                                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                            SYNC_FILE_RANGE_WAIT_AFTER);
              *busy = false;
              return JobResult{};
            });
        jobs.push_back({nullptr, std::make_shared<std::atomic<bool>>(false), std::move(result)});
        im.earlySyncBusy = std::move(busy);
      } catch (const std::system_error&) {
        // No worker now: the final sync does it all.
      }
    }
  }

  void Perform() {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi.Get(), &running);
    if (mc != CURLM_OK) {
      // The multi handle itself is broken: fail everything in it rather than hang.
      const std::string error = curl_multi_strerror(mc);
      while (!active.empty()) {
        auto req = Detach(active.begin()->first);
        req->Finish(error);
        done.push_back(std::move(req));
      }
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.Get(), &left)) {
      if (msg->msg == CURLMSG_DONE) Complete(msg->easy_handle, msg->data.result);
    }
    StartEarlySyncs();
  }

  void ExpireTimeouts(double now) {
    auto expired = [now](const WebRequest& r) {
      const double t = r.impl_->timeout;
      return t > 0 && now - r.impl_->createdAt >= t;
    };
    std::vector<CURL*> late;
    for (auto& [h, req] : active)
      if (expired(*req)) late.push_back(h);
    for (CURL* h : late) {
      auto req = Detach(h);
      req->Finish(TimedOut(req->impl_->timeout));
      done.push_back(std::move(req));
    }
    for (auto& job : jobs) {
      if (!job.req || !expired(*job.req)) continue;
      *job.cancelled = true;
      job.req->Finish(TimedOut(job.req->impl_->timeout));
      done.push_back(std::move(job.req));
    }
  }

  // Ends transfers that have received nothing for their stall time, in real time (that of
  // the network; frames may run faster or slower). The clock starts once the request has
  // gone out: before that a transfer is connecting, which has its own limit, or waiting
  // for a free connection, which its Timeout covers. One held back by the frame budget
  // waits for us, not for the network.
  void ExpireStalls(double real) {
    std::vector<CURL*> stalled;
    for (auto& [h, req] : active) {
      WebRequest::Impl& im = *req->impl_;
      long sent = 0;  // bytes of requests written so far
      curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent);
      const int64_t mark = im.wireBytes + sent;
      if ((sent == 0 && im.wireBytes == 0) || im.held || mark != im.stallMark) {
        im.stallMark = mark;
        im.stallSince = real;
      } else if (im.stallTimeout > 0 && real - im.stallSince >= im.stallTimeout) {
        stalled.push_back(h);
      }
    }
    for (CURL* h : stalled) {
      auto req = Detach(h);
      req->Finish(Stalled(req->impl_->stallTimeout));
      done.push_back(std::move(req));
    }
  }

  void CollectJobs() {
    for (auto it = jobs.begin(); it != jobs.end();) {
      if (it->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        ++it;
        continue;
      }
      JobResult r;
      try {
        r = it->result.get();
      } catch (const std::bad_alloc&) {
        r.error = kOutOfMemory;
      } catch (const std::exception& e) {
        r.error = e.what();
      }
      if (it->req) {
        if (r.hasBody || r.error.empty()) it->req->body_ = std::move(r.body);
        it->req->Finish(std::move(r.error));
        done.push_back(std::move(it->req));
      }
      it = jobs.erase(it);
    }
  }
};

WebRequests::WebRequests(Engine& engine) : impl_(std::make_unique<Impl>(engine)) {
  GlobalInit();
  if (!impl_->Multi()) throw std::runtime_error("curl_multi_init failed");
}

void WebRequests::TrustExtraCa(const std::filesystem::path& pemFile) {
  auto readAll = [](const std::filesystem::path& p, std::string& out) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return false;
    char buf[16384];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
  };
  std::string extra;
  if (!readAll(pemFile, extra))
    throw std::runtime_error("cannot read the CA file " + pemFile.string() + ": " +
                             std::strerror(errno));
  if (extra.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    throw std::runtime_error("the CA file " + pemFile.string() + " holds no PEM certificate");
  if (!impl_->active.empty() || !impl_->queued.empty())
    throw std::logic_error("TrustExtraCa must be called before the first request");
  // A blob replaces curl's CA file, so the system's bundle goes first: the extra CA adds
  // to what is trusted and never narrows it.
  std::string all;
  if (const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW); v && v->cainfo)
    readAll(v->cainfo, all);
  if (!all.empty() && all.back() != '\n') all.push_back('\n');
  all += extra;
  impl_->trustedCas = std::move(all);
}

WebRequests::~WebRequests() {
  // The frame loop is going away: no callback can run any more, but every holder of a
  // request must still see it done, and no easy handle may outlive its removal.
  Impl& im = *impl_;
  while (!im.active.empty()) im.Detach(im.active.begin()->first)->Finish(kShutDown);
  for (auto& req : im.queued) req->Finish(kShutDown);
  for (auto& job : im.jobs) {
    *job.cancelled = true;
    if (job.req) job.req->Finish(kShutDown);
  }
  im.jobs.clear();  // waits for the workers, which only read, copy or rename a file
  im.queued.clear();
  im.done.clear();
}

size_t WebRequests::Pending() const {
  size_t n = impl_->queued.size() + impl_->active.size();
  for (auto& job : impl_->jobs) n += job.req != nullptr;
  return n;
}

void WebRequests::Enqueue(std::shared_ptr<WebRequest> req) {
  req->impl_->owner = this;
  if (Tracer* t = ActiveTracer()) {
    req->impl_->traceId = ++g_lastTraceId;
    t->AsyncBegin(req->impl_->traceId, "web", TraceName(*req, req->impl_->post));
  }
  impl_->queued.push_back(std::move(req));
}

void WebRequests::Cancel(WebRequest& req) {
  Impl& im = *impl_;
  auto& q = im.queued;
  q.erase(std::remove_if(q.begin(), q.end(), [&](auto& p) { return p.get() == &req; }), q.end());
  for (auto& job : im.jobs) {
    if (job.req.get() != &req) continue;
    *job.cancelled = true;  // the worker finishes; its result is dropped
    job.req.reset();
  }
  if (CURL* h = req.impl_->easy.Get()) im.Detach(h);
}

void WebRequests::OnIdle(std::chrono::steady_clock::time_point until) {
  using std::chrono::steady_clock;
  Impl& im = *impl_;
  while (!im.active.empty()) {
    // No frame to keep short here, only the deadline: the body goes in slices small
    // enough that the deadline is checked often. OnFrame sets the frame's budget again.
    im.flow.left = kIdleSliceBytes;
    im.ResumeHeld();
    im.Perform();
    if (im.active.empty()) break;
    if (!im.flow.held.empty()) {  // paused at the end of a slice: curl waits for us
      if (steady_clock::now() >= until) break;
      continue;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - steady_clock::now());
    if (left.count() < 1) break;
    // Wakes when a socket has something (or the deadline comes); curl's own timers, such
    // as a connect in progress, shorten it.
    int ready = 0;
    if (curl_multi_poll(im.multi.Get(), nullptr, 0, static_cast<int>(left.count()), &ready) !=
        CURLM_OK)
      break;
  }
}

void WebRequests::OnFrame() {
  Impl& im = *impl_;
  const double now = im.engine.Time();
  im.flow.left = kFrameByteBudget;

  // Begin what was queued before this frame; requests queued by callbacks below wait
  // for the next one.
  auto starting = std::move(im.queued);
  im.queued.clear();
  for (auto& req : starting) im.Start(std::move(req));

  if (!im.active.empty()) {
    im.ResumeHeld();
    im.Perform();
  }
  im.ExpireTimeouts(now);
  im.ExpireStalls(im.engine.RealTime());
  im.CollectJobs();

  // Kept connections are closed once nothing has been in flight for a while: a server
  // closes its end of an idle connection sooner or later, and ours would otherwise hold
  // a descriptor until the next transfer.
  if (!im.active.empty()) {
    im.idleSince = -1;
  } else if (im.idleSince < 0) {
    im.idleSince = now;
  } else if (im.multi && now - im.idleSince >= kIdleCloseSeconds) {
    im.multi.Reset();
  }

  // Callbacks last, when no list is being walked: they may start or abort requests.
  auto finished = std::move(im.done);
  im.done.clear();
  for (auto& req : finished) req->RunCallbacks();
}

}  // namespace eh::engine
