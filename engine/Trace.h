// Trace points of the frame loop, for a profiler.
//
// The engine and the subsystems mark what the frame loop spends its time on: each frame,
// each hook and routine resume (with the component's type name and its object's name),
// the frame services, socket batches, garbage-collection steps; and operations that span
// frames (web requests) from start to end. Nothing listens unless a Tracer is made
// active: then each mark costs one test of a pointer.
//
//   {
//     TraceScope scope({"socket", "socket batch", {}, {}, messages, bytes});
//     ... the work ...
//   }  // the span ends here, also when the work throws
//
// Spans are strictly nested: TraceScope is the only way to make one, so each Begin has
// its End on the same thread even when an exception leaves the scope.
//
// Thread: frame loop only, every member and the active tracer (set it before the frame
// loop runs and take it away after the engine is gone).
#pragma once

#include <cstdint>
#include <string_view>

namespace eh::engine {

class Component;

// One stretch of frame-loop work. The views only need to live during the call.
struct TraceSpan {
  const char* category;     // "frame", "hook", "routine", "service", "socket", "gc"
  std::string_view name;    // "Update", "frame", "socket batch"...
  std::string_view script;  // the component's type name (a script component's class)
  std::string_view object;  // the name of the component's scene object
  int64_t count = -1;       // how many: the frame number, a batch's messages; -1 none
  int64_t bytes = -1;       // bytes handled, or memory in kilobytes for "gc"; -1 none
};

class Tracer {
 public:
  virtual ~Tracer() = default;
  virtual void Begin(const TraceSpan& span) = 0;
  virtual void End() = 0;
  // An operation that outlives the frame it began in; id is unique among those running.
  virtual void AsyncBegin(uint64_t id, const char* category, std::string_view name) = 0;
  // outcome: empty on success, else the error's text.
  virtual void AsyncEnd(uint64_t id, const char* category, std::string_view name,
                        std::string_view outcome) = 0;
};

namespace detail {
inline Tracer* g_activeTracer = nullptr;
}

// The tracer receiving the marks; null when nobody profiles.
inline Tracer* ActiveTracer() {
  return detail::g_activeTracer;
}
// Replaces the active tracer (null: none). Spans already open end on the tracer that
// saw them begin.
inline void SetActiveTracer(Tracer* t) {
  detail::g_activeTracer = t;
}

// A span from construction to destruction, when a tracer is active.
class TraceScope {
 public:
  explicit TraceScope(const TraceSpan& span) : tracer_(detail::g_activeTracer) {
    if (tracer_) [[unlikely]]
      tracer_->Begin(span);
  }
  // A hook or routine resume of component c ("Update", "routine"...); its names are read
  // only when a tracer listens.
  TraceScope(const char* category, std::string_view name, const Component& c)
      : tracer_(detail::g_activeTracer) {
    if (tracer_) [[unlikely]]
      BeginFor(category, name, c);
  }
  ~TraceScope() {
    if (tracer_) [[unlikely]]
      tracer_->End();
  }
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  void BeginFor(const char* category, std::string_view name, const Component& c);
  Tracer* tracer_;
};

}  // namespace eh::engine
