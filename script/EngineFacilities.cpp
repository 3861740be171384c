/*
 * Registers the engine's services as Lua classes in one environment: logging, clock, screen,
 * input, scenes, tweens, routines, application data, preferences and web requests. Most bindings
 * are small lambdas that look up the current engine when a script calls them, so scripts hold no
 * service pointers. Some lambdas capture the environment by reference, which must therefore
 * outlive the functions bound into it. Two pieces keep state in the Lua registry: the host object
 * for the main script's routines, and a weak cache of finished request bodies.
 */
#include "script/EngineFacilities.h"

#include <map>

#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/Tween.h"
#include "engine/Preferences.h"
#include "engine/WebRequest.h"
#include "script/PrintToLog.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaRoutine.h"
#include "script/lua/ScriptComponent.h"
#include "script/lua/ValueTypes.h"

namespace eh::script {
namespace {

using engine::Engine;
using engine::WebRequest;

// Tag types: the classes below have static members only.
struct HostLog {};
struct FrameClock {};
struct Application {};
struct PreferencesStore {};
struct Screen {};
struct InputState {};
struct Scenes {};
struct TweenMaker {};
struct Routines {};
struct EaseNames {};
struct LoopModes {};
struct TouchPhases {};

// The object main scripts start routines on: one per environment, persistent, made on
// first use; it goes once its environment is disposed, and its routines with it.
class RoutineHost : public engine::Component {
  EH_COMPONENT(RoutineHost)
 public:
  explicit RoutineHost(std::weak_ptr<detail::EnvCore> core) : core_(std::move(core)) {}
  // Polls once a frame. A core that has expired and one that is merely marked not alive are
  // treated alike: the whole object is destroyed, which also ends the routines started on it.
  void Update() override {
    auto c = core_.lock();
    if (!c || !c->alive) Owner().GetEngine().Destroy(Owner());
  }

 private:
  // Weak, so that this persistent object does not keep a disposed environment's core in memory.
  std::weak_ptr<detail::EnvCore> core_;
};

// Finds the environment's routine host in the registry, or makes one. The slot can outlive the
// component it refers to, so a host that is no longer alive is replaced and the slot overwritten.
// The Lua stack is left as it was found on both paths.
RoutineHost& HostOf(LuaEnv& env) {
  // Only the address counts, as a registry key that can't clash with string keys. Environments can
  // share it because each Lua state has its own registry.
  static const char kKey = 0;
  lua_State* L = env.State();
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kKey);
  RoutineHost* host = nullptr;
  if (!lua_isnil(L, -1)) host = dynamic_cast<RoutineHost*>(Stack<engine::Component*>::Get(L, -1));
  lua_pop(L, 1);
  if (host && host->IsAlive()) return *host;
  auto& e = Engine::Current();
  auto& obj = e.CreateSceneObject("Routines");
  // Without this a scene load would take the object away together with the main script's running
  // routines.
  e.PersistAcrossSceneLoads(obj);
  host = &obj.AddComponent<RoutineHost>(env.Core());
  Stack<engine::Component*>::Push(L, host);  // kept as a Component: the class scripts know
  // Pops the component pushed above, which balances the stack.
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kKey);
  return *host;
}

// Looked up on each call instead of being cached, so a binding uses the engine that is current
// when the script runs.
engine::Input& In() { return Engine::Current().Service<engine::Input>(); }
engine::Tweens& Tw() { return Engine::Current().Service<engine::Tweens>(); }

// Valid values are 0 to kEaseCount - 1, the numbers that the Lua Ease constants carry. The check
// comes before the cast because a cast would let any integer through as an Ease.
engine::Ease EaseOf(int e) {
  if (e < 0 || e >= engine::kEaseCount) throw std::invalid_argument("not an Ease value: " + std::to_string(e));
  return static_cast<engine::Ease>(e);
}

engine::Preferences& Prefs() { return Engine::Current().Service<engine::Preferences>(); }

