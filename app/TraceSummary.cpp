/*
 * Turns a trace-event JSON text into per-function and per-frame times, then prints them as text
 * tables. The events are replayed in file order against one stack of open slices per pid and tid:
 * a begin pushes, an end pops, and the popped slice's duration is credited to its parent, its
 * function or its frame. Since a child ends before its parent, a slice's child time is complete by
 * the time it is popped. Mismatched events are noted as problems while the replay goes on, whereas
 * text that cannot be read as an array of events throws.
 */
#include "app/TraceSummary.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace eh::app {
namespace {

using nlohmann::json;

// The events of a trace, mending the end of one whose writer did not finish.
json ParseEvents(std::string_view text) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    std::string body(text);
    while (!body.empty() && (std::isspace(static_cast<unsigned char>(body.back())) != 0))
      body.pop_back();
    // With "[{...},\n" the newline and comma go, and the added "]" closes a valid array.
    if (!body.empty() && body.back() == ',') body.pop_back();
    doc = json::parse(body + "]", nullptr, false);
    if (doc.is_discarded()) {
      // The last event cut short: drop that line.
      const size_t cut = body.rfind("\n{");
      // Relies on each event starting its own line. If the very first event is the cut one, "["
      // alone is left and the result is an empty array, not an error.
      if (cut != std::string::npos) {
        body.resize(cut);
        while (!body.empty() && (body.back() == ',' || body.back() == '\n')) body.pop_back();
        doc = json::parse(body + "]", nullptr, false);
      }
    }
  }
  if (doc.is_object() && doc.contains("traceEvents")) doc = doc["traceEvents"];
  // Text that could not be mended is still a discarded value, which is not an array either, so it
  // is rejected here too.
  if (!doc.is_array()) throw std::runtime_error("not a trace-event file (a JSON array of events)");
  return doc;
}

std::string Text(const json& e, const char* key) {
  auto it = e.find(key);
  return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Gives 0 for a missing or non-numeric field, so events without pid and tid share one stack.
int64_t Integer(const json& e, const char* key) {
  auto it = e.find(key);
  return it != e.end() && it->is_number() ? it->get<int64_t>() : 0;
}

// A slice begun but not yet ended. childMs and slowest are filled in by its direct children as
// they end.
struct Open {
  std::string name, cat;
  double ts = 0;
  double childMs = 0;
  std::string fnKey;  // functions only: source and line
  int64_t frame = -1;
  std::string slowest;
  double slowestMs = 0;
};

std::string Ms(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

}  // namespace

TraceSummary SummarizeTrace(std::string_view text) {
  const json events = ParseEvents(text);
  TraceSummary s;
  // Holds positions rather than pointers, because s.functions may reallocate as it grows.
  std::map<std::string, size_t> fnIndex;
  std::map<std::string, int> onStack;  // function key: slices of it open (all threads)
  std::map<std::pair<int64_t, int64_t>, std::vector<Open>> stacks;
  double firstTs = -1;

  for (const json& e : events) {
    if (!e.is_object()) continue;
    const std::string ph = Text(e, "ph");
    if (ph != "B" && ph != "E") continue;
    auto tsIt = e.find("ts");
    if (tsIt == e.end() || !tsIt->is_number()) continue;
    // Trace timestamps are in microseconds: 1500 becomes 1.5 ms.
    const double ts = tsIt->get<double>() / 1000.0;  // ms
    if (firstTs < 0) firstTs = ts;
    auto& stack = stacks[{Integer(e, "pid"), Integer(e, "tid")}];
    if (ph == "B") {
      Open o;
      o.name = Text(e, "name");
      o.cat = Text(e, "cat");
      o.ts = ts;
      const json args = e.value("args", json::object());
      if (o.cat == "function") {
        const std::string source = args.value("source", std::string());
        const int64_t line = args.value("line", int64_t{0});
        o.fnKey = source + ":" + std::to_string(line);
        // The size before the push is the index the new function will get; for a known key emplace
        // changes nothing and returns the old index.
        auto [it, fresh] = fnIndex.emplace(o.fnKey, s.functions.size());
        if (fresh) s.functions.push_back({o.name, source, line, 0, 0});
        // A name seen later replaces the placeholder of a function first seen unnamed.
        FunctionTime& f = s.functions[it->second];
        if (f.name.starts_with("function <") && !o.name.starts_with("function <")) f.name = o.name;
        ++onStack[o.fnKey];
      } else if (o.cat == "frame") {
        o.frame = args.value("frame", int64_t{0});
      }
      stack.push_back(std::move(o));
      continue;
    }
    if (stack.empty()) {
      s.problems.push_back("an end of '" + Text(e, "name") + "' at " + Ms(ts - firstTs) +
                           " ms without its begin");
      continue;
    }
    Open o = std::move(stack.back());
    stack.pop_back();
    const std::string endName = Text(e, "name");
    // The top slice is closed and timed even when the names differ. An end without a name is
    // accepted as matching.
    if (!endName.empty() && endName != o.name)
      s.problems.push_back("'" + o.name + "' ended as '" + endName + "' at " + Ms(ts - firstTs) +
                           " ms");
    const double dur = std::max(0.0, ts - o.ts);
    // Only the direct parent is credited; a grandchild's time is already within its parent's
    // duration.
    if (!stack.empty()) {
      stack.back().childMs += dur;
      if (dur > stack.back().slowestMs) {
        stack.back().slowestMs = dur;
        stack.back().slowest = o.name;
      }
    }
    if (o.cat == "function") {
      FunctionTime& f = s.functions[fnIndex[o.fnKey]];
      // Recursion example: f runs 0 to 10 ms and calls itself from 2 to 6. The inner end adds 4 to
      // self and leaves the count at 1, so total stays; the outer end adds 10 - 4 = 6 to self and
      // 10 to total.
      f.selfMs += std::max(0.0, dur - o.childMs);
      if (--onStack[o.fnKey] == 0) f.totalMs += dur;
      // The slice is already popped, so this looks at its ancestors only. A function run by a hook
      // inside another function adds nothing, as the outer one covers that time.
      const bool inFunction = std::any_of(stack.begin(), stack.end(),
                                          [](const Open& p) { return p.cat == "function"; });
      if (!inFunction) s.sampledMs += dur;
    } else if (o.cat == "frame") {
      s.frames.push_back({o.frame, o.ts - firstTs, dur, o.slowest, o.slowestMs});
    }
  }
  // Slices left open add no time of their own, though children that ended inside them have been
  // counted.
  for (auto& [thread, stack] : stacks)
    for (const Open& o : stack) s.problems.push_back("'" + o.name + "' never ended");
  return s;
}

TraceSummary SummarizeTraceFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return SummarizeTrace(ss.str());
}

