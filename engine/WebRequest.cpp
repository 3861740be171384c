#include "engine/WebRequest.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>

#include "engine/Log.h"

namespace eh::engine {
namespace {

struct EasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiCleanup {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
using MultiPtr = std::unique_ptr<CURLM, MultiCleanup>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void GlobalInit() {
  // curl_global_init is not thread-safe and must precede every other curl call.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool StartsWithNoCase(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Escapes one form field with RFC 3986 unreserved characters kept, everything else
// (space, '&', '=', '+', non-ASCII bytes) as %XX.
std::string FormEscape(const std::string& s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Reads a whole regular file; on failure answers the reason in error.
std::string ReadLocalFile(const std::string& path, std::string& error) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    error = "Cannot read file " + path + ": " + std::strerror(errno);
    return {};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "Cannot read file " + path + ": not a regular file";
    return {};
  }
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "Cannot read file " + path + ": " + std::strerror(errno);
      return {};
    }
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

enum class Kind { Http, File, Invalid };

}  // namespace

struct WebRequest::Impl {
  Kind kind = Kind::Invalid;
  std::string path;          // Kind::File: the local path
  std::string invalidError;  // Kind::Invalid: why the URL cannot be served
  bool post = false;
  std::string postBody;  // curl reads it in place while the request is in flight
  std::string caInfo;
  std::string statusLine;  // the last "HTTP/..." line seen, for the error text
  EasyPtr easy;
  SlistPtr headers;
  char errbuf[CURL_ERROR_SIZE] = {};
  WebRequests* owner = nullptr;  // set while queued or in flight
  std::vector<std::function<void(WebRequest&)>> callbacks;

  static size_t OnBody(char* data, size_t size, size_t n, void* user) {
    auto* req = static_cast<WebRequest*>(user);
    req->body_.append(data, size * n);
    return size * n;
  }

