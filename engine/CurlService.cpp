// WebRequests (engine/WebRequest.h): the per-engine service that runs every request over
// curl's multi handle, and the local-file and download work it hands to workers.
#include "engine/WebRequest.h"

#include <curl/curl.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "engine/Handle.h"
#include "engine/Trace.h"
#include "engine/WebRequestImpl.h"

namespace eh::engine {
namespace {

using web::CommitTemp;
using web::CopyLocalFile;
using web::Fd;
using web::FrameFlow;
using web::HasNul;
using web::JoinBody;
using web::Kind;
using web::kOutOfMemory;
using web::OpenTempBeside;
using web::ReadLocalFile;
using web::TraceName;

using MultiHandle = Handle<CURLM, curl_multi_cleanup>;

void GlobalInit() {
  // curl_global_init is not thread-safe and must precede every other curl call.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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
const char kShutDown[] = "Request aborted: engine shut down";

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

uint64_t g_lastTraceId = 0;  // frame loop only

}  // namespace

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

  // The transfer is over but its request is not: a worker joins the body or commits the
  // file, and until then the request shows progress just short of done.
  static void EndTransfer(WebRequest::Impl& im) {
    im.finalProgress = 0.99f;
    im.flow = nullptr;
    im.easy.Reset();
    im.headers.Reset();
  }

  // A body that went into blocks is joined on a worker; the request is done after that.
  void StartJoin(std::shared_ptr<WebRequest> req, std::string error) {
    WebRequest::Impl& im = *req->impl_;
    EndTransfer(im);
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
    EndTransfer(im);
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
