// Web requests (GET of text or bytes; form POST; GET straight into a file) over libcurl's
// multi interface. file:// URLs, plain paths (for the packaged assets directory) and
// http(s):// URLs.
// Requests progress at step 2 of each frame and in the real-time loop's wait between
// frames (WebRequests::OnIdle); nothing ever blocks the frame loop: local
// files are read, long bodies of unknown length joined, and finished downloads synced and
// renamed on worker threads, and a frame takes at most WebRequests::kFrameByteBudget body
// bytes from the network (the rest waits for the next frame).
//
//   auto req = WebRequest::Get(url);
//   req->SetTimeout(30);                    // seconds of frame clock, from Get
//   co_await UntilDone(req);
//   if (req->Error().empty()) use(req->Text());
//
//   auto dl = WebRequest::Download(url, updateDir + "/assets/luacode.assetpk");
//   // on success the file is replaced at once, with complete content; on any failure
//   // it is left as it was
//
// A request is queued on the current engine's WebRequests service at once and begins
// at its next frame step, so setup hooks called right after Get (SetCaInfo) apply. It
// is done on a frame step after the one it began in at the earliest; a local file or a
// bad URL is never answered inside Get. http(s) redirects are followed, to http(s) only;
// a request that began as https follows https redirects only.
//
// A URL or download path holding a NUL byte is refused (the request fails), never cut
// short at the NUL. A body larger than MaxBytes() (decoded bytes: after gzip, deflate,
// br or zstd) fails the request.
//
// Thread: frame loop only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/Engine.h"
#include "engine/Routine.h"

namespace eh::engine {

class WebRequests;

class WebRequest : public AsyncWork, public std::enable_shared_from_this<WebRequest> {
 public:
  // The body size limit a request starts with: any script archive fits in it, a body that
  // would fill a phone's memory does not.
  static constexpr int64_t kDefaultMaxBytes = int64_t{128} << 20;  // 128 MiB

  // Queues a GET on the current engine (Engine::Current()).
  static std::shared_ptr<WebRequest> Get(const std::string& url);
  // application/x-www-form-urlencoded POST of the given fields, in order; names and
  // values are percent-escaped. http(s) only: another URL fails with an error. Sent once
  // at most, on a connection of its own: a server that hangs up without an answer fails
  // the request, and it is never resent.
  static std::shared_ptr<WebRequest> PostForm(
      const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields);
  // A GET whose body goes to the file at path instead of memory (Text() and Bytes() stay
  // empty). It is written to a temporary file beside path (missing folders are made),
  // synced, then renamed over path when the request succeeds; on an error, an HTTP error
  // status included, a time-out or an abort, path is left untouched and the temporary
  // file removed. The sync and rename run on a worker after the transfer: an abort in
  // that last moment may still see the complete file put in place.
  static std::shared_ptr<WebRequest> Download(const std::string& url, const std::string& path);

  bool IsDone() const override { return done_; }
  float Progress() const override;
  const std::string& Url() const { return url_; }
  const std::string& DownloadPath() const;       // empty unless made by Download
  long ResponseCode() const { return status_; }  // 0 when no HTTP answer
  // Empty on success; otherwise the reason (transport error or "HTTP/1.1 404 ...").
  // On an HTTP error status the body still holds the server's answer.
  const std::string& Error() const { return error_; }
  // The body, bytes unchanged. Complete once done; before that it may hold only the
  // start of what has arrived (a long body of unknown length is joined at the end).
  const std::string& Text() const { return body_; }
  const std::string& Bytes() const { return body_; }
  // Decoded body bytes of the current response received so far (written to the file, for
  // Download): progress for bodies of unknown length.
  int64_t BytesReceived() const;
  // A callback run on the frame loop once the request is done; at once if it already
  // is. An exception escaping it is logged at error level.
  void OnComplete(std::function<void(WebRequest&)> fn);

  // Limit on the body in decoded bytes; a larger body ends the request with an error as
  // soon as it is known to be larger. Positive; takes effect at once.
  void SetMaxBytes(int64_t n);
  int64_t MaxBytes() const;
  // Overall time-out in seconds of the frame clock, counted from Get: past it the request
  // ends with an error (as Abort does, with another text). 0, the default, means none:
  // a transfer that keeps receiving, however slowly, may then last for ever. Takes effect
  // at once.
  void SetTimeout(double seconds);
  double Timeout() const;
  // Stall guard: a transfer that has received nothing (no byte of a response head or
  // body) for this many seconds of real time since its request went out or since its
  // last byte ends with the error "Request stalled: nothing received for N s". Real time,
  // not the frame clock: it watches the network. 0 turns it off. Takes effect at once.
  static constexpr double kDefaultStallSeconds = 60;
  void SetStallTimeout(double seconds);
  double StallTimeout() const;

  // Test and setup hooks. SetCaInfo: the CA bundle that verifies https servers; takes
  // effect when called before the request begins (before the next frame step).
  void SetCaInfo(const std::string& caFile);
  // Ends the request now with the error "Request aborted"; callbacks run at once.
  void Abort();

  // internals used by WebRequests
  struct Impl;
  ~WebRequest() override;
  WebRequest();
  WebRequest(const WebRequest&) = delete;
  WebRequest& operator=(const WebRequest&) = delete;

 private:
  friend class WebRequests;
  static std::shared_ptr<WebRequest> Make(const std::string& url);
  void Finish(std::string error);  // marks done; callbacks are run by the caller
  void RunCallbacks();

  std::string url_;
  bool done_ = false;
  long status_ = 0;
  std::string error_;
  std::string body_;
  std::unique_ptr<Impl> impl_;
};

// The per-engine owner of every request in flight and of the curl multi handle.
// OnFrame starts queued requests, resumes transfers held back by the frame budget, calls
// curl_multi_perform once (never a wait), completes what curl reports done, ends requests
// past their time-out and collects finished worker jobs.
//
// Connections: at most kMaxConnections at once (more requests wait for a free one) and
// kMaxCachedConnections kept alive between requests; once no request has been in flight
// for kIdleCloseSeconds of frame clock, the kept connections are closed.
//
// Thread: frame loop only.
class WebRequests : public EngineService {
 public:
  static constexpr size_t kFrameByteBudget = size_t{4} << 20;  // body bytes per frame
  static constexpr long kMaxConnections = 64;
  static constexpr long kMaxCachedConnections = 8;
  static constexpr double kIdleCloseSeconds = 5;

  explicit WebRequests(Engine& engine);
  // Requests still in flight end with an error; their callbacks do not run.
  ~WebRequests() override;
  WebRequests(const WebRequests&) = delete;
  WebRequests& operator=(const WebRequests&) = delete;

  void OnFrame() override;
  // Between frames, transfers in flight go on until `until` (waiting on their sockets),
  // free of the frame byte budget: that wait costs no frame any time. Completions found
  // here are handed on, callbacks and all, at the next OnFrame.
  void OnIdle(std::chrono::steady_clock::time_point until) override;
  // Trusts the CA certificates of a PEM file as well as the system's, for every https
  // request of this engine that has no SetCaInfo of its own (a staging service, a test
  // service). Verification of the server's certificate and host name stays on; there is
  // no way to turn it off. Call it before the first request; throws std::runtime_error
  // when the file cannot be read or holds no certificate.
  void TrustExtraCa(const std::filesystem::path& pemFile);
  // Requests queued or in flight.
  size_t Pending() const;

 private:
  friend class WebRequest;
  void Enqueue(std::shared_ptr<WebRequest> req);
  void Cancel(WebRequest& req);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace eh::engine