// A request's body on its way to a script; pushed by Stack<Body> below.
struct Body {
  // Not owned. A Body is built by the Text and Bytes getters and pushed straight away, while the
  // request it points to is still the getter's argument; don't store one.
  const WebRequest* r;
};

}  // namespace

// The body as a Lua string. Once the request is done the string is made on the first read
// and kept beside the request's userdata (weakly), so reading `Bytes` or `Text` again
// copies nothing. Before that, and while the environment closes, it is made afresh.
template <>
struct Stack<Body> {
  // Leaves exactly one string on the stack, whichever path is taken. Text and Bytes both come
  // through here, so for a finished request reading one and then the other yields the same Lua
  // string, and a large body is copied into Lua once.
  static void Push(lua_State* L, const Body& b) {
    static const char kCacheKey = 0;
    const std::string& body = b.r->Bytes();
    // A running request may still receive data, and a string cached now would hide what arrives
    // later. The other two conditions fall back to a plain copy where the cache can't be used.
    if (!b.r->IsDone() || !LuaEnv::From(L) || !lua_checkstack(L, 4)) {
      lua_pushlstring(L, body.data(), body.size());
      return;
    }
    // The first read in an environment finds nil here, drops it and builds the cache table. Either
    // way the table is then on top of the stack.
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kCacheKey) != LUA_TTABLE) {  // userdata -> body
      lua_pop(L, 1);
      lua_createtable(L, 0, 0);
      lua_createtable(L, 0, 1);
      // Weak keys: an entry goes once scripts have dropped the request's userdata, so the cache
      // does not keep requests or their bodies alive.
      lua_pushliteral(L, "k");
      lua_setfield(L, -2, "__mode");
      lua_setmetatable(L, -2);
      lua_pushvalue(L, -1);
      // Stores the copy and pops it; the original table stays on the stack for the lookup below.
      lua_rawsetp(L, LUA_REGISTRYINDEX, &kCacheKey);
    }
    // The request's own userdata: one per object while scripts hold it.
    Stack<std::shared_ptr<const WebRequest>>::Push(L, b.r->shared_from_this());
    // rawget consumes its key, so a copy is used and the userdata stays available as the key for a
    // later store.
    lua_pushvalue(L, -1);
    if (lua_rawget(L, -3) != LUA_TSTRING) {  // cache, ud, nil
      lua_pop(L, 1);
      lua_pushlstring(L, body.data(), body.size());
      // Duplicates key and value because rawset pops both, while the body has to remain as the
      // result. Index -5 is the cache, below the userdata, the body and the two copies.
      lua_pushvalue(L, -2);
      lua_pushvalue(L, -2);
      lua_rawset(L, -5);  // cache, ud, body
    }
    // Moves the body into the cache's slot; the pop then removes the userdata and only the body is
    // left.
    lua_replace(L, -3);  // body, ud
    lua_pop(L, 1);
  }
};


