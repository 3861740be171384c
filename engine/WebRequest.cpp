#include "engine/WebRequest.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "engine/Error.h"
#include "engine/Trace.h"
#include "engine/UrlEscape.h"
#include "engine/WebRequestImpl.h"

namespace eh::engine {
namespace {

using web::HasNul;
using web::Kind;
using web::StartsWithNoCase;

// A time limit as its setter was given it: 0 or more, else std::invalid_argument(error)
// (a NaN included).
double CheckedSeconds(double seconds, const char* error) {
  if (!(seconds >= 0)) throw std::invalid_argument(error);
  return seconds;
}

}  // namespace

std::string web::TraceName(const WebRequest& req, bool post) {
  const char* verb = !req.DownloadPath().empty() ? "Download " : post ? "POST " : "GET ";
  return verb + req.Url();
}

void WebRequest::Impl::DiscardTemp() {
  file.Reset();
  if (!tempPath.empty()) {
    ::unlink(tempPath.c_str());
    tempPath.clear();
  }
}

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
  impl_->timeout = CheckedSeconds(seconds, "Timeout must be a number of seconds >= 0 (0 for none)");
}
double WebRequest::Timeout() const {
  return impl_->timeout;
}

void WebRequest::SetStallTimeout(double seconds) {
  impl_->stallTimeout =
      CheckedSeconds(seconds, "StallTimeout must be a number of seconds >= 0 (0 for never)");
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
  Finish(web::kAborted);
  RunCallbacks();
}

void WebRequest::Finish(std::string error) {
  done_ = true;
  error_ = std::move(error);
  if (impl_->traceId != 0) {
    if (Tracer* t = ActiveTracer())
      t->AsyncEnd(impl_->traceId, "web", web::TraceName(*this, impl_->post), error_);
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

}  // namespace eh::engine
