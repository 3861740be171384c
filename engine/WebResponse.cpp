// Receiving a web request's response: libcurl's header and body callbacks, the response
// they belong to, and the error text a finished transfer ends with.
#include <unistd.h>

#include <exception>
#include <new>
#include <optional>

#include "engine/WebRequestImpl.h"

namespace eh::engine {
namespace {

using web::StartsWithNoCase;

std::string BodyTooLarge(int64_t limit) {
  return "Response body exceeds the size limit of " + std::to_string(limit) + " bytes";
}

// "HTTP/1.1 404 Not Found" -> 404; 0 when there is no number.
long StatusCodeOf(std::string_view line) {
  // The three characters after the first space are the code, so a line without a reason phrase
  // serves as well. "HTTP/1.1 404 Not Found" has its space at 8; indexes 9 to 11 build 4, 40, 404.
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
  // The size test comes first because it keeps line[name.size()] in range. The colon must follow
  // the name directly, so "Location-X: a" is not taken for "location".
  if (line.size() <= name.size() || line[name.size()] != ':' || !StartsWithNoCase(line, name))
    return std::nullopt;
  std::string_view v = line.substr(name.size() + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  // A view into the line, which lives only as long as libcurl's buffer: whoever keeps the value
  // copies it. A header without a value gives an empty view, not nullopt.
  return v;
}

}  // namespace

bool WebRequest::Impl::BeginResponse(WebRequest& req, std::string_view line) {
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
  // ftruncate leaves the file offset where it was; without the seek the next body would start past
  // the end, behind a gap of zeros.
  if (file.IsValid() && (::ftruncate(file.Get(), 0) != 0 || ::lseek(file.Get(), 0, SEEK_SET) < 0)) {
    failReason = web::SysError("Cannot write", downloadPath);
    return false;
  }
  return true;
}

bool WebRequest::Impl::StartBody(WebRequest& req) {
  bodyStarted = true;
  // libcurl reports -1 for an unknown length, which passes both tests below: no refusal and no
  // reservation.
  curl_off_t length = -1;
  curl_easy_getinfo(easy.Get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // An encoded response announces its compressed size, which says nothing about the decoded bytes
  // that maxBytes limits; TakeBody's running count catches those.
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

size_t WebRequest::Impl::OnBody(char* data, size_t size, size_t n, void* user) noexcept {
  return Receive(user, data, size * n, &Impl::TakeBody);
}

size_t WebRequest::Impl::OnHeader(char* data, size_t size, size_t n, void* user) noexcept {
  return Receive(user, data, size * n, &Impl::TakeHeader);
}

size_t WebRequest::Impl::Receive(void* user, const char* data, size_t len, Take take) noexcept {
  auto* req = static_cast<WebRequest*>(user);
  Impl& im = *req->impl_;
  // Counted before take runs, so a chunk answered with a pause counts as movement too.
  im.wireBytes += static_cast<int64_t>(len);
  try {
    return (im.*take)(*req, data, len);
  } catch (const std::bad_alloc&) {
    // Only a flag, since composing a message would need memory again.
    im.outOfMemory = true;
  } catch (const std::exception& e) {
    im.Record(e.what());
  } catch (...) {
    im.Record("unknown error");
  }
  return 0;
}

size_t WebRequest::Impl::TakeBody(WebRequest& req, const char* data, size_t len) {
  // Here 0 equals len, so libcurl sees success; for a nonempty chunk 0 ends the transfer.
  if (len == 0) return 0;
  // Tested before anything is stored or counted as received: libcurl delivers a paused chunk again
  // in full.
  if (flow && flow->left == 0) {  // this frame's share is used up: go on next frame
    if (!held) {
      flow->held.push_back(easy.Get());
      held = true;
    }
    return CURL_WRITEFUNC_PAUSE;
  }
  if (!bodyStarted && !StartBody(req)) return 0;
  // Signed: a limit lowered below what has arrived already fails at once.
  if (static_cast<int64_t>(len) > maxBytes - received) {
    failReason = BodyTooLarge(maxBytes);
    return 0;
  }
  if (file.IsValid()) {
    if (!web::WriteAll(file.Get(), data, len)) {
      failReason = web::SysError("Cannot write", downloadPath);
      return 0;
    }
  } else {
    web::AppendBody(req.body_, roomForLength, blocks, data, len);
  }
  received += static_cast<int64_t>(len);
  // A chunk is taken whole even when it exceeds the budget: with 1000 left, 4000 bytes leave 0,
  // where a plain subtraction would wrap around.
  if (flow) flow->left -= std::min(flow->left, len);
  return len;
}

size_t WebRequest::Impl::TakeHeader(WebRequest& req, const char* data, size_t len) {
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (awaitingStatus) {
    if (line.substr(0, 5) == "HTTP/" && !BeginResponse(req, line)) return 0;
  } else if (inHeaders) {
    if (line.empty()) {
      inHeaders = false;
      // A 100 or a 302 with a Location expects another status line; a 304 without one is final.
      awaitingStatus = code / 100 == 1 || (code / 100 == 3 && !location.empty());
    } else if (auto v = HeaderValue(line, "content-encoding")) {
      encoded = !v->empty() && !StartsWithNoCase(*v, "identity");
    } else if (auto l = HeaderValue(line, "location")) {
      location.assign(*l);
    }
  }
  // Anything else follows a body: a trailer, which never starts a response.
  return len;
}

void WebRequest::Impl::Record(const char* what) noexcept {
  try {
    failReason = std::string("Cannot receive the response: ") + what;
  } catch (...) {
    outOfMemory = true;
  }
}

std::string WebRequest::Impl::ErrorOf(CURLcode result) const {
  // The recorded causes go first, as libcurl itself knows only that a callback refused its data.
  if (result != CURLE_OK) {
    if (outOfMemory) return web::kOutOfMemory;
    if (!failReason.empty()) return failReason;
    if (result == CURLE_UNSUPPORTED_PROTOCOL && httpsOnly && StartsWithNoCase(location, "http://"))
      return "Refused redirect from https to http: " + location;
    return errbuf[0] ? errbuf : curl_easy_strerror(result);
  }
  // To libcurl a 404 is a completed transfer, so the status decides here.
  if (code >= 400) return statusLine.empty() ? "HTTP " + std::to_string(code) : statusLine;
  return {};
}

}  // namespace eh::engine
