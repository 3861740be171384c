/*
 * Samples running Lua code at intervals and writes what it finds, together with the engine's spans
 * and async operations, as one JSON array of trace events. A count hook leads to OnCount, which
 * reads the clock and, once a period has passed, turns the difference between the previous and the
 * present call stack into end and begin events. Begin and End close the sampled slices first, so
 * that slices and spans nest. Events gather in a buffer that is written out when it grows large
 * and in Finish, which closes what is still open and ends the array.
 */
#include "script/lua/ScriptProfiler.h"

#include <lua.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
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

// L is the coroutine that was running when the count ran out, so a sample shows that coroutine's
// own stack and not its resumer's.
void CountHook(lua_State* L, lua_Debug* ar) {
  if (ar->event != LUA_HOOKCOUNT) return;
  if (ScriptProfiler* p = g_profiler) p->OnCount(L);
}

// Appends s as the body of a JSON string: escapes, and bytes that are not UTF-8 (a
// script may name an object with any bytes) as U+FFFD, so the file always parses.
void AppendEscaped(std::string& out, std::string_view s) {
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
      // The length test comes first, so the loop below never reads past the end of s.
      bool ok = n != 0 && c <= 0xF4 && i + n <= s.size();
      for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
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
        // Only the one bad byte is skipped, and the next is examined afresh: the bytes E2 41
        // become U+FFFD followed by "A".
        out += "\\ufffd";
        ++i;
      }
    }
  }
}

}  // namespace

struct ScriptProfiler::Impl {
  struct Function {
    std::string source;  // Lua's source name, as the key
    int line = 0;
    std::string name;  // what the slices are called
    std::string path;  // the source as shown
  };

  Options options;
  std::FILE* file = nullptr;
  bool writeFailed = false;
  bool finished = false;
  bool firstEvent = true;
  std::string out;
  int64_t startNanos = 0;
  int64_t periodNanos = 0;
  // Zero makes the first hook call take a sample at once.
  int64_t nextSample = 0;
  int64_t samples = 0;

  // Only appended to, since byKey, bySourcePtr and openFunctions hold indices into it.
  std::vector<Function> functions;
  std::map<std::pair<std::string, int>, uint32_t> byKey;
  // Lua's source strings stay put while their function lives; checked against the text
  // on each hit, since the address may serve another source after a collection.
  std::unordered_map<const char*, std::vector<std::pair<int, uint32_t>>> bySourcePtr;

  std::vector<uint32_t> openFunctions;  // sampled slices open now, outermost first
  // The engine's spans open now, outermost first: name and category, for their ends.
  std::vector<std::pair<std::string, const char*>> openSpans;
  std::map<uint64_t, std::pair<std::string, std::string>> openAsync;  // id: category, name
  std::vector<uint32_t> stack;  // scratch: one sample's functions

  // Event times are microseconds since the start: 1500 ns after it gives 1.5, written as "1.500".
  double Micros(int64_t nanos) const { return static_cast<double>(nanos - startNanos) / 1000.0; }

  // Starts one event object: {"name":...,"cat":...,"ph":...,"ts":...,"pid":1,"tid":1
  void Head(std::string_view name, std::string_view cat, char ph, int64_t nanos) {
    out += firstEvent ? "\n" : ",\n";
    firstEvent = false;
    out += "{\"name\":\"";
    AppendEscaped(out, name);
    out += "\",\"cat\":\"";
    AppendEscaped(out, cat);
    char buf[96];
    std::snprintf(buf, sizeof buf, "\",\"ph\":\"%c\",\"ts\":%.3f,\"pid\":1,\"tid\":1", ph,
                  Micros(nanos));
    out += buf;
  }
  // The first argument opens the "args" object and later ones add a comma; Tail needs the same
  // flag to know whether there is an object to close. The key is written unescaped, so it must be
  // plain text.
  void Arg(bool& first, std::string_view key, std::string_view value) {
    out += first ? ",\"args\":{\"" : ",\"";
    first = false;
    out += key;
    out += "\":\"";
    AppendEscaped(out, value);
    out += '"';
  }
  void Arg(bool& first, std::string_view key, int64_t value) {
    out += first ? ",\"args\":{\"" : ",\"";
    first = false;
    out += key;
    out += "\":";
    out += std::to_string(value);
  }
  void Tail(bool firstArg) {
    if (!firstArg) out += '}';
    out += '}';
    if (out.size() >= kFlushBytes) Flush();
  }
  // The buffer is emptied even when the write fails, so it does not grow without end; writeFailed
  // keeps the failure for Finish to report.
  void Flush() {
    if (!file || out.empty()) return;
    if (std::fwrite(out.data(), 1, out.size(), file) != out.size()) writeFailed = true;
    out.clear();
  }