namespace {

std::string Percent(double part, double whole) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%5.1f%%", whole > 0 ? 100.0 * part / whole : 0.0);
  return buf;
}

// Takes the functions by value, so sorting and cutting leave the summary intact for the next
// table. Ties keep their order of first appearance.
void FunctionTable(std::string& out, const char* title, std::vector<FunctionTime> fns, bool bySelf,
                   double whole, int top) {
  std::stable_sort(fns.begin(), fns.end(), [&](const FunctionTime& a, const FunctionTime& b) {
    return bySelf ? a.selfMs > b.selfMs : a.totalMs > b.totalMs;
  });
  if (fns.size() > static_cast<size_t>(top)) fns.resize(static_cast<size_t>(top));
  // Starts at the length of the "function" heading; names widen the column up to 48.
  size_t width = 8;
  for (const auto& f : fns) width = std::max(width, std::min<size_t>(f.name.size(), 48));
  out += title;
  out += '\n';
  char buf[512];
  std::snprintf(buf, sizeof buf, "%10s %7s %10s %7s  %-*s  %s\n", "self ms", "self", "total ms",
                "total", static_cast<int>(width), "function", "defined at");
  out += buf;
  for (const auto& f : fns) {
    // 45 characters plus "..." fill exactly the 48 allowed.
    const std::string name = f.name.size() > 48 ? f.name.substr(0, 45) + "..." : f.name;
    std::snprintf(buf, sizeof buf, "%10.3f %7s %10.3f %7s  %-*s  %s:%lld\n", f.selfMs,
                  Percent(f.selfMs, whole).c_str(), f.totalMs, Percent(f.totalMs, whole).c_str(),
                  static_cast<int>(width), name.c_str(), f.source.c_str(),
                  static_cast<long long>(f.line));
    out += buf;
  }
  if (fns.empty()) out += "  (no script function was sampled)\n";
}

}  // namespace

std::string FormatSummary(const TraceSummary& s, int top) {
  double frameMs = 0;
  for (const auto& f : s.frames) frameMs += f.ms;
  std::string out;
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "%zu frames, %.3f ms in frames; script functions sampled for %.3f ms\n\n",
                s.frames.size(), frameMs, s.sampledMs);
  out += buf;
  // Both tables take percentages of the sampled time. Totals can add up to more than 100%, since a
  // caller's total includes its callees.
  FunctionTable(out, "Top functions by self time", s.functions, true, s.sampledMs, top);
  out += '\n';
  FunctionTable(out, "Top functions by total time", s.functions, false, s.sampledMs, top);
  out += '\n';
  std::vector<FrameTime> frames = s.frames;
  std::stable_sort(frames.begin(), frames.end(),
                   [](const FrameTime& a, const FrameTime& b) { return a.ms > b.ms; });
  if (frames.size() > static_cast<size_t>(top)) frames.resize(static_cast<size_t>(top));
  out += "Slowest frames\n";
  std::snprintf(buf, sizeof buf, "%10s %10s %12s  %s\n", "frame", "ms", "at ms", "slowest part");
  out += buf;
  for (const auto& f : frames) {
    std::string part = f.slowestPart.empty() ? std::string("-")
                                             : f.slowestPart + " (" + Ms(f.slowestPartMs) + " ms)";
    std::snprintf(buf, sizeof buf, "%10lld %10.3f %12.3f  %s\n", static_cast<long long>(f.frame),
                  f.ms, f.atMs, part.c_str());
    out += buf;
  }
  if (frames.empty()) out += "  (no frame in the trace)\n";
  if (!s.problems.empty()) {
    out += "\nThe trace does not add up (" + std::to_string(s.problems.size()) +
           " problems); the first: " + s.problems.front() + "\n";
  }
  return out;
}

}  // namespace eh::app
