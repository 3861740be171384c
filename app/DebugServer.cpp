/*
 * Serves one Debug Adapter Protocol client at a time over TCP on behalf of the ScriptDebugger. A
 * socket thread accepts the client, cuts its byte stream into messages and queues them; the frame
 * loop takes them out in Drain and carries them out in Handle and Answer. While a script is
 * stopped, Stopped holds the frame loop and goes on draining until a request resumes it. Replies,
 * events and log lines can come from different threads and share the socket under writeMutex. The
 * server has to be built on the thread that runs the scripts and then polled from it.
 */
#include "app/DebugServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Log.h"
#include "script/lua/Debugger.h"

namespace eh::app {

using nlohmann::json;
using script::ScriptDebugger;

// Takes "4711", "localhost:4711" or "[::1]:4711". The split is at the last colon, so the colons
// inside an IPv6 address stay with the host, whose brackets are then removed. Without a colon the
// host keeps the value DebugAddress starts with; an empty host before a colon is refused.
std::optional<DebugAddress> ParseDebugAddress(const std::string& text) {
  DebugAddress a;
  std::string port = text;
  if (const auto colon = text.rfind(':'); colon != std::string::npos) {
    a.host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (a.host.size() >= 2 && a.host.front() == '[' && a.host.back() == ']')
      a.host = a.host.substr(1, a.host.size() - 2);
    if (a.host.empty()) return std::nullopt;
  }
  // At most five digits, so stoi cannot overflow; 70000 gets through here and is refused by the
  // range test below. Port 0 is accepted and lets the system choose a port.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  a.port = std::stoi(port);
  if (a.port > 65535) return std::nullopt;
  return a;
}

DebugServer::SourceMap FolderSourceMap(std::vector<std::string> folders) {
  return [folders = std::move(folders)](const std::string& chunk) -> std::string {
    if (chunk.empty() || chunk[0] != '@') return {};
    const std::string name = chunk.substr(1);
    std::error_code ec;
    // A chunk loaded from a file by its path (the script of `emberhost script`).
    if (name.ends_with(".lua") && std::filesystem::is_regular_file(name, ec))
      return std::filesystem::absolute(name).lexically_normal().string();
    // A module name is tried both as it stands and with its dots as folders: "@game.cases" looks
    // for game.cases.lua and then game/cases.lua in each folder in turn. When no file is found,
    // the relative path game/cases.lua is the answer. A chunk without "@" has no source and gives
    // an empty string.
    std::string slashed = name;
    for (char& c : slashed)
      if (c == '.') c = '/';
    for (const auto& dir : folders) {
      for (const std::string& rel : {name + ".lua", slashed + ".lua"}) {
        const auto p = std::filesystem::path(dir) / rel;
        if (std::filesystem::is_regular_file(p, ec))
          return std::filesystem::absolute(p).lexically_normal().string();
      }
    }
    return slashed + ".lua";
  };
}

namespace {

// A pause request reaches a script that never returns to the frame loop through this
// signal: its handler, on the frame loop, arms the line hook there.
int PauseSignal() {
  // A function rather than a constant, because SIGRTMIN is a value the C library provides at run
  // time.
  return SIGRTMIN + 5;
}
extern "C" void OnPauseSignal(int) {
  // The signal can arrive between a failed call and the reading of its errno, so the interrupted
  // code must find errno unchanged.
  const int saved = errno;
  ScriptDebugger::PauseFromSignal();
  errno = saved;
}

// Reads one message body after its headers; false at the end of the stream.
bool ReadMessage(int fd, std::string& buffer, std::string& body) {
  for (;;) {
    // buffer outlives the call: a message may arrive in pieces, and bytes received beyond one
    // message belong to the next. Until the blank line that ends the headers has arrived, the loop
    // just receives more.
    const auto end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t length = 0;
      bool found = false;
      size_t pos = 0;
      while (pos < end) {
        size_t eol = buffer.find("\r\n", pos);
        if (eol == std::string::npos || eol > end) eol = end;
        const std::string line = buffer.substr(pos, eol - pos);
        constexpr std::string_view kLength = "Content-Length:";
        // Header names are compared without regard to case. stoul skips the space, so
        // "Content-Length: 42" gives 42; a length that is not a number or does not fit ends the
        // stream.
        if (line.size() > kLength.size() &&
            strncasecmp(line.c_str(), kLength.data(), kLength.size()) == 0) {
          try {
            length = std::stoul(line.substr(kLength.size()));
            found = true;
          } catch (const std::exception&) {
            return false;
          }
        }
        pos = eol + 2;
      }
      // A stream without a length is not one we can follow.
      if (!found || length > (64u << 20)) return false;
      const size_t start = end + 4;
      // The body is complete only when the buffer holds the headers, the four bytes of the blank
      // line and length more bytes. Just this message is then cut off the front.
      if (buffer.size() >= start + length) {
        body = buffer.substr(start, length);
        buffer.erase(0, start + length);
        return true;
      }
    }
    char chunk[65536];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    // Zero means that the client closed the connection and a negative result is an error; both end
    // the stream.
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

// Forwards the host log to the client while one is attached.
class OutputSink : public engine::LogSink {
 public:
  explicit OutputSink(std::function<void(engine::LogLevel, std::string_view)> send)
      : send_(std::move(send)) {}
  void Write(engine::LogLevel level, std::string_view text) override { send_(level, text); }

 private:
  std::function<void(engine::LogLevel, std::string_view)> send_;
};

}  // namespace

// The state of the server and the debugger's view of it. The inbox is shared under inboxMutex and
// clientFd under writeMutex, while configured, attached and quitCheck have no lock and must stay
// on the frame loop.
struct DebugServer::Impl : script::DebugHost {
  SourceMap sources;
  int listenFd = -1;
  int port = 0;
  std::thread thread;
  std::atomic<bool> stopping{false};

