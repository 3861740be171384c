// Web requests (GET of text or bytes; form POST) over libcurl's multi interface.
// file:// URLs, plain paths (for the packaged assets directory) and http(s):// URLs.
// Requests progress at step 2 of each frame; nothing ever blocks the frame loop (local
// files are read on a worker thread and finish on a later step).
//
//   auto req = WebRequest::Get(url);
//   co_await WaitFor(req);
//   if (req->error().empty()) use(req->text());
//
// A request is queued on the current engine's WebRequests service at once and begins
// at its next frame step, so setup hooks called right after Get (SetCaInfo) apply. It
// is done on a frame step after the one it began in at the earliest; a local file or a
// bad URL is never answered inside Get. http(s) redirects are followed, to http(s) only.
//
// Thread: frame loop only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/Engine.h"
#include "engine/Routine.h"

namespace eh::engine {

class WebRequests;

class WebRequest : public AsyncOperation, public std::enable_shared_from_this<WebRequest> {
 public:
  // Queues a GET on the current engine (Engine::Current()).
  static std::shared_ptr<WebRequest> Get(const std::string& url);
  // application/x-www-form-urlencoded POST of the given fields, in order; names and
  // values are percent-escaped. http(s) only: another URL fails with an error.
  static std::shared_ptr<WebRequest> PostForm(
      const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields);

  bool isDone() const override { return done_; }
  float progress() const override;
  const std::string& url() const { return url_; }
  long responseCode() const { return status_; }  // 0 when no HTTP answer
  // Empty on success; otherwise the reason (transport error or "HTTP/1.1 404 ...").
  // On an HTTP error status the body still holds the server's answer.
  const std::string& error() const { return error_; }
  const std::string& text() const { return body_; }  // the body, bytes unchanged
  const std::string& bytes() const { return body_; }
  // A callback run on the frame loop once the request is done; at once if it already
  // is. An exception escaping it is logged at error level.
  void OnComplete(std::function<void(WebRequest&)> fn);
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
// OnFrame starts queued requests, reads finished local files, calls curl_multi_perform
// once (never a wait) and completes what curl reports done.
//
// Thread: frame loop only.
class WebRequests : public EngineService {
 public:
  explicit WebRequests(Engine& engine);
  // Requests still in flight end with an error; their callbacks do not run.
  ~WebRequests() override;
  WebRequests(const WebRequests&) = delete;
  WebRequests& operator=(const WebRequests&) = delete;

  void OnFrame() override;
  // Requests queued or in flight.
  size_t pending() const;

 private:
  friend class WebRequest;
  void Enqueue(std::shared_ptr<WebRequest> req);
  void Cancel(WebRequest& req);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace eh::engine
