// Script functions and values handed to work that runs on the frame loop later: for glue
// whose subsystem calls back from other threads, or queues script actions for later
// frames. The queue lives above this layer, so the glue passes in how to reach it.
//
//   const script::FrameLoopQueue queue{&PostToFrameLoop, &OnFrameLoop};  // the subsystem's
//   service.SetOnToken(script::ToFrameLoop(queue, std::move(onToken), false));
//
//   const script::EnvWatch watch(env);
//   Loom::QueueOnMainThread(script::UnlessGone(watch, std::move(action), std::move(param)));
//
// Thread: ToFrameLoop's function (and its copies) on any thread; the rest on the frame loop.
#pragma once

#include <functional>
#include <memory>
#include <tuple>
#include <utility>

#include "script/lua/LuaEnv.h"

namespace eh::script {

// How glue reaches the frame loop.
struct FrameLoopQueue {
  // Queues work for a later frame, from any thread; may throw (nothing is queued then).
  std::function<void(std::function<void()>)> post;
  // Whether the calling thread is the frame loop.
  bool (*onFrameLoop)() = nullptr;
};

// A script function made safe to call from any thread: off the frame loop the call is
// queued for it; the function's reference is let go on the frame loop as well.
// dropErrors: its errors vanish (a UI-thread runner's promise); else the queue logs them.
template <class... A>
std::function<void(A...)> ToFrameLoop(const FrameLoopQueue& queue, std::function<void(A...)> fn,
                                      bool dropErrors) {
  if (!fn) return {};
  struct Held {
    std::function<void(A...)> fn;
  };
  std::shared_ptr<Held> held(new Held{std::move(fn)}, [queue](Held* h) {
    if (queue.onFrameLoop()) {
      delete h;
      return;
    }
    try {
      queue.post([h] { delete h; });
    } catch (...) {
      // No frame loop to hand it to: keeping it beats touching the environment here.
    }
  });
  return [queue, held, dropErrors](A... args) {
    auto run = [held, dropErrors, args...] {
      if (!dropErrors) return held->fn(args...);
      try {
        held->fn(args...);
      } catch (...) {
      }
    };
    if (queue.onFrameLoop())
      run();
    else
      queue.post(std::move(run));
  };
}

// An environment watched without being kept: work that belongs to it runs nothing once
// it was disposed.
class EnvWatch {
 public:
  explicit EnvWatch(const LuaEnv& env) : core_(env.Core()) {}
  bool Gone() const {
    const auto c = core_.lock();
    return !c || !c->alive;
  }

 private:
  std::weak_ptr<detail::EnvCore> core_;
};

// Work for the frame loop that calls fn with the values, unless the watched environment
// is gone by then. The values (script references among them) are held until the work
// runs or is dropped; queue it only from the frame loop, where both happen.
template <class F, class... V>
std::function<void()> UnlessGone(EnvWatch watch, F fn, V... values) {
  if constexpr (sizeof...(V) == 0) {
    return [watch = std::move(watch), fn = std::move(fn)] {
      if (!watch.Gone()) fn();
    };
  }
  auto held = std::make_shared<std::tuple<V...>>(std::move(values)...);
  return [watch = std::move(watch), fn = std::move(fn), held] {
    if (!watch.Gone()) std::apply(fn, *held);
  };
}

}  // namespace eh::script