  // The client: written by any thread under writeMutex; the socket thread sets and
  // clears it.
  std::mutex writeMutex;
  int clientFd = -1;
  std::atomic<int> seq{1};
  std::atomic<bool> initialized{false};  // output events only once the client is ready

  // Messages from the socket thread; an empty one marks a client that went away.
  std::mutex inboxMutex;
  std::condition_variable inboxReady;
  std::deque<std::string> inbox;
  // Lets the frame loop see whether there may be work without taking inboxMutex.
  std::atomic<bool> pending{false};

  // The thread that constructs the server. Pause signals are sent to it, so it must be the one
  // that runs the scripts.
  pthread_t loopThread = pthread_self();
  std::function<bool()> quitCheck;
  bool configured = false;
  bool attached = false;
  std::shared_ptr<OutputSink> sink;

  // The thread is joined before listenFd is closed, because Serve still polls that descriptor. Its
  // polls time out after 100 ms, which is how it comes to see stopping.
  ~Impl() override {
    stopping = true;
    if (thread.joinable()) thread.join();
    if (listenFd >= 0) close(listenFd);
  }

  void Listen(const DebugAddress& address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string portText = std::to_string(address.port);
    if (const int rc = getaddrinfo(address.host.c_str(), portText.c_str(), &hints, &found); rc != 0)
      throw std::runtime_error("--debug: cannot resolve " + address.host + ": " + gai_strerror(rc));
    std::string error = "no address";
    // Tries the resolved addresses in order and keeps the first that can be bound and listened on.
    // If none works, the error of the last failed bind or listen is reported, or "no address" when
    // no socket could be made.
    for (addrinfo* a = found; a; a = a->ai_next) {
      const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) continue;
      const int one = 1;
      // Allows the port to be bound again soon after an earlier run, while old connections still
      // linger in TIME_WAIT.
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0) {
        // Asks the socket for its real port, which differs from the requested one when that was 0.
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
        port =
            ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        listenFd = fd;
        break;
      }
      // errno is read before close, which may overwrite it.
      error = std::strerror(errno);
      close(fd);
    }
    freeaddrinfo(found);
    if (listenFd < 0)
      throw std::runtime_error("--debug: cannot listen on " + address.host + ":" + portText + ": " +
                               error);
    // Started last, because Serve reads listenFd without a lock.
    thread = std::thread([this] { Serve(); });
  }

