// What `emberhost profile FILE.json` prints: the functions that took the time and the
// slowest frames, read back from a trace-event file that `emberhost run --profile` wrote
// (script/ScriptProfiler.h describes its events).
//
// Slices are replayed per thread in file order. A function's total time is the time its
// slices lasted, counted once when it is on the stack more than once (recursion); its
// self time is that less the slices directly inside them (functions it called, hooks
// and routines that ran inside it). Functions are told apart by source and line.
//
// Thread: any (no shared state).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace eh::app {

struct FunctionTime {
  std::string name;
  std::string source;
  int64_t line = 0;
  double selfMs = 0;
  double totalMs = 0;
};

struct FrameTime {
  int64_t frame = 0;
  double atMs = 0;  // its start, from the start of the trace
  double ms = 0;
  std::string slowestPart;  // the longest span directly inside it; empty for none
  double slowestPartMs = 0;
};

struct TraceSummary {
  std::vector<FunctionTime> functions;  // in order of first appearance
  std::vector<FrameTime> frames;        // in order
  double sampledMs = 0;                 // time inside sampled functions (the outermost slices)
  // What does not add up: an end without its begin, or one naming another slice; a
  // begin never ended.
  std::vector<std::string> problems;
};

// Reads a trace's events: the JSON array form (its closing "]" may be missing, and the
// last event cut short, as when the writer was killed) or an object with "traceEvents".
// std::runtime_error when the text is not such a trace.
TraceSummary SummarizeTrace(std::string_view json);
TraceSummary SummarizeTraceFile(const std::filesystem::path& file);

// The tables for the terminal: the top `top` functions by self time and by total time,
// then the `top` slowest frames.
std::string FormatSummary(const TraceSummary& summary, int top);

}  // namespace eh::app
