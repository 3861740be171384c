// What the binding asks of the program around it without knowing that program: where its
// own lines go (a dropped hotfix parameter, a reference released on a wrong thread, a
// panic), whether a frame loop runs that os.exit should end, what disposing an
// environment destroys, and the marks a profiler sees around collection steps.
//
// The host's engine glue installs them when it registers its bindings, before the first
// environment opens. Until then the defaults hold, which fit a bare interpreter: lines go
// to stderr, os.exit is Lua's own, disposing destroys nothing of the host's and nothing is
// traced.
//
// Thread: install before any environment opens (and before other threads run scripts'
// references); read from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/Creator.h"

namespace eh::script {

enum class HostLogLevel { Info, Warning, Error };

struct HostHooks {
  // Writes one line to the host's log. Must not throw.
  void (*log)(HostLogLevel level, std::string_view text) noexcept = nullptr;
  // Whether a frame loop runs on this thread that os.exit ends through its quit path; if
  // so, requestExit asks it to quit with the status (the script then unwinds).
  bool (*exitsThroughHost)() = nullptr;
  void (*requestExit)(int status) = nullptr;
  // Destroys what code of the environment with this tag made (engine/Creator.h); called
  // on the environment's thread when it is disposed.
  void (*destroyCreated)(engine::CreatorTag tag) = nullptr;
  // A profiler's span around a collection step: tracing() answers whether one listens;
  // then traceBegin (with the kilobytes in use) and traceEnd enclose the step.
  bool (*tracing)() = nullptr;
  void (*traceBegin)(std::string_view name, int64_t kilobytes) = nullptr;
  void (*traceEnd)() = nullptr;
};

// Replaces the hooks; a null member keeps its default.
void SetHostHooks(const HostHooks& hooks);
const HostHooks& CurrentHostHooks();

// Writes through the log hook (or its default).
void HostLog(HostLogLevel level, std::string_view text) noexcept;

}  // namespace eh::script
