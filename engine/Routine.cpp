#include "engine/Routine.h"

#include "engine/Engine.h"
#include "engine/RoutineTask.h"

namespace eh::engine {

std::coroutine_handle<> Routine::promise_type::FinalAwaiter::await_suspend(
    std::coroutine_handle<promise_type> h) noexcept {
  auto& p = h.promise();
  if (p.continuation) return p.continuation;  // the parent resumes and sees any error
  if (p.task) p.task->finished = true;
  return std::noop_coroutine();
}

void WaitAwaiter::await_suspend(Routine::Handle h) noexcept {
  RoutineTask* task = h.promise().task;
  if (!task) return;  // a routine resumed by hand, outside any engine: nothing to park
  task->current = h;
  task->engine->Park(task, std::move(spec));
}

Routine RunSteps(std::shared_ptr<RoutineSteps> steps) {
  while (steps->MoveNext()) {
    co_await steps->Current();
  }
}

}  // namespace eh::engine
