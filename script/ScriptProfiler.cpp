#include "script/ScriptProfiler.h"

#include <lua.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "script/lua/BindingRegistry.h"
#include "script/lua/LuaEnv.h"

namespace eh::script {
namespace {

ScriptProfiler* g_profiler = nullptr;  // frame loop only, like the states it samples
constexpr const char* kBinderId = "emberhost.profiler";
constexpr int kMaxDepth = 128;  // innermost frames kept of a deeper stack
constexpr size_t kFlushBytes = size_t{1} << 20;

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CountHook(lua_State* L, lua_Debug* ar) {
  if (ar->event != LUA_HOOKCOUNT) return;
  if (ScriptProfiler* p = g_profiler) p->OnCount(L);
}

// Appends s as the body of a JSON string: escapes, and bytes that are not UTF-8 (a
// script may name an object with any bytes) as U+FFFD, so the file always parses.
void AppendEscaped(std::string& out, std::string_view s) {
  // Most names need nothing: one pass to find out, then one copy.
  const bool plain = std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
  });
  if (plain) {
    out.append(s);
    return;
  }
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // A well-formed sequence: lead byte, continuation bytes, no overlong form, no
      // surrogate, at most U+10FFFF.
      size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      bool ok = n != 0 && c <= 0xF4 && i + n <= s.size();
      for (size_t k = 1; ok && k < n; ++k)
        ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
      if (ok && n == 3) {
        const auto c1 = static_cast<unsigned char>(s[i + 1]);
        ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
      } else if (ok && n == 4) {
        const auto c1 = static_cast<unsigned char>(s[i + 1]);
        ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
      }
      if (ok) {
        out.append(s.data() + i, n);
        i += n;
      } else {
        out += "\\ufffd";
        ++i;
      }
    }
  }
}

// What the frame loop hands the writer: small records of fixed size, and beside them
// the few texts (a name seen for the first time, a web request's URL). Names are
// interned: a kString record gives an id its text before the id is used.
struct Record {
  enum Kind : uint8_t {
    kString,
    kFunction,
    kBegin,
    kEnd,
    kFunctionBegin,
    kFunctionEnd,
    kAsyncBegin,
    kAsyncEnd
  };
  static constexpr uint32_t kNoText = ~0u;
  Kind kind;
  uint32_t name = 0;    // string id, or function id
  uint32_t script = 0;  // kBegin: string ids (0: none); others: indices into the texts
  uint32_t object = 0;
  int64_t nanos = 0;
  const char* category = nullptr;  // a literal (TraceSpan's and AsyncBegin's)
  int64_t count = -1, bytes = -1;  // kBegin; kFunction: count is the line; kAsync*: id
};

struct Batch {
  std::vector<Record> records;
  std::vector<std::string> texts;
  // Adds a text; answers its index for a record.
  uint32_t Text(std::string_view t) {
    texts.emplace_back(t);
    return static_cast<uint32_t>(texts.size() - 1);
  }
  void Clear() {
    records.clear();
    texts.clear();
  }
};

// The writer thread: turns records into JSON lines and writes them, so that the frame
// loop only fills vectors. Its state is its own; records reach it in batches.
class TraceWriter {
 public:
  TraceWriter(std::FILE* file, int64_t startNanos) : file_(file), startNanos_(startNanos) {
    strings_.emplace_back();  // id 0: none
    out_ = "[";
    Metadata("process_name", "emberhost");
    Metadata("thread_name", "frame loop");
    thread_ = std::thread([this] { Loop(); });
  }
  ~TraceWriter() { Close(); }

