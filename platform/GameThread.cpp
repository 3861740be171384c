/*
 * Posts work through a shared pointer taken under the mutex, so a queue replaced during a post
 * lives until that post returns.
 */
#include "platform/GameThread.h"

#include <memory>
#include <mutex>
#include <stdexcept>

namespace eh::platform {
namespace {
std::mutex g_mu;
std::shared_ptr<const GameThreadQueue> g_queue;
}  // namespace

void SetGameThreadQueue(GameThreadQueue queue) {
  std::lock_guard lock(g_mu);
  // An empty function is stored as null, so PostToGameThread throws its logic_error instead of
  // std::bad_function_call.
  g_queue = queue ? std::make_shared<const GameThreadQueue>(std::move(queue)) : nullptr;
}

void PostToGameThread(std::function<void()> work) {
  std::shared_ptr<const GameThreadQueue> q;
  {
    std::lock_guard lock(g_mu);
    q = g_queue;
  }
  if (!q) throw std::logic_error("no main-thread work queue is plugged into the platform layer");
  (*q)(std::move(work));  // outside the lock: the queue takes its own
}

}  // namespace eh::platform
