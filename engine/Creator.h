// Who made a scene object, component or routine: the script environment whose code was
// running when it was created (its tag), or the host (0). An environment being disposed
// destroys everything carrying its tag (Engine::DestroyCreatedBy), so nothing it made
// outlives it and calls into it afterwards.
//
// The script binding opens a CreatorScope around every call into an environment; host code
// that makes objects of its own while a script is on the stack (the start-up chain called
// from a script) opens one with 0.
//
// Thread: frame loop only (the current tag is per thread).
#pragma once

#include <cstdint>

namespace eh::engine {

using CreatorTag = uint64_t;

namespace detail {
inline thread_local CreatorTag tlCreator = 0;
}

inline CreatorTag CurrentCreator() noexcept {
  return detail::tlCreator;
}

class CreatorScope {
 public:
  explicit CreatorScope(CreatorTag tag) noexcept : outer_(detail::tlCreator) {
    detail::tlCreator = tag;
  }
  ~CreatorScope() { detail::tlCreator = outer_; }
  CreatorScope(const CreatorScope&) = delete;
  CreatorScope& operator=(const CreatorScope&) = delete;

 private:
  CreatorTag outer_;
};

}  // namespace eh::engine
