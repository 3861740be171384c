/*
 * Connects the script layer's host hooks to the engine: log text, exit requests, destruction of
 * created objects and trace spans. The hooks hold no state and look up the engine or tracer on
 * every call. Exit and destruction go through FrameLoopEngine, which yields null off the frame
 * loop.
 */
#include "engine/lua/EngineHooks.h"

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Trace.h"
#include "script/lua/HostHooks.h"

namespace eh::script {

namespace {

using engine::Engine;

// An exception leaving a noexcept function would end the process, so a failed log call is dropped.
void ToHostLog(HostLogLevel level, std::string_view text) noexcept {
  try {
    switch (level) {
      case HostLogLevel::Info:
        engine::Log::Info(text);
        break;
      case HostLogLevel::Warning:
        engine::Log::Warning(text);
        break;
      case HostLogLevel::Error:
        engine::Log::Error(text);
        break;
    }
  } catch (...) {
  }
}

// Only the engine's own thread may end its run or touch its objects; an environment made
// elsewhere cannot have made any.
Engine* FrameLoopEngine() {
  return Engine::OnFrameLoop() ? Engine::CurrentOrNull() : nullptr;
}

}  // namespace

// requestExit uses the engine without a null test: call it only after exitsThroughHost has
// answered true on the same thread.
void InstallEngineHooks() {
  SetHostHooks({
      .log = &ToHostLog,
      .exitsThroughHost = [] { return FrameLoopEngine() != nullptr; },
      .requestExit = [](int status) { FrameLoopEngine()->RequestExit(status); },
      .destroyCreated =
          [](engine::CreatorTag tag) {
            if (Engine* engine = FrameLoopEngine()) engine->DestroyCreatedBy(tag);
          },
      .tracing = [] { return engine::ActiveTracer() != nullptr; },
      .traceBegin =
          [](std::string_view name, int64_t kilobytes) {
            if (engine::Tracer* t = engine::ActiveTracer())
              t->Begin({"gc", name, {}, {}, -1, kilobytes});
          },
      .traceEnd =
          [] {
            if (engine::Tracer* t = engine::ActiveTracer()) t->End();
          },
  });
}

}  // namespace eh::script