  // Frame loop: hands over a batch and answers an empty one to fill next (one that came
  // back, so that its room is used again).
  Batch Hand(Batch batch) {
    Batch empty;
    {
      std::lock_guard lk(mu_);
      batches_.push_back(std::move(batch));
      if (!spare_.empty()) {
        empty = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    cv_.notify_one();
    return empty;
  }
  // Writes what was handed over and the closing bracket, and ends the thread. False when
  // a write failed.
  bool Close() {
    if (thread_.joinable()) {
      {
        std::lock_guard lk(mu_);
        stop_ = true;
      }
      cv_.notify_one();
      thread_.join();
      out_ += "\n]\n";
      Flush();
      if (std::fclose(file_) != 0) failed_ = true;
    }
    return !failed_;
  }

 private:
  void Loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return stop_ || !batches_.empty(); });
      if (batches_.empty() && stop_) return;
      Batch batch = std::move(batches_.front());
      batches_.pop_front();
      lk.unlock();
      for (const Record& r : batch.records) Write(r, batch.texts);
      if (out_.size() >= kFlushBytes) Flush();
      batch.Clear();
      lk.lock();
      if (spare_.size() < 4) spare_.push_back(std::move(batch));
    }
  }

  void Write(const Record& r, std::vector<std::string>& texts) {
    switch (r.kind) {
      case Record::kString:
        if (r.name >= strings_.size()) strings_.resize(r.name + 1);
        strings_[r.name] = std::move(texts[r.script]);
        break;
      case Record::kFunction:
        if (r.name >= functions_.size()) functions_.resize(r.name + 1);
        functions_[r.name] = {std::move(texts[r.script]), std::move(texts[r.object]), r.count};
        break;
      case Record::kBegin: {
        const std::string& name = strings_[r.name];
        Head(name, r.category, 'B', r.nanos);
        bool first = true;
        const std::string_view cat = r.category;
        if (r.script) Arg(first, "script", strings_[r.script]);
        if (r.script || r.object) Arg(first, "object", strings_[r.object]);
        if (r.count >= 0) Arg(first, cat == "frame" ? "frame" : "messages", r.count);
        if (r.bytes >= 0) Arg(first, cat == "gc" ? "kb" : "bytes", r.bytes);
        Tail(first);
        spans_.emplace_back(r.name, r.category);
        break;
      }
      case Record::kEnd:
        if (spans_.empty()) break;
        Head(strings_[spans_.back().first], spans_.back().second, 'E', r.nanos);
        Tail(true);
        spans_.pop_back();
        break;
      case Record::kFunctionBegin: {
        const Fn& f = functions_[r.name];
        Head(f.name, "function", 'B', r.nanos);
        bool first = true;
        Arg(first, "source", f.path);
        Arg(first, "line", f.line);
        Tail(first);
        // The name as it began: a later record may rename the function.
        if (fnDepth_ == fnNames_.size()) fnNames_.emplace_back();
        fnNames_[fnDepth_++] = f.name;
        break;
      }
      case Record::kFunctionEnd:
        if (fnDepth_ == 0) break;
        Head(fnNames_[--fnDepth_], "function", 'E', r.nanos);
        Tail(true);
        break;
      case Record::kAsyncBegin:
      case Record::kAsyncEnd: {
        const bool begin = r.kind == Record::kAsyncBegin;
        Head(texts[r.script], r.category, begin ? 'b' : 'e', r.nanos);
        out_ += ",\"id\":\"";
        out_ += std::to_string(r.count);
        out_ += '"';
        bool first = true;
        if (!begin && r.object != Record::kNoText) Arg(first, "error", texts[r.object]);
        Tail(first);
        break;
      }
    }
  }

  // Starts one event object: {"name":...,"cat":...,"ph":...,"ts":...,"pid":1,"tid":1.
  // The time as whole microseconds, a point and three digits (no floating point).
  void Head(std::string_view name, std::string_view cat, char ph, int64_t nanos) {
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    out_ += "{\"name\":\"";
    AppendEscaped(out_, name);
    out_ += "\",\"cat\":\"";
    AppendEscaped(out_, cat);
    out_ += "\",\"ph\":\"";
    out_ += ph;
    out_ += "\",\"ts\":";
    const int64_t rel = std::max<int64_t>(0, nanos - startNanos_);
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, rel / 1000);
    const int64_t frac = rel % 1000;
    *res.ptr++ = '.';
    *res.ptr++ = static_cast<char>('0' + frac / 100);
    *res.ptr++ = static_cast<char>('0' + frac / 10 % 10);
    *res.ptr++ = static_cast<char>('0' + frac % 10);
    out_.append(buf, res.ptr);
    out_ += ",\"pid\":1,\"tid\":1";
  }
  void Arg(bool& first, std::string_view key, std::string_view value) {
    out_ += first ? ",\"args\":{\"" : ",\"";
    first = false;
    out_ += key;
    out_ += "\":\"";
    AppendEscaped(out_, value);
    out_ += '"';
  }
  void Arg(bool& first, std::string_view key, int64_t value) {
    out_ += first ? ",\"args\":{\"" : ",\"";
    first = false;
    out_ += key;
    out_ += "\":";
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
  }
  void Tail(bool noArgs) {
    if (!noArgs) out_ += '}';
    out_ += '}';
  }
  void Metadata(const char* what, const char* name) {
    Head(what, "__metadata", 'M', startNanos_);
    bool first = true;
    Arg(first, "name", name);
    Tail(first);
  }
  void Flush() {
    if (out_.empty()) return;
    if (std::fwrite(out_.data(), 1, out_.size(), file_) != out_.size()) failed_ = true;
    out_.clear();
  }

  struct Fn {
    std::string name, path;
    int64_t line = 0;
  };
  std::FILE* file_;
  const int64_t startNanos_;
  std::string out_;
  bool first_ = true;
  bool failed_ = false;  // writer thread until Close, then the frame loop
  std::vector<std::string> strings_;
  std::vector<Fn> functions_;
  std::vector<std::pair<uint32_t, const char*>> spans_;
  std::vector<std::string> fnNames_;  // entries past fnDepth_ keep their room
  size_t fnDepth_ = 0;

  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Batch> batches_;  // guarded by mu_
  std::vector<Batch> spare_;   // guarded by mu_
  bool stop_ = false;          // guarded by mu_
};

