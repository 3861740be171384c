// The platform's UI thread (Android's main thread), where a phone's UI and most of its
// platform calls must run. The frame loop is a different thread.
//
// Thread: Post may be called from any thread; tasks run on the UI thread.
#pragma once

#include <functional>

namespace eh::engine {

class UiThread {
 public:
  virtual ~UiThread() = default;

  // Runs task on the UI thread, in posting order: later when called from another thread,
  // at once when called on the UI thread itself. An exception escaping task is dropped
  // without a log line; the UI thread goes on with the next task.
  virtual void Post(std::function<void()> task) = 0;
};

}  // namespace eh::engine
