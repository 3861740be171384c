// Frame-stepped routines: C++20 coroutines started on a component, resumed by the
// frame loop, ended with their component.
//
//   Routine Blink(Light& l) {
//     for (;;) { l.on = !l.on; co_await WaitSeconds{0.5}; }
//   }
//   component.StartRoutine(Blink(light));
//
// Waits: NextFrame, EndOfFrame, FixedStep, WaitSeconds, WaitUntil, WaitWhile, an
// AsyncWork (co_await UntilDone(op)), or another Routine (co_await Child()), which
// runs at once until its first wait and resumes its parent when it ends. An exception
// escaping a child is rethrown in the parent at its co_await; one escaping the outermost
// routine is written to the host log at error level and ends the routine. So does one
// thrown by a WaitUntil or WaitWhile predicate, which the frame loop calls.
//
// Thread: frame loop only.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <variant>

namespace eh::engine {

class RoutineTask;

// Something that completes over several frames (a web request, an archive load).
class AsyncWork {
 public:
  virtual ~AsyncWork() = default;
  virtual bool IsDone() const = 0;
  virtual float Progress() const { return IsDone() ? 1.f : 0.f; }
};

struct NextFrame {};
struct EndOfFrame {};
struct FixedStep {};
struct WaitSeconds {
  double seconds;
};
struct WaitUntil {
  std::function<bool()> predicate;
};
struct WaitWhile {
  std::function<bool()> predicate;
};
struct WaitAsync {
  std::shared_ptr<AsyncWork> op;
};

class Routine;

// What a suspended routine waits for. Also what a script-side step object yields.
using WaitSpec =
    std::variant<NextFrame, EndOfFrame, FixedStep, WaitSeconds, WaitUntil, WaitWhile, WaitAsync>;

class Routine {
 public:
  struct promise_type {
    RoutineTask* task = nullptr;           // shared by every level of a nesting
    std::coroutine_handle<> continuation;  // parent awaiting this routine, if any
    std::exception_ptr error;

    Routine get_return_object() {
      return Routine(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept;
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle h) : h_(h) {}
  Routine(Routine&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() { Reset(); }

  bool Valid() const { return static_cast<bool>(h_); }
  bool Done() const { return !h_ || h_.done(); }
  Handle GetHandle() const { return h_; }

  // Awaiting a routine runs it as a child to its end.
  struct ChildAwaiter {
    Handle child;
    bool await_ready() noexcept { return !child || child.done(); }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
      child.promise().task = parent.promise().task;
      child.promise().continuation = parent;
      return child;
    }
    void await_resume() {
      if (child && child.promise().error) std::rethrow_exception(child.promise().error);
    }
  };
  ChildAwaiter operator co_await() & noexcept { return {h_}; }
  ChildAwaiter operator co_await() && noexcept { return {h_}; }

 private:
  void Reset() {
    if (h_) h_.destroy();
    h_ = {};
  }
  Handle h_;
};

// The awaiter behind every wait: parks the innermost routine on its task.
struct WaitAwaiter {
  WaitSpec spec;
  bool await_ready() noexcept { return false; }
  void await_suspend(Routine::Handle h) noexcept;
  void await_resume() noexcept {}
};

inline WaitAwaiter operator co_await(NextFrame w) {
  return {w};
}
inline WaitAwaiter operator co_await(EndOfFrame w) {
  return {w};
}
inline WaitAwaiter operator co_await(FixedStep w) {
  return {w};
}
inline WaitAwaiter operator co_await(WaitSeconds w) {
  return {w};
}
inline WaitAwaiter operator co_await(WaitUntil w) {
  return {std::move(w)};
}
inline WaitAwaiter operator co_await(WaitWhile w) {
  return {std::move(w)};
}
inline WaitAwaiter operator co_await(WaitAsync w) {
  return {std::move(w)};
}
inline WaitAwaiter operator co_await(WaitSpec w) {
  return {std::move(w)};
}

inline WaitAsync UntilDone(std::shared_ptr<AsyncWork> op) {
  return {std::move(op)};
}

// The routine iteration interface: lets a stepwise object (a script table) run as a
// routine. MoveNext advances one step and answers whether there is a step to wait on;
// Current is that step's wait.
class RoutineSteps {
 public:
  virtual ~RoutineSteps() = default;
  virtual bool MoveNext() = 0;
  virtual WaitSpec Current() = 0;
  virtual void Reset() = 0;
};

// Runs a stepwise object to its end as a routine.
Routine RunSteps(std::shared_ptr<RoutineSteps> steps);

// A routine made but not yet started, for an operation whose caller chooses the component
// that runs it. Starting it moves the routine out, so it starts at most once.
struct PendingRoutine {
  Routine routine;
};

}  // namespace eh::engine