// Heterogeneous lookup: interning a name needs no std::string unless it is new.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

struct ScriptProfiler::Impl {
  struct Function {
    std::string source;  // Lua's source name, as the key
    int line = 0;
    std::string name;  // what its slices are called
    std::string path;  // the source as shown
  };
  // Records a batch holds before it goes to the writer: small enough to stay clear of
  // the allocator's fresh mappings, large enough that handing over is rare.
  static constexpr size_t kBatch = 512;

  Options options;
  std::unique_ptr<TraceWriter> writer;
  bool finished = false;
  bool writeFailed = false;
  int64_t startNanos = 0;
  int64_t periodNanos = 0;
  int64_t nextSample = 0;
  int64_t samples = 0;
  Batch batch;

  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> strings;
  std::vector<std::string_view> textOf{std::string_view()};  // by id: the map's keys
  std::string scratch;
  // The ids of the spans seen last, by where their names are kept: the same hook of the
  // same component comes every frame, so most spans are found here without hashing any
  // text. A hit still compares the texts (the memory may hold another name by now).
  struct Seen {
    const char *script = nullptr, *name = nullptr, *object = nullptr;
    uint32_t nameId = 0, scriptId = 0, objectId = 0;
  };
  std::array<Seen, 256> seen{};

  std::vector<Function> functions;
  std::map<std::pair<std::string, int>, uint32_t> byKey;
  // Lua's source strings stay put while their function lives; checked against the text
  // on each hit, since the address may serve another source after a collection.
  std::unordered_map<const char*, std::vector<std::pair<int, uint32_t>>> bySourcePtr;

  std::vector<uint32_t> openFunctions;  // sampled slices open now, outermost first
  size_t spanDepth = 0;                 // the engine's spans open now
  std::map<uint64_t, std::pair<const char*, std::string>> openAsync;  // id: category, name
  std::vector<uint32_t> stack;  // scratch: one sample's functions

  Record& Add(Record::Kind kind, int64_t nanos) {
    Record& r = batch.records.emplace_back();
    r.kind = kind;
    r.nanos = nanos;
    return r;
  }
  // Hands a full batch to the writer; called between records, never inside one.
  void MaybeHand() {
    if (batch.records.size() < kBatch) return;
    batch = writer->Hand(std::move(batch));
    batch.records.reserve(kBatch + 256);
  }

  uint32_t Intern(std::string_view text) {
    if (text.empty()) return 0;
    auto it = strings.find(text);
    if (it != strings.end()) return it->second;
    const auto id = static_cast<uint32_t>(strings.size() + 1);
    textOf.push_back(strings.emplace(std::string(text), id).first->first);
    Record& r = Add(Record::kString, 0);
    r.name = id;
    r.script = batch.Text(text);
    return id;
  }