  // The socket thread: accepts one client at a time and queues what it sends.
  void Serve() {
    while (!stopping) {
      pollfd p{listenFd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int one = 1;
      // Sends small messages at once instead of letting TCP hold them back to be joined with later
      // ones.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      {
        std::lock_guard lock(writeMutex);
        clientFd = fd;
      }
      std::string buffer, body;
      for (;;) {
        pollfd c{fd, POLLIN, 0};
        if (stopping) break;
        if (poll(&c, 1, 100) <= 0) continue;
        if (!ReadMessage(fd, buffer, body)) break;
        // A script in an endless loop never gets to drain the inbox, so a pause is spotted here
        // already and signalled to its thread. The message is queued all the same, since the
        // client still needs a response. Parsing without exceptions turns bad JSON into a
        // discarded value, which is not an object.
        const json peek = json::parse(body, nullptr, false);
        if (peek.is_object() && peek.value("command", "") == "pause")
          pthread_kill(loopThread, PauseSignal());
        Queue(std::move(body));
      }
      {
        // clientFd is cleared under the lock before the descriptor is closed. Otherwise a Send on
        // another thread could write to a closed descriptor, or to an unrelated file that was
        // given the same number.
        std::lock_guard lock(writeMutex);
        clientFd = -1;
        initialized = false;
      }
      close(fd);
      Queue("");
    }
  }

  void Queue(std::string message) {
    {
      std::lock_guard lock(inboxMutex);
      inbox.push_back(std::move(message));
    }
    // Set after the message is in the inbox. Drain may already have taken that message, in which
    // case pending stays true for one more, empty Drain; the other order could lose a wake-up.
    pending = true;
    inboxReady.notify_all();
  }

  void Send(json message) {
    message["seq"] = seq.fetch_add(1);
    // Script strings may hold bytes that are not UTF-8, on which dump would throw by default; they
    // are replaced instead. The length below is therefore taken from the finished text, in bytes.
    const std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
    const std::string data = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // Held until the whole message is out, so that messages from two threads cannot mix on the
    // wire. Without a client the message is dropped.
    std::lock_guard lock(writeMutex);
    if (clientFd < 0) return;
    size_t sent = 0;
    while (sent < data.size()) {
      // MSG_NOSIGNAL turns a closed connection into an error result instead of a SIGPIPE, which
      // would end the process. A send may take only part of the data, hence the loop.
      const ssize_t n = send(clientFd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        // The reader sees the end as well and reports the client gone.
        shutdown(clientFd, SHUT_RDWR);
        return;
      }
      sent += static_cast<size_t>(n);
    }
  }

  void Event(const std::string& name, json body = json::object()) {
    Send({{"type", "event"}, {"event", name}, {"body", std::move(body)}});
  }

  // Serves every queued message; with wait, first waits up to a moment for one.
  void Drain(bool wait) {
    std::deque<std::string> batch;
    {
      std::unique_lock lock(inboxMutex);
      if (wait && inbox.empty())
        inboxReady.wait_for(lock, std::chrono::milliseconds(50), [&] { return !inbox.empty(); });
      // The queue is taken over in one step and the lock released before any request is handled,
      // so the socket thread can go on queuing meanwhile.
      batch.swap(inbox);
      pending = false;
    }
    for (auto& m : batch) {
      if (m.empty()) {
        ClientGone();
        continue;
      }
      json message = json::parse(m, nullptr, false);
      // Text that is not JSON, and messages that are not requests, are dropped without a reply.
      if (message.is_discarded() || !message.is_object() || message.value("type", "") != "request")
        continue;
      Handle(message);
    }
  }

  void ClientGone() {
    // May run twice for one client, first after a disconnect request and again when its socket
    // closes; the second call does nothing. Clearing attached also ends the loop in Stopped.
    if (!attached) return;
    attached = false;
    ScriptDebugger::Instance().Detach();
    // The sink goes before the log line below, so that line is not sent to the client that is
    // leaving.
    engine::Log::RemoveSink(sink);
    engine::Log::Info("Debugger client gone: the scripts go on");
  }

  void Handle(const json& request) {
    const std::string command = request.value("command", "");
    const json args = request.contains("arguments") ? request["arguments"] : json::object();
    json response = {{"type", "response"},
                     {"request_seq", request.value("seq", 0)},
                     {"command", command},
                     {"success", true}};
    // Work that has to wait until the response is sent: the "initialized" event must follow the
    // reply to initialize, and a disconnect is answered before the debugger is detached.
    std::function<void()> after;
    try {
      response["body"] = Answer(command, args, after);
    } catch (const std::exception& e) {
      response["success"] = false;
      response["message"] = e.what();
      response.erase("body");
    }
    Send(std::move(response));
    if (after) after();
  }