  void Metadata(const char* what, const char* name) {
    Head(what, "__metadata", 'M', startNanos);
    bool first = true;
    Arg(first, "name", name);
    Tail(first);
  }

  void OpenFunction(uint32_t id, int64_t now) {
    const Function& f = functions[id];
    Head(f.name, "function", 'B', now);
    bool first = true;
    Arg(first, "source", f.path);
    Arg(first, "line", f.line);
    Tail(first);
    openFunctions.push_back(id);
  }
  // Leaves the outermost keep slices open and ends the others innermost first, as nested begin and
  // end events require. A keep of 0 ends them all.
  void CloseFunctions(size_t keep, int64_t now) {
    while (openFunctions.size() > keep) {
      Head(functions[openFunctions.back()].name, "function", 'E', now);
      Tail(true);
      openFunctions.pop_back();
    }
  }
  void CloseSpan(int64_t now) {
    Head(openSpans.back().first, openSpans.back().second, 'E', now);
    Tail(true);
    openSpans.pop_back();
  }

  // Gives the function an index that stays the same for the whole profile. The source pointer is
  // the quick way in; the map keyed by text and line is the fallback, so a chunk loaded again at
  // another address gets its earlier index back.
  uint32_t FunctionOf(const lua_Debug& d) {
    auto& slots = bySourcePtr[d.source];
    for (auto& [line, id] : slots)
      if (line == d.linedefined && functions[id].source == d.source) {
        // A function first seen called from the host has no name; a call from a script
        // names it. Not while a slice of it is open: its end must carry the same name.
        if (d.name && functions[id].name.starts_with("function <") &&
            std::find(openFunctions.begin(), openFunctions.end(), id) == openFunctions.end())
          functions[id].name = d.name;
        return id;
      }
    // Slots left by a different source that once had this address would never match again.
    std::erase_if(slots, [&](const auto& s) { return functions[s.second].source != d.source; });
    auto [it, fresh] = byKey.emplace(std::make_pair(std::string(d.source), d.linedefined),
                                     static_cast<uint32_t>(functions.size()));
    if (fresh) {
      Function f;
      f.source = d.source;
      f.line = d.linedefined;
      const std::string_view src = d.source;
      // Without a sourcePath option, "@game/x.lua" is shown as "game/x.lua". A source with neither
      // prefix is the chunk's own text, so Lua's shortened form stands in for it.
      f.path = options.sourcePath ? options.sourcePath(src)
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
    }
    slots.emplace_back(d.linedefined, it->second);
    return it->second;
  }

  // Compares stacks from the outermost frame inwards: with main, a, c open and main, a, b sampled,
  // same is 2, so c is closed and b opened. A function that returned and was called again between
  // two samples therefore shows as one unbroken slice.
  void Sample(lua_State* L, int64_t now) {
    ++samples;
    stack.clear();
    lua_Debug d;
    for (int level = 0; level < kMaxDepth && lua_getstack(L, level, &d); ++level) {
      // C functions are left out, so their time counts towards the Lua function that called them.
      // They still use up levels of kMaxDepth.
      if (!lua_getinfo(L, "Sn", &d) || d.what[0] == 'C') continue;
      stack.push_back(FunctionOf(d));
    }
    std::reverse(stack.begin(), stack.end());
    size_t same = 0;
    while (same < stack.size() && same < openFunctions.size() &&
           stack[same] == openFunctions[same])
      ++same;
    CloseFunctions(same, now);
    for (size_t i = same; i < stack.size(); ++i) OpenFunction(stack[i], now);
  }
};

ScriptProfiler::ScriptProfiler(Options options) : impl_(std::make_unique<Impl>()) {
  if (g_profiler) throw std::runtime_error("a profiler is already running");
  // Ruling out 0 here also protects the division that gives the period.
  if (options.rate < 1 || options.rate > kMaxRate)
    throw std::runtime_error("the sampling rate must be 1 to " + std::to_string(kMaxRate) +
                             " samples a second");
  Impl& im = *impl_;
  im.options = std::move(options);
  im.file = std::fopen(im.options.file.c_str(), "wb");
  if (!im.file)
    throw std::runtime_error("cannot write " + im.options.file.string() + ": " +
                             std::strerror(errno));
  im.startNanos = NowNanos();
  im.periodNanos = 1'000'000'000 / im.options.rate;
  im.out = "[";
  im.Metadata("process_name", "emberhost");
  im.Metadata("thread_name", "frame loop");
  im.Flush();
  // Set only once the file is open: the destructor does not run for a constructor that throws, so
  // a bad rate or path must not leave this pointer behind.
  g_profiler = this;
  engine::SetActiveTracer(this);
  // The binder goes through g_profiler instead of capturing this, so it does nothing once Finish
  // has cleared the pointer.
  BindingRegistry::Add(kBinderId, [](LuaEnv& env) {
    if (g_profiler) g_profiler->Attach(env.State());
  });
}