  void DefineFunction(uint32_t id) {
    const Function& f = functions[id];
    Record& r = Add(Record::kFunction, 0);
    r.name = id;
    r.count = f.line;
    r.script = batch.Text(f.name);
    r.object = batch.Text(f.path);
  }
  void CloseFunctions(size_t keep, int64_t now) {
    while (openFunctions.size() > keep) {
      Add(Record::kFunctionEnd, now);
      openFunctions.pop_back();
    }
  }

  uint32_t FunctionOf(const lua_Debug& d) {
    auto& slots = bySourcePtr[d.source];
    for (auto& [line, id] : slots)
      if (line == d.linedefined && functions[id].source == d.source) {
        // A function first seen called from the host has no name; a call from a script
        // names it, for the slices that begin from now on.
        if (d.name && functions[id].name.starts_with("function <")) {
          functions[id].name = d.name;
          DefineFunction(id);
        }
        return id;
      }
    std::erase_if(slots, [&](const auto& s) { return functions[s.second].source != d.source; });
    auto [it, fresh] = byKey.emplace(std::make_pair(std::string(d.source), d.linedefined),
                                     static_cast<uint32_t>(functions.size()));
    if (fresh) {
      Function f;
      f.source = d.source;
      f.line = d.linedefined;
      const std::string_view src = d.source;
      f.path = options.sourcePath                               ? options.sourcePath(src)
               : (src.starts_with("@") || src.starts_with("=")) ? std::string(src.substr(1))
                                                                : std::string(d.short_src);
      if (d.what && std::strcmp(d.what, "main") == 0)
        f.name = "main chunk of " + f.path;
      else if (d.name)
        f.name = d.name;
      else
        f.name = "function <" + std::filesystem::path(f.path).filename().string() + ":" +
                 std::to_string(f.line) + ">";
      functions.push_back(std::move(f));
      DefineFunction(it->second);
    }
    slots.emplace_back(d.linedefined, it->second);
    return it->second;
  }

  void Sample(lua_State* L, int64_t now) {
    ++samples;
    stack.clear();
    lua_Debug d;
    for (int level = 0; level < kMaxDepth && lua_getstack(L, level, &d); ++level) {
      if (!lua_getinfo(L, "Sn", &d) || d.what[0] == 'C') continue;
      stack.push_back(FunctionOf(d));
    }
    std::reverse(stack.begin(), stack.end());
    size_t same = 0;
    while (same < stack.size() && same < openFunctions.size() && stack[same] == openFunctions[same])
      ++same;
    CloseFunctions(same, now);
    for (size_t i = same; i < stack.size(); ++i) {
      Add(Record::kFunctionBegin, now).name = stack[i];
      openFunctions.push_back(stack[i]);
    }
    MaybeHand();
  }
};

ScriptProfiler::ScriptProfiler(Options options) : impl_(std::make_unique<Impl>()) {
  if (g_profiler) throw std::runtime_error("a profiler is already running");
  if (options.rate < 1 || options.rate > kMaxRate)
    throw std::runtime_error("the sampling rate must be 1 to " + std::to_string(kMaxRate) +
                             " samples a second");
  Impl& im = *impl_;
  im.options = std::move(options);
  std::FILE* file = std::fopen(im.options.file.c_str(), "wb");
  if (!file)
    throw std::runtime_error("cannot write " + im.options.file.string() + ": " +
                             std::strerror(errno));
  im.startNanos = NowNanos();
  im.periodNanos = 1'000'000'000 / im.options.rate;
  im.batch.records.reserve(Impl::kBatch + 256);
  im.writer = std::make_unique<TraceWriter>(file, im.startNanos);
  g_profiler = this;
  engine::SetActiveTracer(this);
  BindingRegistry::Add(kBinderId, [](LuaEnv& env) {
    if (g_profiler) g_profiler->Attach(env.State());
  });
}

ScriptProfiler::~ScriptProfiler() {
  Finish();
}

