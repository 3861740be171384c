// Binds Routines: the main script's routines, run on a host object of their own.
// Thread: frame loop only.
#include "engine/lua/EngineBinders.h"

#include "engine/Engine.h"
#include "engine/Object.h"
#include "engine/Routine.h"
#include "engine/lua/LuaRoutine.h"
#include "script/lua/Bind.h"

namespace eh::script {

namespace {

using engine::Engine;

// A tag type: the class has static members only.
struct Routines {};

// The object main scripts start routines on: one per environment, persistent, made on
// first use; it goes once its environment is disposed, and its routines with it.
class RoutineHost : public engine::Component {
  EH_COMPONENT(RoutineHost)
 public:
  explicit RoutineHost(std::weak_ptr<detail::EnvCore> core) : core_(std::move(core)) {}
  void Update() override {
    auto c = core_.lock();
    if (!c || !c->alive) Owner().GetEngine().Destroy(Owner());
  }

 private:
  std::weak_ptr<detail::EnvCore> core_;
};

RoutineHost& HostOf(LuaEnv& env) {
  static const char kKey = 0;
  lua_State* L = env.State();
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kKey);
  RoutineHost* host = nullptr;
  if (!lua_isnil(L, -1)) host = dynamic_cast<RoutineHost*>(Stack<engine::Component*>::Get(L, -1));
  lua_pop(L, 1);
  if (host && host->IsAlive()) return *host;
  auto& e = Engine::Current();
  auto& obj = e.CreateSceneObject("Routines");
  e.PersistAcrossSceneLoads(obj);
  host = &obj.AddComponent<RoutineHost>(env.Core());
  Stack<engine::Component*>::Push(L, host);  // kept as a Component: the class scripts know
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kKey);
  return *host;
}

}  // namespace

void BindRoutines(LuaEnv& env) {
  // The main script has no component of its own: its routines run on a host object.
  BindClass<Routines>(env, "Routines")
      .StaticMethod(
          "Start",
          [&env](std::shared_ptr<engine::RoutineSteps> steps) {
            if (!steps)
              throw std::invalid_argument("Routines.Start needs a function or steps table");
            HostOf(env).StartRoutine(engine::RunSteps(std::move(steps)));
          },
          Params("routine"),
          "Runs a function (as a coroutine) or steps table as a routine of this environment's "
          "host object \"Routines\" (persistent; it goes with the environment).")
      .StaticMethod(
          "StopAll", [&env] { HostOf(env).StopAllRoutines(); },
          "Stops every routine started with Start.");
}

}  // namespace eh::script
