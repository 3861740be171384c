// The profiler behind `emberhost run --profile FILE.json`: writes a Chrome trace-event
// file (the JSON array form, which Perfetto and chrome://tracing open) of the frame loop.
//
// What the file holds, all on one thread track, "frame loop":
// - the engine's spans (engine/Trace.h): each frame, each hook and routine resume with
//   the component's type name ("script") and its object's name ("object"), the frame
//   services, socket batches, garbage-collection steps; as "B"/"E" pairs;
// - web requests from start to end, as async "b"/"e" pairs matched by "id";
// - script functions, found by sampling: a count hook on every environment's state
//   reads the clock every few hundred instructions and, `rate` times a second of
//   running script code, reads the stack of the running coroutine. Each function on it
//   becomes a "B"/"E" slice (category "function", args "source" and "line": where the
//   function is defined) that lasts from the sample that first saw it until a sample no
//   longer sees it or the engine span around it begins or ends. Functions are told apart
//   by source and line; C functions are left out (the hook never fires in them).
//
//   ScriptProfiler profiler({.file = "run.json"});
//   ... run the engine ...
//   profiler.Finish();  // also done by the destructor
//
// Each environment made while the profiler lives is sampled (its binder is registered
// with the BindingRegistry); one made earlier only after Attach. The time stamps are
// microseconds since the profiler was made, from the steady clock, so they never
// decrease. A run that ends without Finish leaves a file without its closing "]", which
// the trace-event format allows and `emberhost profile` reads.
//
// An interrupt (Interrupt.h) takes the place of the count hook on the states it reaches:
// sampling ends there, the engine's spans go on.
//
// Thread: frame loop only. One profiler at a time per process. The file is written by a
// thread of the profiler's own, so the frame loop only fills small records and hands
// them over in batches.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/Trace.h"

struct lua_State;

namespace eh::script {

class ScriptProfiler : public engine::Tracer {
 public:
  static constexpr int kDefaultRate = 10000;  // samples per second of script code
  static constexpr int kMaxRate = 100000;

  struct Options {
    std::filesystem::path file;
    int rate = kDefaultRate;  // 1..kMaxRate
    // The path shown for a chunk's source name ("@Game.Player"); by default the name
    // without its leading "@" or "=".
    std::function<std::string(std::string_view source)> sourcePath;
  };

  // Creates the file and becomes the active tracer. std::runtime_error when the file
  // cannot be written, another profiler is active, or the rate is out of range.
  explicit ScriptProfiler(Options options);
  ~ScriptProfiler() override;
  ScriptProfiler(const ScriptProfiler&) = delete;
  ScriptProfiler& operator=(const ScriptProfiler&) = delete;

  // Ends what is still open (slices, spans, web requests: these with the outcome
  // "still running when the profile ended"), closes the file and stops listening.
  // Idempotent. False when a write failed.
  bool Finish();
  // Samples L and the coroutines made from it from now on.
  void Attach(lua_State* L);
  // Samples taken so far.
  int64_t Samples() const;

  void Begin(const engine::TraceSpan& span) override;
  void End() override;
  void AsyncBegin(uint64_t id, const char* category, std::string_view name) override;
  void AsyncEnd(uint64_t id, const char* category, std::string_view name,
                std::string_view outcome) override;

  // The count hook's work, on the state it fired in.
  void OnCount(lua_State* L);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace eh::script