// Binds everything into one environment. Lambdas that take &env need it for the routine host or
// for the alive check; the others depend only on the current engine.
void BindEngineFacilities(LuaEnv& env) {
  BindPrintToLog(env);
  BindClass<HostLog>(env, "HostLog")
      .StaticMethod("Info", [](const std::string& s) { engine::Log::Info(s); })
      .StaticMethod("Warning", [](const std::string& s) { engine::Log::Warning(s); })
      .StaticMethod("Error", [](const std::string& s) { engine::Log::Error(s); });

  // FixedStep is the one clock value with a setter; the rest are bound with getters only.
  BindClass<FrameClock>(env, "FrameClock")
      .StaticProperty("Time", [] { return Engine::Current().Time(); })
      .StaticProperty("DeltaTime", [] { return Engine::Current().DeltaTime(); })
      .StaticProperty("FrameCount", [] { return Engine::Current().FrameCount(); })
      .StaticProperty("RealTime", [] { return Engine::Current().RealTime(); })
      .StaticProperty(
          "FixedStep", [] { return Engine::Current().FixedStepLength(); },
          [](double s) { Engine::Current().SetFixedStep(s); })
      .StaticProperty("FixedStepCount", [] { return Engine::Current().FixedStepCount(); });

  // Taken from the engine's configuration on each read, so a script sees a changed value without
  // binding again.
  BindClass<Screen>(env, "Screen")
      .StaticProperty("Width", [] { return Engine::Current().Config().screenWidth; })
      .StaticProperty("Height", [] { return Engine::Current().Config().screenHeight; })
      .StaticProperty("Dpi", [] { return static_cast<double>(Engine::Current().Config().screenDpi); });

  // These strings have to match what engine::TouchPhaseName returns, because Touch.Phase hands out
  // that name and scripts compare it with these constants. Renaming a phase means changing both.
  BindClass<TouchPhases>(env, "TouchPhase")
      .Constant("Began", std::string("Began"))
      .Constant("Moved", std::string("Moved"))
      .Constant("Stationary", std::string("Stationary"))
      .Constant("Ended", std::string("Ended"))
      .Constant("Canceled", std::string("Canceled"));
  BindClass<engine::Touch>(env, "Touch")
      .Property("Id", [](const engine::Touch& t) { return t.id; })
      .Property("Position", [](const engine::Touch& t) { return t.position; })
      .Property("Delta", [](const engine::Touch& t) { return t.delta; })
      .Property("Phase", [](const engine::Touch& t) { return std::string(engine::TouchPhaseName(t.phase)); });
  // GetTouch(1) reads engine touch 0. The index is passed on without a range check here.
  BindClass<InputState>(env, "Input")
      .StaticProperty("TouchCount", [] { return In().TouchCount(); })
      // 1 .. TouchCount, as Lua counts.
      .StaticMethod("GetTouch", [](int i) { return In().GetTouch(i - 1); })
      .StaticMethod("KeyHeld", [](const std::string& k) { return In().KeyHeld(k); })
      .StaticMethod("KeyDown", [](const std::string& k) { return In().KeyDown(k); })
      .StaticMethod("KeyUp", [](const std::string& k) { return In().KeyUp(k); });

  BindClass<Scenes>(env, "Scenes")
      .StaticMethod("Load",
                    [](const std::string& name) { Engine::Current().Service<engine::SceneFiles>().Load(name, false); })
      .StaticMethod("LoadAdditive",
                    [](const std::string& name) { Engine::Current().Service<engine::SceneFiles>().Load(name, true); })
      .StaticMethod("Instantiate",
                    [](const std::string& name, engine::Transform* parent) {
                      // Hands the script a shared pointer made from the returned reference, so the
                      // Lua value shares ownership of the new object.
                      return Engine::Current().Service<engine::SceneFiles>().Instantiate(name, parent).shared_from_this();
                    })
      .StaticProperty("Current", [] { return Engine::Current().SceneName(); })
      // A script component class that scene files and AddComponent may name.
      .StaticMethod("RegisterComponent", [](const std::string& name, LuaTable cls) {
        // Checked at registration, so a wrong argument fails in the script that made the mistake
        // and not later, when a scene first asks for the component.
        if (!cls.IsValid()) throw std::invalid_argument("RegisterComponent: a class table expected");
        // Shared by the factory lambda and its copies, so they all refer to one class table, which
        // stays referenced as long as the factory is registered.
        auto held = std::make_shared<LuaTable>(std::move(cls));
        engine::ComponentFactory::RegisterOpen(
            name, [held] { return ScriptComponent::Make(*held); },
            [](engine::Component& c, const std::string& field, const engine::FieldValue& v) {
              // The cast relies on the factory function above, which makes ScriptComponents for
              // this name. The visit then writes the scene file's value into the Lua instance
              // under the field's name, in whichever type the variant holds.
              auto& inst = static_cast<ScriptComponent&>(c).Instance();
              std::visit([&](const auto& x) { inst.Set(field, x); }, v);
            });
      });

  // Binding the same name again adds to the class, and the loop depends on that. Each constant is
  // the enum's own number, so the third ease is 2 and EaseOf(2) turns it back into that ease.
  BindClass<EaseNames>(env, "Ease");
  for (int i = 0; i < engine::kEaseCount; ++i)
    BindClass<EaseNames>(env, "Ease").Constant(engine::EaseName(static_cast<engine::Ease>(i)), i);
  // SetLoops accepts just these two numbers, so a new mode needs a constant here and a case there.
  BindClass<LoopModes>(env, "LoopMode").Constant("Restart", 0).Constant("BackAndForth", 1);

  using engine::Tween;
  // The Set and On methods return the tween they were called on, so a script can chain them, as in
  // t:SetEase(e):SetDelay(1). Pause, Play and Kill return nothing and therefore end a chain.
  BindClass<Tween>(env, "Tween")
      .Method("SetEase", [](const std::shared_ptr<Tween>& t, int e) { t->SetEase(EaseOf(e)); return t; })
      .Method("SetDelay", [](const std::shared_ptr<Tween>& t, double s) { t->SetDelay(s); return t; })
      .Method("SetLoops",
              [](const std::shared_ptr<Tween>& t, int n, std::optional<int> mode) {
                // Throws before the tween is touched, so a bad mode leaves the loop settings as
                // they were. A missing mode passes the check and counts as 0, Restart.
                if (mode && *mode != 0 && *mode != 1) throw std::invalid_argument("not a LoopMode value");
                t->SetLoops(n, mode.value_or(0) == 1 ? engine::LoopMode::BackAndForth : engine::LoopMode::Restart);
                return t;
              })
      .Method("OnComplete",
              [](const std::shared_ptr<Tween>& t, std::function<void()> fn) { t->OnComplete(std::move(fn)); return t; })
      .Method("OnUpdate",
              [](const std::shared_ptr<Tween>& t, std::function<void()> fn) { t->OnUpdate(std::move(fn)); return t; })
      .Method("SetTarget", [](const std::shared_ptr<Tween>& t, const std::shared_ptr<engine::SceneObject>& o) {
        t->SetTarget(o);
        return t;
      })
      .Method("Pause", [](Tween& t) { t.Pause(); })
      .Method("Play", [](Tween& t) { t.Play(); })
      .Method("Kill", [](Tween& t, bool complete) { t.Kill(complete); })
      .Property("IsActive", &Tween::IsActive)
      .Property("IsPlaying", &Tween::IsPlaying)
      .Property("Elapsed", &Tween::Elapsed)
      .Property("Duration", &Tween::Duration)
      .Property("FullDuration", &Tween::FullDuration);
  using engine::Sequence;
  // With Tween as base, a sequence also has the tween methods and can itself be appended to
  // another sequence. Its own building methods return the sequence, so chained calls keep adding
  // to the same one.
  BindClass<Sequence>(env, "Sequence")
      .Base<Tween>()
      .Method("Append", [](const std::shared_ptr<Sequence>& s, const std::shared_ptr<Tween>& t) { s->Append(t); return s; })
      .Method("Join", [](const std::shared_ptr<Sequence>& s, const std::shared_ptr<Tween>& t) { s->Join(t); return s; })
      .Method("Insert", [](const std::shared_ptr<Sequence>& s, double at, const std::shared_ptr<Tween>& t) {
        s->Insert(at, t);
        return s;
      })
      .Method("AppendInterval", [](const std::shared_ptr<Sequence>& s, double sec) { s->AppendInterval(sec); return s; })
      .Method("AppendCallback", [](const std::shared_ptr<Sequence>& s, std::function<void()> fn) {
        s->AppendCallback(std::move(fn));
        return s;
      })
      .Method("InsertCallback", [](const std::shared_ptr<Sequence>& s, double at, std::function<void()> fn) {
        s->InsertCallback(at, std::move(fn));
        return s;
      });
  using engine::Vector2;
  using engine::Vector3;
  using engine::Vector4;
  // Converts the pointer types of the different makers to shared_ptr<Tween>, so that scripts get
  // them all as the one bound class. NewSequence is returned without it, because its result needs
  // the Sequence methods.
  auto asTween = [](auto p) { return std::shared_ptr<Tween>(std::move(p)); };
  BindClass<TweenMaker>(env, "Tweens")
      .StaticMethod("Number", [asTween](double from, double to, double duration, std::function<void(double)> fn) {
        // The inner lambda adapts the callback's signature and keeps its own copy of fn, since the
        // tween calls it long after this function has returned. The Vector and Colour makers do
        // the same.
        return asTween(Tw().Number(from, to, duration, [fn](const double& v) { fn(v); }));
      })
      .StaticOverloads(
          "Vector",
          [asTween](Vector2 from, Vector2 to, double d, std::function<void(Vector2)> fn) {
            // The three Vector overloads differ only in the vector type, so the arguments a script
            // passes decide which one runs.
            return asTween(Tw().Vector(from, to, d, [fn](const Vector2& v) { fn(v); }));
          },
          [asTween](Vector3 from, Vector3 to, double d, std::function<void(Vector3)> fn) {
            return asTween(Tw().Vector(from, to, d, [fn](const Vector3& v) { fn(v); }));
          },
          [asTween](Vector4 from, Vector4 to, double d, std::function<void(Vector4)> fn) {
            return asTween(Tw().Vector(from, to, d, [fn](const Vector4& v) { fn(v); }));
          })
      .StaticMethod("Colour", [asTween](engine::Color from, engine::Color to, double d,
                                        std::function<void(engine::Color)> fn) {
        return asTween(Tw().Colour(from, to, d, [fn](const engine::Color& v) { fn(v); }));
      })
      .StaticMethod("Position", [asTween](engine::Transform& t, Vector3 to, double d, bool world) {
        return asTween(Tw().Position(t, to, d, world));
      })
      .StaticMethod("Rotation", [asTween](engine::Transform& t, Vector3 eulerDegrees, double d, bool world) {
        // The script's Euler angles in degrees are converted once, when the tween is made; the
        // tween itself works with the engine's rotation value.
        return asTween(Tw().Rotation(t, engine::math::Euler(eulerDegrees), d, world));
      })
      .StaticMethod("Scale", [asTween](engine::Transform& t, Vector3 to, double d) {
        return asTween(Tw().Scale(t, to, d));
      })
      .StaticMethod("Sequence", [] { return Tw().NewSequence(); })
      .StaticMethod("KillAll", [](bool complete) { return Tw().KillAll(complete); })
      .StaticProperty("ActiveCount", [] { return static_cast<int64_t>(Tw().ActiveCount()); });

  // The main script has no component of its own: its routines run on a host object.
  BindClass<Routines>(env, "Routines")
      .StaticMethod("Start", [&env](std::shared_ptr<engine::RoutineSteps> steps) {
        // Rejected before HostOf is called, so a failed Start does not create the host object.
        if (!steps) throw std::invalid_argument("Routines.Start needs a function or steps table");
        HostOf(env).StartRoutine(engine::RunSteps(std::move(steps)));
      })
      .StaticMethod("StopAll", [&env] { HostOf(env).StopAllRoutines(); });

  BindClass<Application>(env, "Application")
      .StaticMethod("Quit", [] { Engine::Current().Quit(); })
      .StaticProperty("Platform", [] { return Engine::Current().Config().platform; })
      .StaticProperty("IsEditor", [] { return Engine::Current().Config().isEditor; })
      .StaticProperty("PersistentDataDir",
                      [] { return Engine::Current().Config().persistentDataDir.string(); })
      .StaticProperty("PackagedAssetsDir",
                      [] { return Engine::Current().Config().packagedAssetsDir.string(); })
      .StaticProperty("AppDataDir", [] { return Engine::Current().Config().appDataDir.string(); })
      .StaticProperty(
          "TargetFrameRate", [] { return Engine::Current().TargetFrameRate(); },
          [](int fps) { Engine::Current().SetTargetFrameRate(fps); });

  BindClass<PreferencesStore>(env, "PreferencesStore")
      .StaticMethod("GetString",
                    [](const std::string& key, std::optional<std::string> fallback) {
                      // The stored value wins, then the fallback, then "". GetString("name") for a
                      // missing key without a fallback gives "", the same as a stored empty
                      // string; HasKey tells the two apart.
                      return Prefs().GetString(key).value_or(fallback.value_or(""));
                    })
      .StaticMethod("SetString", [](const std::string& key,
                                    const std::string& value) { Prefs().SetString(key, value); })
      .StaticMethod("HasKey", [](const std::string& key) { return Prefs().HasKey(key); })
      .StaticMethod("DeleteKey", [](const std::string& key) { Prefs().DeleteKey(key); })
      .StaticMethod("DeleteAll", [] { Prefs().DeleteAll(); });

  // Requests started while the environment closes (a __gc finaliser run by the disposal)
  // still go out, owned by the engine until they end, but scripts get nil: a host object
  // made then would never be finalised, and no callback of theirs can run any more.
  auto handOver = [&env](std::shared_ptr<WebRequest> r) { return env.IsAlive() ? r : nullptr; };
  // The three makers pass their result through handOver, so a script's finaliser must be ready for
  // nil. Text and Bytes return a Body, which sends both to the cached push above.
  BindClass<WebRequest>(env, "WebRequest")
      .Base<engine::AsyncWork>()
      .StaticMethod("Get",
                    [handOver](const std::string& url) { return handOver(WebRequest::Get(url)); })
      .StaticMethod(
          "PostForm",
          [handOver](const std::string& url, const std::map<std::string, std::string>& form) {
            // The map is sorted by key and holds one value for each, so the fields are listed in
            // key order whatever order the script wrote them in: {b="1", a="2"} becomes a=2, b=1.
            // A field can't be sent twice this way.
            std::vector<std::pair<std::string, std::string>> fields(form.begin(), form.end());
            return handOver(WebRequest::PostForm(url, fields));
          })
      .StaticMethod("Download",
                    [handOver](const std::string& url, const std::string& path) {
                      return handOver(WebRequest::Download(url, path));
                    })
      .Property("IsDone", [](const WebRequest& r) { return r.IsDone(); })
      .Property("Progress", [](const WebRequest& r) { return r.Progress(); })
      .Property("Url", [](const WebRequest& r) { return r.Url(); })
      .Property("DownloadPath", [](const WebRequest& r) { return r.DownloadPath(); })
      .Property("ResponseCode",
                [](const WebRequest& r) { return static_cast<int64_t>(r.ResponseCode()); })
      .Property("Error", [](const WebRequest& r) { return r.Error(); })
      .Property("BytesReceived", [](const WebRequest& r) { return r.BytesReceived(); })
      .Property("Text", [](const WebRequest& r) { return Body{&r}; })
      .Property("Bytes", [](const WebRequest& r) { return Body{&r}; })
      .Property(
          "MaxBytes", [](const WebRequest& r) { return r.MaxBytes(); },
          [](WebRequest& r, int64_t n) { r.SetMaxBytes(n); })
      .Property(
          "Timeout", [](const WebRequest& r) { return r.Timeout(); },
          [](WebRequest& r, double s) { r.SetTimeout(s); })
      .Method("OnComplete",
              [&env](WebRequest& r, std::function<void(std::shared_ptr<WebRequest>)> fn) {
                if (!env.IsAlive()) return;  // from a finaliser at disposal: it could never run
                // The closure holds only the script's function and receives the request as an
                // argument. Capturing a shared pointer to the request here would make the request
                // own itself through its own callback.
                r.OnComplete([fn = std::move(fn)](WebRequest& done) {
                  // An empty function is skipped, since calling an empty std::function throws. The
                  // script gets a shared pointer, so it may keep the request after the callback
                  // returns.
                  if (fn) fn(done.shared_from_this());
                });
              })
      .Method("Abort", [](WebRequest& r) { r.Abort(); });
}

}  // namespace eh::script