  static size_t OnHeader(char* data, size_t size, size_t n, void* user) {
    auto* req = static_cast<WebRequest*>(user);
    std::string_view line(data, size * n);
    if (line.substr(0, 5) == "HTTP/") {
      // A redirect or a "100 Continue" starts a new response: keep only the last.
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
      req->impl_->statusLine.assign(line);
      req->body_.clear();
    }
    return size * n;
  }
};

WebRequest::WebRequest() : impl_(std::make_unique<Impl>()) {}
WebRequest::~WebRequest() = default;

std::shared_ptr<WebRequest> WebRequest::Get(const std::string& url) {
  auto req = std::make_shared<WebRequest>();
  req->url_ = url;
  Impl& im = *req->impl_;
  if (StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://")) {
    im.kind = Kind::Http;
  } else if (StartsWithNoCase(url, "file://")) {
    std::string rest = url.substr(7);
    if (StartsWithNoCase(rest, "localhost/")) rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/') {
      im.invalidError = "Unsupported file URL (only local absolute paths): " + url;
    } else {
      im.kind = Kind::File;
      im.path = PercentDecode(rest);
    }
  } else if (url.find("://") != std::string::npos) {
    im.invalidError = "Unsupported URL scheme: " + url;
  } else if (url.empty()) {
    im.invalidError = "Empty URL";
  } else {
    im.kind = Kind::File;
    im.path = url;
  }
  Engine::Current().Service<WebRequests>().Enqueue(req);
  return req;
}

std::shared_ptr<WebRequest> WebRequest::PostForm(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields) {
  auto req = std::make_shared<WebRequest>();
  req->url_ = url;
  Impl& im = *req->impl_;
  if (StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://")) {
    im.kind = Kind::Http;
  } else {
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

float WebRequest::progress() const {
  if (done_) return 1.f;
  if (!impl_->easy) return 0.f;
  curl_off_t total = -1, now = 0;
  curl_easy_getinfo(impl_->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
  curl_easy_getinfo(impl_->easy.get(), CURLINFO_SIZE_DOWNLOAD_T, &now);
  if (total <= 0) return 0.f;
  // Never 1 before done: 1 means the body is complete and published.
  return std::min(0.99f, static_cast<float>(now) / static_cast<float>(total));
}

void WebRequest::OnComplete(std::function<void(WebRequest&)> fn) {
  if (!fn) return;
  if (done_) {
    impl_->callbacks.push_back(std::move(fn));
    RunCallbacks();
  } else {
    impl_->callbacks.push_back(std::move(fn));
  }
}

void WebRequest::SetCaInfo(const std::string& caFile) { impl_->caInfo = caFile; }

void WebRequest::Abort() {
  if (done_) return;
  auto self = weak_from_this().lock();  // the service may hold the last owning handle
  if (impl_->owner) impl_->owner->Cancel(*this);
  Finish("Request aborted");
  RunCallbacks();
}

void WebRequest::Finish(std::string error) {
  done_ = true;
  error_ = std::move(error);
  impl_->owner = nullptr;
  impl_->easy.reset();
  impl_->headers.reset();
  impl_->postBody.clear();
}

void WebRequest::RunCallbacks() {
  // Moved out first: a callback may add another callback or start new requests.
  auto callbacks = std::move(impl_->callbacks);
  impl_->callbacks.clear();
  for (auto& fn : callbacks) {
    try {
      fn(*this);
    } catch (const std::exception& e) {
      Log::Error(e.what());
    } catch (...) {
      Log::Error("unknown error in web request callback");
    }
  }
}

// ---------------------------------------------------------------------------------

struct WebRequests::Impl {
  // A local file being read on a worker thread, so a large archive never stalls a frame.
  // The worker owns only its copies of the path and the result; an aborted request
  // leaves its job behind with req cleared, and the result is dropped.
  struct FileRead {
    std::string body, error;
  };
  struct FileJob {
    std::shared_ptr<WebRequest> req;
    std::future<FileRead> result;
  };

  MultiPtr multi;
  std::vector<std::shared_ptr<WebRequest>> queued;           // not begun yet
  std::map<CURL*, std::shared_ptr<WebRequest>> active;       // in curl's multi handle
  std::vector<FileJob> reading;                              // local files being read
  std::vector<std::shared_ptr<WebRequest>> done;             // callbacks still to run

  // Configures the easy handle of an http(s) request and hands it to curl. Answers an
  // error text when it cannot be started.
  std::string Begin(WebRequest& req) {
    WebRequest::Impl& im = *req.impl_;
    im.easy.reset(curl_easy_init());
    CURL* h = im.easy.get();
    if (!h) return "Cannot create a transfer handle";
    curl_easy_setopt(h, CURLOPT_URL, req.url_.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer that stalls (under 1 byte/s for a minute) ends with an error instead
    // of waiting forever on a dead connection.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_USERAGENT, "emberhost");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, im.errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WebRequest::Impl::OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &req);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &WebRequest::Impl::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &req);
    if (!im.caInfo.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, im.caInfo.c_str());
    if (im.post) {
      curl_slist* l =
          curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
      if (!l) return "Out of memory";
      im.headers.reset(l);
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, l);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(im.postBody.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, im.postBody.c_str());
    }
    const CURLMcode mc = curl_multi_add_handle(multi.get(), h);
    if (mc != CURLM_OK) return curl_multi_strerror(mc);
    return {};
  }

  void Complete(CURL* h, CURLcode result) {
    auto it = active.find(h);
    if (it == active.end()) return;
    auto req = std::move(it->second);
    active.erase(it);
    curl_multi_remove_handle(multi.get(), h);
    WebRequest::Impl& im = *req->impl_;
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    req->status_ = code;
    std::string error;
    if (result != CURLE_OK) {
      error = im.errbuf[0] ? im.errbuf : curl_easy_strerror(result);
    } else if (code >= 400) {
      error = im.statusLine.empty() ? "HTTP " + std::to_string(code) : im.statusLine;
    }
    req->Finish(std::move(error));
    done.push_back(std::move(req));
  }
};

WebRequests::WebRequests(Engine& /*engine*/) : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->multi.reset(curl_multi_init());
  if (!impl_->multi) throw std::runtime_error("curl_multi_init failed");
}

WebRequests::~WebRequests() {
  // The frame loop is going away: no callback can run any more, but every holder of a
  // request must still see it done, and no easy handle may outlive its removal.
  for (auto& [h, req] : impl_->active) {
    curl_multi_remove_handle(impl_->multi.get(), h);
    req->Finish("Request aborted: engine shut down");
  }
  for (auto& req : impl_->queued) req->Finish("Request aborted: engine shut down");
  for (auto& job : impl_->reading)
    if (job.req) job.req->Finish("Request aborted: engine shut down");
  impl_->reading.clear();  // waits for the workers, which only read a file
  impl_->active.clear();
  impl_->queued.clear();
  impl_->done.clear();
}

size_t WebRequests::pending() const {
  size_t n = impl_->queued.size() + impl_->active.size();
  for (auto& job : impl_->reading) n += job.req != nullptr;
  return n;
}

void WebRequests::Enqueue(std::shared_ptr<WebRequest> req) {
  req->impl_->owner = this;
  impl_->queued.push_back(std::move(req));
}

void WebRequests::Cancel(WebRequest& req) {
  auto& q = impl_->queued;
  q.erase(std::remove_if(q.begin(), q.end(), [&](auto& p) { return p.get() == &req; }), q.end());
  for (auto& job : impl_->reading)
    if (job.req.get() == &req) job.req.reset();  // the worker finishes; its result is dropped
  if (CURL* h = req.impl_->easy.get()) {
    auto it = impl_->active.find(h);
    if (it != impl_->active.end()) {
      curl_multi_remove_handle(impl_->multi.get(), h);
      impl_->active.erase(it);
    }
  }
}

void WebRequests::OnFrame() {
  Impl& im = *impl_;
  // Begin what was queued before this frame; requests queued by callbacks below wait
  // for the next one.
  auto starting = std::move(im.queued);
  im.queued.clear();
  for (auto& req : starting) {
    WebRequest::Impl& ri = *req->impl_;
    switch (ri.kind) {
      case Kind::Invalid:
        req->Finish(ri.invalidError);
        im.done.push_back(std::move(req));
        break;
      case Kind::File: {
        auto result = std::async(std::launch::async, [path = ri.path] {
          Impl::FileRead r;
          r.body = ReadLocalFile(path, r.error);
          return r;
        });
        im.reading.push_back({std::move(req), std::move(result)});
        break;
      }
      case Kind::Http: {
        std::string error = im.Begin(*req);
        if (!error.empty()) {
          req->Finish(std::move(error));
          im.done.push_back(std::move(req));
        } else {
          CURL* h = ri.easy.get();
          im.active.emplace(h, std::move(req));
        }
        break;
      }
    }
  }

  if (!im.active.empty()) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(im.multi.get(), &running);
    if (mc != CURLM_OK) {
      // The multi handle itself is broken: fail everything in it rather than hang.
      const std::string error = curl_multi_strerror(mc);
      for (auto& [h, req] : im.active) {
        curl_multi_remove_handle(im.multi.get(), h);
        req->Finish(error);
        im.done.push_back(req);
      }
      im.active.clear();
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(im.multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE) im.Complete(msg->easy_handle, msg->data.result);
    }
  }

  for (auto it = im.reading.begin(); it != im.reading.end();) {
    if (it->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++it;
      continue;
    }
    Impl::FileRead r = it->result.get();
    if (it->req) {
      it->req->body_ = std::move(r.body);
      it->req->Finish(std::move(r.error));
      im.done.push_back(std::move(it->req));
    }
    it = im.reading.erase(it);
  }

  // Callbacks last, when no list is being walked: they may start or abort requests.
  auto finished = std::move(im.done);
  im.done.clear();
  for (auto& req : finished) req->RunCallbacks();
}

}  // namespace eh::engine