  json Answer(const std::string& command, const json& args, std::function<void()>& after) {
    ScriptDebugger& d = ScriptDebugger::Instance();
    if (command == "initialize") {
      // A repeated initialize does not attach or add the log sink a second time.
      if (!attached) {
        attached = true;
        d.Attach(this);
        engine::Log::AddSink(sink);
      }
      after = [this] {
        initialized = true;
        Event("initialized");
      };
      return {
          {"supportsConfigurationDoneRequest", true},
          {"supportsConditionalBreakpoints", true},
          {"supportsHitConditionalBreakpoints", true},
          {"supportsLogPoints", true},
          {"supportsSetVariable", true},
          {"supportsEvaluateForHovers", true},
          {"supportsTerminateRequest", false},
          {"exceptionBreakpointFilters",
           json::array({{{"filter", "uncaught"}, {"label", "Uncaught errors"}, {"default", true}},
                        {{"filter", "all"}, {"label", "All errors"}, {"default", false}}})}};
    }
    if (command == "attach" || command == "launch") return json::object();
    if (command == "configurationDone") {
      configured = true;
      return json::object();
    }
    if (command == "setBreakpoints") {
      const json source = args.value("source", json::object());
      // Falls back to the source's name when the client sends no path.
      const std::string path = source.value("path", source.value("name", ""));
      std::vector<script::DebugBreakpoint> bps;
      if (args.contains("breakpoints")) {
        for (const auto& b : args["breakpoints"])
          bps.push_back({b.value("line", 0), b.value("condition", ""), b.value("hitCondition", ""),
                         b.value("logMessage", "")});
      } else {
        // Older clients send the lines alone.
        for (const auto& line : args.value("lines", json::array()))
          if (line.is_number_integer()) bps.push_back({line.get<int>(), "", "", ""});
      }
      json out = json::array();
      for (int line : d.SetBreakpoints(path, std::move(bps)))
        out.push_back({{"verified", true}, {"line", line}});
      return {{"breakpoints", out}};
    }
    if (command == "setExceptionBreakpoints") {
      bool uncaught = false, all = false;
      for (const auto& f : args.value("filters", json::array())) {
        if (f == "uncaught") uncaught = true;
        if (f == "all") all = true;
      }
      d.SetExceptionStops(uncaught, all);
      return json::object();
    }
    if (command == "threads") {
      json threads = json::array();
      for (const auto& t : d.Threads()) threads.push_back({{"id", t.id}, {"name", t.name}});
      return {{"threads", threads}};
    }
    if (command == "stackTrace") {
      const auto frames = d.StackTrace(args.value("threadId", 1));
      const size_t start = args.value("startFrame", 0);
      const size_t levels = args.value("levels", 0);
      json out = json::array();
      // Answers one page of the stack: startFrame 20 with levels 20 gives frames 20 to 39, and
      // levels 0 means up to the end. totalFrames still counts the full stack, so the client can
      // ask for more.
      for (size_t i = start; i < frames.size() && (levels == 0 || i < start + levels); ++i) {
        const auto& f = frames[i];
        json frame = {{"id", f.id}, {"name", f.name}, {"line", f.line}, {"column", 1}};
        if (!f.chunk.empty()) {
          const std::string path = d.PathOf(f.chunk);
          // Without a path the chunk's own name is shown, less its first character, which is the
          // "@" for a chunk loaded from a file.
          const std::string name =
              path.empty() ? f.chunk.substr(1) : std::filesystem::path(path).filename().string();
          json src = {{"name", name}};
          if (!path.empty()) src["path"] = path;
          frame["source"] = src;
        }
        out.push_back(frame);
      }
      return {{"stackFrames", out}, {"totalFrames", frames.size()}};
    }
    if (command == "scopes") {
      json out = json::array();
      for (const auto& s : d.Scopes(args.value("frameId", 0)))
        out.push_back(
            {{"name", s.name}, {"variablesReference", s.ref}, {"expensive", s.expensive}});
      return {{"scopes", out}};
    }
    if (command == "variables") {
      json out = json::array();
      for (const auto& v : d.Variables(args.value("variablesReference", 0)))
        out.push_back({{"name", v.name},
                       {"value", v.value},
                       {"type", v.type},
                       {"variablesReference", v.ref}});
      return {{"variables", out}};
    }
    if (command == "evaluate") {
      const auto v = d.Evaluate(args.value("frameId", 0), args.value("expression", ""));
      return {{"result", v.value}, {"type", v.type}, {"variablesReference", v.ref}};
    }
    if (command == "setVariable") {
      const auto v = d.SetVariable(args.value("variablesReference", 0), args.value("name", ""),
                                   args.value("value", ""));
      return {{"value", v.value}, {"type", v.type}, {"variablesReference", v.ref}};
    }
    if (command == "continue" || command == "next" || command == "stepIn" || command == "stepOut") {
      const auto how = command == "continue" ? ScriptDebugger::Resume::Continue
                       : command == "next"   ? ScriptDebugger::Resume::Next
                       : command == "stepIn" ? ScriptDebugger::Resume::StepIn
                                             : ScriptDebugger::Resume::StepOut;
      d.ResumeWith(how);
      return command == "continue" ? json{{"allThreadsContinued", true}} : json::object();
    }
    if (command == "pause") {
      // The socket thread has already sent the signal for this request. This is the ordinary way
      // in, reached once the frame loop drains the inbox.
      d.Pause();
      return json::object();
    }
    if (command == "disconnect") {
      // Attach semantics: the game goes on without the debugger.
      after = [this] { ClientGone(); };
      return json::object();
    }
    // Handle turns this into a failed response.
    throw std::runtime_error("unsupported request '" + command + "'");
  }

