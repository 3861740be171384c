// Loom's glue: the main-thread work queue for scripts. Scripts queue only from the frame
// loop, where the item also runs and lets go of its parameter, so the reference never
// crosses threads. The item is the environment's: one due after the environment was
// disposed runs nothing.
#include <cmath>
#include <functional>

#include "net/Loom.h"
#include "net/lua/NetBinders.h"
#include "script/lua/Bind.h"
#include "script/lua/FrameLoopWork.h"
#include "script/lua/LuaEnv.h"
#include "script/lua/LuaRef.h"

namespace eh::net {

void AddLoomBinding() {
  script::AddLazyClass<Loom, engine::Component>("Loom", [](auto& c) {
    // (action), and the two forms of the work queue: (action, param) and
    // (action, param, time); the action receives param. The parameter is any script
    // value, held until the item has run.
    using ParamAction = std::function<void(const script::LuaRef&)>;
    c.StaticOverloads(
         "QueueOnMainThread",
         "Queues the function to run on the frame loop, given the parameter, after the seconds "
         "given.",
         [watch = script::EnvWatch(c.Env())](std::function<void()> action) {
           Loom::QueueOnMainThread(script::UnlessGone(watch, std::move(action)));
         },
         [watch = script::EnvWatch(c.Env())](ParamAction action, script::LuaRef param) {
           Loom::QueueOnMainThread(script::UnlessGone(watch, std::move(action), std::move(param)),
                                   0.0);
         },
         [watch = script::EnvWatch(c.Env())](ParamAction action, script::LuaRef param,
                                             double time) {
           if (std::isnan(time)) throw script::ConversionError(3, "NaN is not a number of seconds");
           Loom::QueueOnMainThread(script::UnlessGone(watch, std::move(action), std::move(param)),
                                   time);
         })
        .StaticProperty(
            "maxThreads", [] { return Loom::maxThreads.load(); },
            "How many worker threads the queue may use.");
  });
}

}  // namespace eh::net
