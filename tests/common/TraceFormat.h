// Checks a file against the trace-event format as Perfetto and chrome://tracing read it:
// a JSON array of event objects; every event has name, ph, pid, tid and a numeric ts,
// "b"/"e" events an id; each thread's "B"/"E" events pair up like brackets with the same
// name and category; "b"/"e" pair up by category and id; a thread's times never go back.
// Answers the problems found (empty: the file is well formed) and, through `events`, the
// parsed events.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace eh::testing {

inline std::vector<std::string> TraceFormatProblems(const std::string& text,
                                                    nlohmann::json* events = nullptr) {
  using nlohmann::json;
  std::vector<std::string> problems;
  json doc = json::parse(text, nullptr, false);
  if (!doc.is_array()) return {"not a JSON array"};
  std::map<std::pair<int64_t, int64_t>, std::vector<std::pair<std::string, std::string>>> open;
  std::map<std::pair<int64_t, int64_t>, double> lastTs;
  std::map<std::pair<std::string, std::string>, int> async;  // category, id: open count
  int index = -1;
  for (const json& e : doc) {
    ++index;
    const std::string at = "event " + std::to_string(index) + " " + e.dump();
    if (!e.is_object()) {
      problems.push_back(at + ": not an object");
      continue;
    }
    bool ok = true;
    for (const char* key : {"name", "ph"})
      if (!e.contains(key) || !e[key].is_string()) {
        problems.push_back(at + ": no text field " + key);
        ok = false;
      }
    for (const char* key : {"ts", "pid", "tid"})
      if (!e.contains(key) || !e[key].is_number()) {
        problems.push_back(at + ": no number field " + key);
        ok = false;
      }
    if (!ok) continue;
    const std::string ph = e["ph"];
    const auto thread = std::make_pair(e["pid"].get<int64_t>(), e["tid"].get<int64_t>());
    const double ts = e["ts"].get<double>();
    if (ph == "M") continue;  // metadata: its time means nothing
    if (lastTs.count(thread) && ts < lastTs[thread])
      problems.push_back(at + ": goes back in time from " + std::to_string(lastTs[thread]));
    lastTs[thread] = ts;
    const std::string name = e["name"];
    const std::string cat = e.value("cat", std::string());
    if (ph == "B") {
      open[thread].emplace_back(name, cat);
    } else if (ph == "E") {
      auto& stack = open[thread];
      if (stack.empty()) {
        problems.push_back(at + ": ends nothing");
      } else {
        if (stack.back() != std::make_pair(name, cat))
          problems.push_back(at + ": ends '" + stack.back().first + "' (" + stack.back().second +
                             ")");
        stack.pop_back();
      }
    } else if (ph == "b" || ph == "e") {
      if (!e.contains("id") || !e["id"].is_string()) {
        problems.push_back(at + ": no id");
        continue;
      }
      int& n = async[{cat, e["id"].get<std::string>()}];
      if (ph == "b") {
        if (n > 0) problems.push_back(at + ": id already running");
        ++n;
      } else if (n == 0) {
        problems.push_back(at + ": ends no running operation");
      } else {
        --n;
      }
    } else {
      problems.push_back(at + ": unexpected phase " + ph);
    }
  }
  for (auto& [thread, stack] : open)
    for (auto& [name, cat] : stack) problems.push_back("'" + name + "' (" + cat + ") never ends");
  for (auto& [key, n] : async)
    if (n > 0) problems.push_back("operation " + key.second + " (" + key.first + ") never ends");
  if (events) *events = std::move(doc);
  return problems;
}

}  // namespace eh::testing