bool ScriptProfiler::Finish() {
  Impl& im = *impl_;
  if (im.finished) return !im.writeFailed;
  BindingRegistry::Remove(kBinderId);
  if (engine::ActiveTracer() == this) engine::SetActiveTracer(nullptr);
  g_profiler = nullptr;  // the hooks left on live states now return at once
  const int64_t now = NowNanos();
  im.CloseFunctions(0, now);
  for (; im.spanDepth > 0; --im.spanDepth) im.Add(Record::kEnd, now);
  for (auto& [id, what] : im.openAsync) {
    Record& r = im.Add(Record::kAsyncEnd, now);
    r.count = static_cast<int64_t>(id);
    r.category = what.first;
    r.script = im.batch.Text(what.second);
    r.object = im.batch.Text("still running when the profile ended");
  }
  im.openAsync.clear();
  im.finished = true;
  im.writer->Hand(std::move(im.batch));
  im.batch.Clear();
  im.writeFailed = !im.writer->Close();
  return !im.writeFailed;
}

void ScriptProfiler::Attach(lua_State* L) {
  // Fewer instructions between clock readings when samples are to come thick and fast.
  const int every = impl_->options.rate > 20000 ? 100 : 1000;
  lua_sethook(L, &CountHook, LUA_MASKCOUNT, every);
}

int64_t ScriptProfiler::Samples() const {
  return impl_->samples;
}

void ScriptProfiler::OnCount(lua_State* L) {
  Impl& im = *impl_;
  const int64_t now = NowNanos();
  if (now < im.nextSample) return;
  im.nextSample = now + im.periodNanos;
  im.Sample(L, now);
}

void ScriptProfiler::Begin(const engine::TraceSpan& span) {
  Impl& im = *impl_;
  if (im.finished) return;
  const int64_t now = NowNanos();
  im.CloseFunctions(0, now);  // slices stay inside the span around them
  const auto slot = (reinterpret_cast<uintptr_t>(span.script.data()) ^
                     reinterpret_cast<uintptr_t>(span.object.data()) * 31 ^
                     reinterpret_cast<uintptr_t>(span.name.data()) * 17) >>
                    4;
  Impl::Seen& seen = im.seen[slot % im.seen.size()];
  const bool hit = seen.script == span.script.data() && seen.name == span.name.data() &&
                   seen.object == span.object.data() && im.textOf[seen.objectId] == span.object &&
                   im.textOf[seen.scriptId] == span.script &&
                   im.textOf[seen.nameId].size() ==
                       span.script.size() + (span.script.empty() ? 0 : 1) + span.name.size() &&
                   im.textOf[seen.nameId].ends_with(span.name);
  if (!hit) {
    im.scratch.assign(span.script);
    if (!span.script.empty()) im.scratch += ':';
    im.scratch.append(span.name);
    seen = {span.script.data(),    span.name.data(),       span.object.data(),
            im.Intern(im.scratch), im.Intern(span.script), im.Intern(span.object)};
  }
  const uint32_t name = seen.nameId, script = seen.scriptId, object = seen.objectId;
  Record& r = im.Add(Record::kBegin, now);
  r.category = span.category;
  r.name = name;
  r.script = script;
  r.object = object;
  r.count = span.count;
  r.bytes = span.bytes;
  ++im.spanDepth;
  im.MaybeHand();
}

void ScriptProfiler::End() {
  Impl& im = *impl_;
  if (im.finished || im.spanDepth == 0) return;
  const int64_t now = NowNanos();
  im.CloseFunctions(0, now);
  im.Add(Record::kEnd, now);
  --im.spanDepth;
  im.MaybeHand();
}

void ScriptProfiler::AsyncBegin(uint64_t id, const char* category, std::string_view name) {
  Impl& im = *impl_;
  if (im.finished) return;
  Record& r = im.Add(Record::kAsyncBegin, NowNanos());
  r.count = static_cast<int64_t>(id);
  r.category = category;
  r.script = im.batch.Text(name);
  im.openAsync[id] = {category, std::string(name)};
  im.MaybeHand();
}

void ScriptProfiler::AsyncEnd(uint64_t id, const char* category, std::string_view name,
                              std::string_view outcome) {
  Impl& im = *impl_;
  if (im.finished || im.openAsync.erase(id) == 0) return;
  Record& r = im.Add(Record::kAsyncEnd, NowNanos());
  r.count = static_cast<int64_t>(id);
  r.category = category;
  r.script = im.batch.Text(name);
  r.object = outcome.empty() ? Record::kNoText : im.batch.Text(outcome);
  im.MaybeHand();
}

}  // namespace eh::script
