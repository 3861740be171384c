// The inside of a web request (engine/WebRequest.h), shared by its sources: the request
// itself (WebRequest.cpp), the receiving of its response through libcurl's callbacks
// (WebResponse.cpp) and the service that runs the transfers (CurlService.cpp). It brings
// in curl's header, so nothing else includes it.
//
// Thread: frame loop only, as the request.
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Handle.h"
#include "engine/WebBody.h"
#include "engine/WebFile.h"
#include "engine/WebRequest.h"

namespace eh::engine {
namespace web {

using EasyHandle = Handle<CURL, curl_easy_cleanup>;
using SlistHandle = Handle<curl_slist, curl_slist_free_all>;

inline bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

inline bool HasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

inline constexpr char kOutOfMemory[] = "Out of memory while receiving the response body";

enum class Kind { Http, File, Invalid };

// What one frame may still take from the network, shared by a service's transfers.
struct FrameFlow {
  size_t left = 0;
  std::vector<CURL*> held;  // paused for want of budget; resumed first, in order, next frame
};

// The request's name in a trace: "GET <url>", "POST <url>" or "Download <url>".
std::string TraceName(const WebRequest& req, bool post);

}  // namespace web

struct WebRequest::Impl {
  web::Kind kind = web::Kind::Invalid;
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
  web::EasyHandle easy;
  web::SlistHandle headers;
  char errbuf[CURL_ERROR_SIZE] = {};
  WebRequests* owner = nullptr;  // set while queued, in flight or committing
  web::FrameFlow* flow = nullptr;
  bool held = false;        // paused by the frame budget
  float finalProgress = 0;  // progress once the transfer is over but not the request
  web::Fd file;             // Download over http(s): the temporary file being written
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
  std::vector<web::Block> blocks;  // the body past kInlineBody, while it arrives
  bool roomForLength = false;      // body_ was reserved for an announced length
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
  void DiscardTemp();

  // libcurl's callbacks (WebResponse.cpp); user is the request. Nothing may unwind through
  // libcurl (it would believe itself inside a callback for good), so every failure is
  // recorded and ends this transfer.
  static size_t OnBody(char* data, size_t size, size_t n, void* user) noexcept;
  static size_t OnHeader(char* data, size_t size, size_t n, void* user) noexcept;

  // The error text of a finished transfer; empty on success.
  std::string ErrorOf(CURLcode result) const;

 private:
  using Take = size_t (Impl::*)(WebRequest& req, const char* data, size_t len);
  // What both callbacks do around their own part (take): count the bytes for the stall
  // guard, and turn whatever it throws into the recorded failure (answering 0 then).
  static size_t Receive(void* user, const char* data, size_t len, Take take) noexcept;
  size_t TakeBody(WebRequest& req, const char* data, size_t len);
  size_t TakeHeader(WebRequest& req, const char* data, size_t len);
  // The status line of a new response: whatever body came before belonged to another.
  bool BeginResponse(WebRequest& req, std::string_view line);
  // First body bytes of a response: refuse an announced size past the limit at once, and
  // make room for the announced size in one go.
  bool StartBody(WebRequest& req);
  void Record(const char* what) noexcept;
};

}  // namespace eh::engine
