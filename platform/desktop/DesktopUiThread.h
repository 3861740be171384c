// The desktop's UI thread: one thread of its own running posted tasks in order, so code
// that a phone runs on its UI thread runs off the frame loop here too.
//
// Thread: Post and Drain from any thread (Drain not from the UI thread itself).
// Destruction on the thread that made it: the task running then finishes, tasks still
// queued are dropped (the run is over), and the thread is joined.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/platform/UiThread.h"

namespace eh::platform {

class DesktopUiThread : public engine::UiThread {
 public:
  DesktopUiThread();
  ~DesktopUiThread() override;
  DesktopUiThread(const DesktopUiThread&) = delete;
  DesktopUiThread& operator=(const DesktopUiThread&) = delete;

  void Post(std::function<void()> task) override;
  // Returns once every task posted before the call has run.
  void Drain();
  std::thread::id ThreadId() const { return thread_.get_id(); }

 private:
  void Loop();
  static void RunDroppingErrors(const std::function<void()>& task) noexcept;

  std::mutex mu_;
  std::condition_variable wake_;  // a task was posted, or stop
  std::condition_variable idle_;  // the queue ran empty
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;  // a task is between pop and done
  bool stop_ = false;
  std::thread thread_;  // last: starts once the state above exists
};

}  // namespace eh::platform
