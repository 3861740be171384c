/*
 * Runs queued tasks one at a time on a dedicated thread. mu_ guards the queue and both flags; Post
 * wakes Loop, and Loop wakes Drain when nothing is left.
 */
#include "platform/desktop/DesktopUiThread.h"

namespace eh::platform {

DesktopUiThread::DesktopUiThread() : thread_([this] { Loop(); }) {}

DesktopUiThread::~DesktopUiThread() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    tasks_.clear();
  }
  wake_.notify_all();
  // Drain waiters must wake too, as the dropped tasks will never run.
  idle_.notify_all();
  thread_.join();
}

void DesktopUiThread::Post(std::function<void()> task) {
  if (!task) return;
  // A post from the UI thread runs inside the current task, ahead of anything queued.
  if (std::this_thread::get_id() == thread_.get_id()) {
    RunDroppingErrors(task);
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (stop_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void DesktopUiThread::Drain() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return stop_ || (tasks_.empty() && !running_); });
}

void DesktopUiThread::RunDroppingErrors(const std::function<void()>& task) noexcept {
  // The UI thread never sees a task's exception, as on a phone.
  try {
    task();
  } catch (...) {
  }
}

void DesktopUiThread::Loop() {
  std::unique_lock lock(mu_);
  while (true) {
    wake_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
    if (stop_) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    // Set before unlocking, or Drain would take the empty queue for finished work.
    running_ = true;
    lock.unlock();
    RunDroppingErrors(task);
    task = nullptr;  // its captures go on this thread, before the queue looks idle
    lock.lock();
    running_ = false;
    if (tasks_.empty()) idle_.notify_all();
  }
}

}  // namespace eh::platform