ScriptProfiler::~ScriptProfiler() {
  Finish();
}

// May be called more than once: later calls, the destructor's included, only repeat the first
// result, which is false if a write or the closing of the file failed.
bool ScriptProfiler::Finish() {
  Impl& im = *impl_;
  if (im.finished) return !im.writeFailed;
  im.finished = true;
  BindingRegistry::Remove(kBinderId);
  if (engine::ActiveTracer() == this) engine::SetActiveTracer(nullptr);
  g_profiler = nullptr;  // the hooks left on live states now return at once
  const int64_t now = NowNanos();
  im.CloseFunctions(0, now);
  while (!im.openSpans.empty()) im.CloseSpan(now);
  // With finished already set, AsyncEnd writes the event but does not erase the entry, which would
  // break this loop; the map is cleared afterwards.
  for (auto& [id, what] : im.openAsync) {
    AsyncEnd(id, what.first.c_str(), what.second, "still running when the profile ended");
  }
  im.openAsync.clear();
  im.out += "\n]\n";
  im.Flush();
  // Closing writes out what the C library still buffers, so it can fail even when each fwrite
  // succeeded.
  if (std::fclose(im.file) != 0) im.writeFailed = true;
  im.file = nullptr;
  return !im.writeFailed;
}

void ScriptProfiler::Attach(lua_State* L) {
  // Fewer instructions between clock readings when samples are to come thick and fast.
  const int every = impl_->options.rate > 20000 ? 100 : 1000;
  // The count is of Lua instructions, so the hook does not fire during a long C call. Coroutines
  // created from L after this inherit the hook.
  lua_sethook(L, &CountHook, LUA_MASKCOUNT, every);
}

int64_t ScriptProfiler::Samples() const {
  return impl_->samples;
}

void ScriptProfiler::OnCount(lua_State* L) {
  Impl& im = *impl_;
  const int64_t now = NowNanos();
  if (now < im.nextSample) return;
  // Counted from now and not from the missed due time, so a long gap is not followed by a burst of
  // samples. At a rate of 1000, samples are at least 1 ms apart.
  im.nextSample = now + im.periodNanos;
  im.Sample(L, now);
}

void ScriptProfiler::Begin(const engine::TraceSpan& span) {
  Impl& im = *impl_;
  if (im.finished) return;
  const int64_t now = NowNanos();
  im.CloseFunctions(0, now);  // slices stay inside the span around them
  std::string name;
  if (!span.script.empty()) {
    name.append(span.script).append(":").append(span.name);
  } else {
    name.assign(span.name);
  }
  im.Head(name, span.category, 'B', now);
  bool first = true;
  const std::string_view cat = span.category;
  if (!span.script.empty()) im.Arg(first, "script", span.script);
  if (!span.script.empty() || !span.object.empty()) im.Arg(first, "object", span.object);
  // A negative count or size means there is none to show. The category decides the label, so a
  // size in a "gc" span is shown as kb.
  if (span.count >= 0) im.Arg(first, cat == "frame" ? "frame" : "messages", span.count);
  if (span.bytes >= 0) im.Arg(first, cat == "gc" ? "kb" : "bytes", span.bytes);
  im.Tail(first);
  // The name is moved only after its last use above. The category is kept as a pointer, so its
  // text must outlive the span.
  im.openSpans.emplace_back(std::move(name), span.category);
}

void ScriptProfiler::End() {
  Impl& im = *impl_;
  // An End with no open span is ignored, as is one that arrives after Finish has closed them.
  if (im.finished || im.openSpans.empty()) return;
  const int64_t now = NowNanos();
  im.CloseFunctions(0, now);
  im.CloseSpan(now);
}

void ScriptProfiler::AsyncBegin(uint64_t id, const char* category, std::string_view name) {
  Impl& im = *impl_;
  if (im.finished) return;
  im.Head(name, category, 'b', NowNanos());
  im.out += ",\"id\":\"" + std::to_string(id) + "\"}";
  im.openAsync[id] = {category, std::string(name)};
}

void ScriptProfiler::AsyncEnd(uint64_t id, const char* category, std::string_view name,
                              std::string_view outcome) {
  Impl& im = *impl_;
  if (im.finished && im.file == nullptr) return;
  // An id that was never begun, or has already ended, writes nothing, so no end event lacks its
  // begin.
  if (!im.finished && im.openAsync.erase(id) == 0) return;
  im.Head(name, category, 'e', NowNanos());
  im.out += ",\"id\":\"" + std::to_string(id) + "\"";
  bool first = true;
  if (!outcome.empty()) im.Arg(first, "error", outcome);
  im.Tail(first);
}

}  // namespace eh::script