  // DebugHost
  void Stopped(const std::string& reason, int threadId, const std::string& text) override {
    json body = {{"reason", reason}, {"threadId", threadId}, {"allThreadsStopped", true}};
    if (!text.empty()) {
      body["text"] = text;
      body["description"] = text;
    }
    Event("stopped", body);
    ScriptDebugger& d = ScriptDebugger::Instance();
    // The script stays halted for as long as this call does not return, and the requests that
    // inspect or resume it are served from here. Each Drain waits at most 50 ms, so quitCheck is
    // asked regularly and a quit can end the stop by resuming the script.
    while (d.IsStopped() && attached) {
      if (quitCheck && quitCheck()) {
        d.ResumeWith(ScriptDebugger::Resume::Continue);
        break;
      }
      Drain(true);
    }
  }
  void Output(const std::string& text) override {
    Event("output", {{"category", "console"}, {"output", text}});
  }
  // Relaxed order is enough for a hint; the messages themselves are read under inboxMutex.
  bool HasPending() const override { return pending.load(std::memory_order_relaxed); }
  void Poll() override { Drain(false); }
  std::string SourcePath(const std::string& chunk) override {
    return sources ? sources(chunk) : std::string();
  }
};

DebugServer::DebugServer(const DebugAddress& address, SourceMap sources)
    : impl_(std::make_unique<Impl>()) {
  impl_->sources = std::move(sources);
  Impl* impl = impl_.get();
  // The sink holds a plain pointer to Impl, so the destructor must remove it from the log before
  // Impl goes. Log lines are dropped until the client has been told "initialized".
  impl_->sink = std::make_shared<OutputSink>([impl](engine::LogLevel level, std::string_view text) {
    if (!impl->initialized) return;
    impl->Event("output", {{"category", level == engine::LogLevel::Info ? "stdout" : "stderr"},
                           {"output", std::string(text) + "\n"}});
  });
  // The handler must be in place before Listen starts the socket thread, since the default action
  // of a real-time signal ends the process. SA_RESTART resumes a blocked send that the signal
  // interrupts, which Send would otherwise take for a lost client.
  struct sigaction sa {};
  sa.sa_handler = OnPauseSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(PauseSignal(), &sa, nullptr);
  ScriptDebugger::Instance().Enable();
  impl_->Listen(address);
  engine::Log::Info("Debugger listening on " + address.host + ":" + std::to_string(impl_->port));
}

DebugServer::~DebugServer() {
  // Detaches the debugger, which holds a pointer to Impl, while Impl still exists. The socket
  // thread is joined afterwards, when impl_ is destroyed.
  impl_->ClientGone();
  engine::Log::RemoveSink(impl_->sink);
}

int DebugServer::Port() const {
  return impl_->port;
}

void DebugServer::Poll() {
  // Costs one atomic read in a frame without messages.
  if (impl_->pending) impl_->Drain(false);
}

void DebugServer::SetQuitCheck(std::function<bool()> quit) {
  impl_->quitCheck = std::move(quit);
}

bool DebugServer::WaitForConfiguration(const std::function<bool()>& stop) {
  // Serves requests while it waits, so breakpoints sent before configurationDone are set by the
  // time the scripts start. Answers false when stop asks for an end first; an empty stop means
  // waiting without limit.
  while (!impl_->configured) {
    if (stop && stop()) return false;
    impl_->Drain(true);
  }
  return true;
}

}  // namespace eh::app
