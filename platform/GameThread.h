// The way platform code hands work to the frame loop: the main-thread work queue, which
// lives above this layer and is plugged in by the composition root at start-up.
//
// Thread: SetGameThreadQueue once at start-up, before other threads run; PostToGameThread
// from any thread.
#pragma once

#include <functional>

namespace eh::platform {

using GameThreadQueue = std::function<void(std::function<void()> work)>;

void SetGameThreadQueue(GameThreadQueue queue);
// Queues work for a later frame (never runs it inside this call). Throws std::logic_error
// when no queue was plugged in, or whatever the queue throws (nothing is queued then).
void PostToGameThread(std::function<void()> work);

}  // namespace eh::platform
