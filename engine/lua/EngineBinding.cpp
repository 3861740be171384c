// The engine as scripts see it, all in one place: scene objects, components and
// transforms, the waits of routines, and the facilities (host log, frame clock,
// application, preferences store, web requests, print to the log, screen, input, scene
// files, tweens, the main script's routines). The value types are in ValueTypes.cpp.
#include "engine/lua/EngineBinding.h"

#include <cmath>
#include <map>

#include "engine/ComponentFactory.h"
#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Object.h"
#include "engine/Preferences.h"
#include "engine/Scene.h"
#include "engine/Tween.h"
#include "engine/WebRequest.h"
#include "engine/lua/EngineHooks.h"
#include "engine/lua/LuaRoutine.h"
#include "engine/lua/PrintToLog.h"
#include "engine/lua/ScriptComponent.h"
#include "engine/lua/ValueTypes.h"
#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"

namespace eh::script {

namespace {

using engine::Engine;
using engine::WebRequest;

// Tag types: the classes below have static members only.
struct HostLog {};
struct FrameClock {};
struct Application {};
struct PreferencesStore {};

engine::Preferences& Prefs() {
  return Engine::Current().Service<engine::Preferences>();
}

using engine::Component;
using engine::SceneObject;
using engine::Transform;

// What names a component type in AddComponent / GetComponent: a type name, a bound host
// class table (its script name; the part after the last dot also counts), or a script
// component class (a plain table).
struct TypeArg {
  std::string name;      // empty for a script class
  LuaRef scriptClass;    // the plain table
  std::string fallback;  // the leaf of a dotted host class name
};

TypeArg ReadTypeArg(const LuaRef& what, const char* op) {
  lua_State* L = what.State();
  TypeArg t;
  if (!L) throw std::invalid_argument(std::string(op) + ": a type name or class expected");
  what.Push(L);
  const int type = lua_type(L, -1);
  if (type == LUA_TSTRING) {
    t.name = lua_tostring(L, -1);
  } else if (type == LUA_TTABLE) {
    if (luaL_getmetafield(L, -1, "__name") == LUA_TSTRING) {  // a bound host class
      t.name = lua_tostring(L, -1);
      lua_pop(L, 1);
      if (auto dot = t.name.rfind('.'); dot != std::string::npos)
        t.fallback = t.name.substr(dot + 1);
    } else {
      t.scriptClass = LuaRef::FromStack(L, -1);
    }
  }
  lua_pop(L, 1);
  if (t.name.empty() && !t.scriptClass)
    throw std::invalid_argument(std::string(op) + ": a type name or class expected");
  return t;
}

bool Matches(const Component& c, const TypeArg& t, lua_State* L) {
  if (!c.IsAlive()) return false;
  if (!t.name.empty())
    return c.TypeName() == t.name || (!t.fallback.empty() && c.TypeName() == t.fallback);
  auto* sc = dynamic_cast<const ScriptComponent*>(&c);
  if (!sc) return false;
  t.scriptClass.Push(L);
  bool same = sc->IsOfClass(L, -1);
  lua_pop(L, 1);
  return same;
}

// Script components reach scripts as their instance table; host ones as themselves.
LuaRef ComponentValue(lua_State* L, Component* c) {
  if (!c) return {};
  if (auto* sc = dynamic_cast<ScriptComponent*>(c)) {
    sc->Instance().Push(L);
  } else {
    Stack<Component*>::Push(L, c);
  }
  LuaRef r = LuaRef::FromStack(L, -1);
  lua_pop(L, 1);
  return r;
}

LuaRef AddComponentBy(SceneObject& o, const LuaRef& what) {
  TypeArg t = ReadTypeArg(what, "AddComponent");
  lua_State* L = what.State();
  Component* c = nullptr;
  if (t.scriptClass) {
    t.scriptClass.Push(L);
    LuaTable cls = LuaTable::FromStack(L, -1);
    lua_pop(L, 1);
    auto made = ScriptComponent::Make(cls);
    c = &o.AddComponent(std::move(made.component), made.hooks);
  } else {
    std::string name = t.name;
    if (!engine::ComponentFactory::Find(name) && !t.fallback.empty()) name = t.fallback;
    if (!engine::ComponentFactory::Find(name))
      throw std::invalid_argument("AddComponent: no component type named '" + t.name + "'");
    c = &engine::ComponentFactory::Add(o, name);
  }
  return ComponentValue(L, c);
}

LuaRef GetComponentBy(const SceneObject& o, const LuaRef& what) {
  TypeArg t = ReadTypeArg(what, "GetComponent");
  lua_State* L = what.State();
  for (auto& c : o.Components())
    if (Matches(*c, t, L)) return ComponentValue(L, c.get());
  return {};
}

std::vector<LuaRef> GetComponentsBy(const SceneObject& o, const LuaRef& what) {
  TypeArg t = ReadTypeArg(what, "GetComponents");
  lua_State* L = what.State();
  std::vector<LuaRef> out;
  for (auto& c : o.Components())
    if (Matches(*c, t, L)) out.push_back(ComponentValue(L, c.get()));
  return out;
}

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

engine::Input& In() {
  return Engine::Current().Service<engine::Input>();
}
engine::Tweens& Tw() {
  return Engine::Current().Service<engine::Tweens>();
}
engine::SceneFiles& Files() {
  return Engine::Current().Service<engine::SceneFiles>();
}

engine::Ease EaseOf(int e) {
  if (e < 0 || e >= engine::kEaseCount)
    throw std::invalid_argument("not an Ease value: " + std::to_string(e));
  return static_cast<engine::Ease>(e);
}

// A request's body on its way to a script; pushed by Stack<Body> below.
struct Body {
  const WebRequest* r;
};

}  // namespace

template <>
inline constexpr const char* kApiTypeName<Body> = "string";

// The body as a Lua string. Once the request is done the string is made on the first read
// and kept beside the request's userdata (weakly), so reading `Bytes` or `Text` again
// copies nothing. Before that, and while the environment closes, it is made afresh.
template <>
struct Stack<Body> {
  static void Push(lua_State* L, const Body& b) {
    static const char kCacheKey = 0;
    const std::string& body = b.r->Bytes();
    if (!b.r->IsDone() || !LuaEnv::From(L) || !lua_checkstack(L, 4)) {
      lua_pushlstring(L, body.data(), body.size());
      return;
    }
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kCacheKey) != LUA_TTABLE) {  // userdata -> body
      lua_pop(L, 1);
      lua_createtable(L, 0, 0);
      lua_createtable(L, 0, 1);
      lua_pushliteral(L, "k");
      lua_setfield(L, -2, "__mode");
      lua_setmetatable(L, -2);
      lua_pushvalue(L, -1);
      lua_rawsetp(L, LUA_REGISTRYINDEX, &kCacheKey);
    }
    // The request's own userdata: one per object while scripts hold it.
    Stack<std::shared_ptr<const WebRequest>>::Push(L, b.r->shared_from_this());
    lua_pushvalue(L, -1);
    if (lua_rawget(L, -3) != LUA_TSTRING) {  // cache, ud, nil
      lua_pop(L, 1);
      lua_pushlstring(L, body.data(), body.size());
      lua_pushvalue(L, -2);
      lua_pushvalue(L, -2);
      lua_rawset(L, -5);  // cache, ud, body
    }
    lua_replace(L, -3);  // body, ud
    lua_pop(L, 1);
  }
};

namespace {

void BindEngineFacilities(LuaEnv& env) {
  BindPrintToLog(env);
  BindClass<HostLog>(env, "HostLog")
      .StaticMethod(
          "Info", [](const std::string& s) { engine::Log::Info(s); },
          "Writes the text to the host log at info level.")
      .StaticMethod(
          "Warning", [](const std::string& s) { engine::Log::Warning(s); },
          "Writes the text to the host log at warning level.")
      .StaticMethod(
          "Error", [](const std::string& s) { engine::Log::Error(s); },
          "Writes the text to the host log at error level.");

  BindClass<FrameClock>(env, "FrameClock")
      .StaticProperty(
          "Time", [] { return Engine::Current().Time(); },
          "Seconds of frame clock since the start.")
      .StaticProperty(
          "DeltaTime", [] { return Engine::Current().DeltaTime(); }, "Seconds the last frame took.")
      .StaticProperty(
          "FrameCount", [] { return Engine::Current().FrameCount(); }, "Frames since the start.")
      .StaticProperty(
          "RealTime", [] { return Engine::Current().RealTime(); },
          "Seconds of wall time since the start.")
      .StaticProperty(
          "FixedStep", [] { return Engine::Current().FixedStepLength(); },
          [](double s) { Engine::Current().SetFixedStep(s); },
          "Seconds of frame clock between fixed steps (0: none); settable.")
      .StaticProperty(
          "FixedStepCount", [] { return Engine::Current().FixedStepCount(); },
          "Fixed steps run since the start.");

  BindClass<Screen>(env, "Screen")
      .StaticProperty(
          "Width", [] { return Engine::Current().Config().screenWidth; },
          "The screen's width in pixels.")
      .StaticProperty(
          "Height", [] { return Engine::Current().Config().screenHeight; },
          "The screen's height in pixels.")
      .StaticProperty(
          "Dpi", [] { return static_cast<double>(Engine::Current().Config().screenDpi); },
          "The screen's density in dots per inch.");

  BindClass<TouchPhases>(env, "TouchPhase")
      .Constant("Began", std::string("Began"), "The touch went down in this frame.")
      .Constant("Moved", std::string("Moved"), "The touch moved in this frame.")
      .Constant("Stationary", std::string("Stationary"), "The touch is down and did not move.")
      .Constant("Ended", std::string("Ended"), "The touch was lifted in this frame.")
      .Constant("Canceled", std::string("Canceled"), "The touch was cancelled in this frame.");
  BindClass<engine::Touch>(env, "Touch")
      .Property(
          "Id", [](const engine::Touch& t) { return t.id; },
          "The touch's identifier while it lasts.")
      .Property(
          "Position", [](const engine::Touch& t) { return t.position; },
          "Where the touch is, in screen pixels (y up).")
      .Property(
          "Delta", [](const engine::Touch& t) { return t.delta; },
          "How far it moved since the last frame.")
      .Property(
          "Phase",
          [](const engine::Touch& t) { return std::string(engine::TouchPhaseName(t.phase)); },
          "A TouchPhase value.");
  BindClass<InputState>(env, "Input")
      .StaticProperty(
          "TouchCount", [] { return In().TouchCount(); },
          "How many touches there are in this frame.")
      .StaticMethod(
          "GetTouch", [](int i) { return In().GetTouch(i - 1); },
          "The touch of that index, 1..TouchCount (a copy of this frame's state).")
      .StaticMethod(
          "KeyHeld", [](const std::string& k) { return In().KeyHeld(k); },
          "Whether the key is down.")
      .StaticMethod(
          "KeyDown", [](const std::string& k) { return In().KeyDown(k); },
          "Whether the key went down in this frame.")
      .StaticMethod(
          "KeyUp", [](const std::string& k) { return In().KeyUp(k); },
          "Whether the key went up in this frame.");

  BindClass<Scenes>(env, "Scenes")
      .StaticMethod(
          "Load", [](const std::string& name) { Files().Load(name, false); },
          "Loads the package's scene file alone at the end of this frame: every object that does "
          "not persist is destroyed. A bad file is an error now, and nothing loads.")
      .StaticMethod(
          "LoadAdditive", [](const std::string& name) { Files().Load(name, true); },
          "Builds the package's scene file now, beside the objects there are.")
      .StaticMethod(
          "Instantiate",
          [](const std::string& name, engine::Transform* parent) {
            return Files().Instantiate(name, parent).shared_from_this();
          },
          "Builds the package's template file (one object tree), below the parent if given; "
          "answers its root object.")
      .StaticProperty(
          "Current", [] { return Engine::Current().SceneName(); },
          "The name of the scene loaded last.")
      .StaticMethod(
          "RegisterComponent",
          [](const std::string& name, LuaTable cls) {
            if (!cls.IsValid())
              throw std::invalid_argument("RegisterComponent: a class table expected");
            auto held = std::make_shared<LuaTable>(std::move(cls));
            engine::ComponentFactory::RegisterOpen(
                name, [held] { return ScriptComponent::Make(*held); },
                [](engine::Component& c, const std::string& field, const engine::FieldValue& v) {
                  auto& inst = static_cast<ScriptComponent&>(c).Instance();
                  std::visit([&](const auto& x) { inst.Set(field, x); }, v);
                });
          },
          "Makes a script component class known by that type name to AddComponent and to scene "
          "files (which may set any of its fields).");

  BindClass<EaseNames>(env, "Ease");
  for (int i = 0; i < engine::kEaseCount; ++i)
    BindClass<EaseNames>(env, "Ease")
        .Constant(engine::EaseName(static_cast<engine::Ease>(i)), i,
                  "An easing curve for Tween:SetEase.");
  BindClass<LoopModes>(env, "LoopMode")
      .Constant("Restart", 0, "Each loop starts again from the start value.")
      .Constant("BackAndForth", 1, "Loops go to the end value and back in turn.");

  using engine::Tween;
  BindClass<Tween>(env, "Tween")
      .Method(
          "SetEase",
          [](const std::shared_ptr<Tween>& t, int e) {
            t->SetEase(EaseOf(e));
            return t;
          },
          "Sets the easing curve (an Ease value; OutQuad unless set); answers the tween.")
      .Method(
          "SetDelay",
          [](const std::shared_ptr<Tween>& t, double s) {
            t->SetDelay(s);
            return t;
          },
          "Seconds before it starts; answers the tween.")
      .Method(
          "SetLoops",
          [](const std::shared_ptr<Tween>& t, int n, std::optional<int> mode) {
            if (mode && *mode != 0 && *mode != 1)
              throw std::invalid_argument("not a LoopMode value");
            t->SetLoops(n, mode.value_or(0) == 1 ? engine::LoopMode::BackAndForth
                                                 : engine::LoopMode::Restart);
            return t;
          },
          "Plays it n times (-1: for ever), restarting or back and forth (a LoopMode); answers "
          "the tween.")
      .Method(
          "OnComplete",
          [](const std::shared_ptr<Tween>& t, std::function<void()> fn) {
            t->OnComplete(std::move(fn));
            return t;
          },
          "Calls the function when it completes; answers the tween.")
      .Method(
          "OnUpdate",
          [](const std::shared_ptr<Tween>& t, std::function<void()> fn) {
            t->OnUpdate(std::move(fn));
            return t;
          },
          "Calls the function every frame it moves; answers the tween.")
      .Method(
          "SetTarget",
          [](const std::shared_ptr<Tween>& t, const std::shared_ptr<engine::SceneObject>& o) {
            t->SetTarget(o);
            return t;
          },
          "Stops it silently once that object is destroyed; answers the tween.")
      .Method(
          "Pause", [](Tween& t) { t.Pause(); }, "Holds it where it is.")
      .Method(
          "Play", [](Tween& t) { t.Play(); }, "Lets a paused tween go on.")
      .Method(
          "Kill", [](Tween& t, bool complete) { t.Kill(complete); },
          "Stops it; with true, first brings it to its end and runs OnComplete.")
      .Property("IsActive", &Tween::IsActive, "Neither completed nor killed.")
      .Property("IsPlaying", &Tween::IsPlaying, "Active and not paused.")
      .Property("Elapsed", &Tween::Elapsed, "Seconds it has played, delay included.")
      .Property("Duration", &Tween::Duration, "Seconds of one loop.")
      .Property("FullDuration", &Tween::FullDuration,
                "Delay plus every loop (math.huge for ever).");
  using engine::Sequence;
  BindClass<Sequence>(env, "Sequence")
      .Base<Tween>()
      .Method(
          "Append",
          [](const std::shared_ptr<Sequence>& s, const std::shared_ptr<Tween>& t) {
            s->Append(t);
            return s;
          },
          "Puts the tween after everything so far; answers the sequence.")
      .Method(
          "Join",
          [](const std::shared_ptr<Sequence>& s, const std::shared_ptr<Tween>& t) {
            s->Join(t);
            return s;
          },
          "Puts the tween at the start of the one put in last; answers the sequence.")
      .Method(
          "Insert",
          [](const std::shared_ptr<Sequence>& s, double at, const std::shared_ptr<Tween>& t) {
            s->Insert(at, t);
            return s;
          },
          "Puts the tween at that many seconds from the start; answers the sequence.")
      .Method(
          "AppendInterval",
          [](const std::shared_ptr<Sequence>& s, double sec) {
            s->AppendInterval(sec);
            return s;
          },
          "Adds a pause at the end; answers the sequence.")
      .Method(
          "AppendCallback",
          [](const std::shared_ptr<Sequence>& s, std::function<void()> fn) {
            s->AppendCallback(std::move(fn));
            return s;
          },
          "Calls the function when the sequence reaches its end so far; answers the sequence.")
      .Method(
          "InsertCallback",
          [](const std::shared_ptr<Sequence>& s, double at, std::function<void()> fn) {
            s->InsertCallback(at, std::move(fn));
            return s;
          },
          "Calls the function when the sequence reaches that time; answers the sequence.");
  using engine::Vector2;
  using engine::Vector3;
  using engine::Vector4;
  auto asTween = [](auto p) { return std::shared_ptr<Tween>(std::move(p)); };
  BindClass<TweenMaker>(env, "Tweens")
      .StaticMethod(
          "Number",
          [asTween](double from, double to, double duration, std::function<void(double)> fn) {
            return asTween(Tw().Number(from, to, duration, [fn](const double& v) { fn(v); }));
          },
          "A tween of a number from one value to another over seconds, given to the function.")
      .StaticOverloads(
          "Vector", "A tween of a Vector2, Vector3 or Vector4 over seconds, given to the function.",
          [asTween](Vector2 from, Vector2 to, double d, std::function<void(Vector2)> fn) {
            return asTween(Tw().Vector(from, to, d, [fn](const Vector2& v) { fn(v); }));
          },
          [asTween](Vector3 from, Vector3 to, double d, std::function<void(Vector3)> fn) {
            return asTween(Tw().Vector(from, to, d, [fn](const Vector3& v) { fn(v); }));
          },
          [asTween](Vector4 from, Vector4 to, double d, std::function<void(Vector4)> fn) {
            return asTween(Tw().Vector(from, to, d, [fn](const Vector4& v) { fn(v); }));
          })
      .StaticMethod(
          "Colour",
          [asTween](engine::Color from, engine::Color to, double d,
                    std::function<void(engine::Color)> fn) {
            return asTween(Tw().Colour(from, to, d, [fn](const engine::Color& v) { fn(v); }));
          },
          "A tween of a Color over seconds, given to the function.")
      .StaticMethod(
          "Position",
          [asTween](engine::Transform& t, Vector3 to, double d, bool world) {
            return asTween(Tw().Position(t, to, d, world));
          },
          "Moves the transform from where it is when it starts to the position (local; world "
          "with true).")
      .StaticMethod(
          "Rotation",
          [asTween](engine::Transform& t, Vector3 eulerDegrees, double d, bool world) {
            return asTween(Tw().Rotation(t, engine::math::Euler(eulerDegrees), d, world));
          },
          "Turns the transform to the Euler angles in degrees (local; world with true), the "
          "shortest way.")
      .StaticMethod(
          "Scale",
          [asTween](engine::Transform& t, Vector3 to, double d) {
            return asTween(Tw().Scale(t, to, d));
          },
          "Scales the transform to the local scale.")
      .StaticMethod(
          "Sequence", [] { return Tw().NewSequence(); }, "A new, empty sequence.")
      .StaticMethod(
          "KillAll", [](bool complete) { return Tw().KillAll(complete); },
          "Stops every tween (completing them with true); answers how many.")
      .StaticProperty(
          "ActiveCount", [] { return static_cast<int64_t>(Tw().ActiveCount()); },
          "How many tweens play by themselves.");

  // The main script has no component of its own: its routines run on a host object.
  BindClass<Routines>(env, "Routines")
      .StaticMethod(
          "Start",
          [&env](std::shared_ptr<engine::RoutineSteps> steps) {
            if (!steps)
              throw std::invalid_argument("Routines.Start needs a function or steps table");
            HostOf(env).StartRoutine(engine::RunSteps(std::move(steps)));
          },
          "Runs a function (as a coroutine) or steps table as a routine of this environment's "
          "host object \"Routines\" (persistent; it goes with the environment).")
      .StaticMethod(
          "StopAll", [&env] { HostOf(env).StopAllRoutines(); },
          "Stops every routine started with Start.");

  BindClass<Application>(env, "Application")
      .StaticMethod(
          "Quit", [] { Engine::Current().Quit(); }, "Ends the frame loop after this frame.")
      .StaticProperty(
          "Platform", [] { return Engine::Current().Config().platform; },
          "The platform the host runs on.")
      .StaticProperty(
          "IsEditor", [] { return Engine::Current().Config().isEditor; },
          "Whether the host runs as the editor.")
      .StaticProperty(
          "PersistentDataDir", [] { return Engine::Current().Config().persistentDataDir.string(); },
          "The directory for data kept between runs.")
      .StaticProperty(
          "PackagedAssetsDir", [] { return Engine::Current().Config().packagedAssetsDir.string(); },
          "The directory of the assets shipped in the package.")
      .StaticProperty(
          "AppDataDir", [] { return Engine::Current().Config().appDataDir.string(); },
          "The application's own data directory.")
      .StaticProperty(
          "TargetFrameRate", [] { return Engine::Current().TargetFrameRate(); },
          [](int fps) { Engine::Current().SetTargetFrameRate(fps); },
          "The frames per second the loop aims at.");

  BindClass<PreferencesStore>(env, "PreferencesStore")
      .StaticMethod(
          "GetString",
          [](const std::string& key, std::optional<std::string> fallback) {
            return Prefs().GetString(key).value_or(fallback.value_or(""));
          },
          "The stored text of the key, else the fallback (else the empty string).")
      .StaticMethod(
          "SetString",
          [](const std::string& key, const std::string& value) { Prefs().SetString(key, value); },
          "Stores the text under the key.")
      .StaticMethod(
          "HasKey", [](const std::string& key) { return Prefs().HasKey(key); },
          "Whether the key is stored.")
      .StaticMethod(
          "DeleteKey", [](const std::string& key) { Prefs().DeleteKey(key); }, "Removes the key.")
      .StaticMethod(
          "DeleteAll", [] { Prefs().DeleteAll(); }, "Removes every key.")
      .StaticMethod(
          "Save", [] { Prefs().Save(); },
          "Waits until every change made so far is on disk (changes are written shortly "
          "after they are made, off the frame loop).");

  // Requests started while the environment closes (a __gc finaliser run by the disposal)
  // still go out, owned by the engine until they end, but scripts get nil: a host object
  // made then would never be finalised, and no callback of theirs can run any more.
  auto handOver = [&env](std::shared_ptr<WebRequest> r) { return env.IsAlive() ? r : nullptr; };
  BindClass<WebRequest>(env, "WebRequest")
      .Base<engine::AsyncWork>()
      .StaticMethod(
          "Get", [handOver](const std::string& url) { return handOver(WebRequest::Get(url)); },
          "Starts a GET of the address; answers the request.")
      .StaticMethod(
          "PostForm",
          [handOver](const std::string& url, const std::map<std::string, std::string>& form) {
            std::vector<std::pair<std::string, std::string>> fields(form.begin(), form.end());
            return handOver(WebRequest::PostForm(url, fields));
          },
          "Starts a POST of the form fields to the address; answers the request.")
      .StaticMethod(
          "Download",
          [handOver](const std::string& url, const std::string& path) {
            return handOver(WebRequest::Download(url, path));
          },
          "Starts a download of the address into the file; answers the request.")
      .Property(
          "IsDone", [](const WebRequest& r) { return r.IsDone(); },
          "Whether the request has ended (with or without an error).")
      .Property(
          "Progress", [](const WebRequest& r) { return r.Progress(); },
          "How much has arrived, 0..1.")
      .Property(
          "Url", [](const WebRequest& r) { return r.Url(); }, "The address requested.")
      .Property(
          "DownloadPath", [](const WebRequest& r) { return r.DownloadPath(); },
          "The file a download writes, or the empty string.")
      .Property(
          "ResponseCode",
          [](const WebRequest& r) { return static_cast<int64_t>(r.ResponseCode()); },
          "The HTTP status, 0 before a response.")
      .Property(
          "Error", [](const WebRequest& r) { return r.Error(); },
          "What went wrong, or the empty string.")
      .Property(
          "BytesReceived", [](const WebRequest& r) { return r.BytesReceived(); },
          "Bytes of body received so far.")
      .Property(
          "Text", [](const WebRequest& r) { return Body{&r}; }, "The body as text.")
      .Property(
          "Bytes", [](const WebRequest& r) { return Body{&r}; }, "The body as bytes.")
      .Property(
          "MaxBytes", [](const WebRequest& r) { return r.MaxBytes(); },
          [](WebRequest& r, int64_t n) { r.SetMaxBytes(n); },
          "The largest body accepted; a larger one fails the request.")
      .Property(
          "Timeout", [](const WebRequest& r) { return r.Timeout(); },
          [](WebRequest& r, double s) { r.SetTimeout(s); },
          "Seconds the request may take; 0 for no limit.")
      .Property(
          "StallTimeout", [](const WebRequest& r) { return r.StallTimeout(); },
          [](WebRequest& r, double s) { r.SetStallTimeout(s); },
          "Seconds of real time the transfer may receive nothing before it fails; 0 for never.")
      .Method(
          "OnComplete",
          [&env](WebRequest& r, std::function<void(std::shared_ptr<WebRequest>)> fn) {
            if (!env.IsAlive()) return;  // from a finaliser at disposal: it could never run
            // The callback is the environment's: it goes with it, and a request that ends
            // after the environment was disposed calls nothing.
            r.OnComplete([fn = std::move(fn),
                          core = std::weak_ptr<detail::EnvCore>(env.Core())](WebRequest& done) {
              const auto c = core.lock();
              if (!c || !c->alive) return;
              if (fn) fn(done.shared_from_this());
            });
          },
          "Calls the function with the request once it has ended.")
      .Method(
          "Abort", [](WebRequest& r) { r.Abort(); }, "Stops the request; it ends with an error.");
}

void BindRoutineTypes(LuaEnv& env) {
  BindClass<engine::AsyncWork>(env, "AsyncWork")
      .Property("IsDone", &engine::AsyncWork::IsDone, "Whether the work has ended.")
      .Property("Progress", &engine::AsyncWork::Progress, "How far the work is, 0..1.");
  // The wait objects' own class makes them: Wait.Seconds(0.5) is a Wait.
  BindClass<WaitObject>(env, "Wait")
      // math.huge waits for ever; NaN would never compare as due either, but only by accident.
      .StaticMethod(
          "Seconds",
          [](double s) {
            if (std::isnan(s)) throw ConversionError(1, "NaN is not a number of seconds");
            return WaitObject{engine::WaitSeconds{s}};
          },
          "A wait of that many seconds of frame clock (math.huge: for ever).")
      .StaticMethod(
          "FrameEnd", [] { return WaitObject{engine::EndOfFrame{}}; },
          "A wait until the end of this frame.")
      .StaticMethod(
          "FixedStep", [] { return WaitObject{engine::FixedStep{}}; },
          "A wait until the next fixed step.")
      .StaticMethod(
          "Until",
          [](std::function<bool()> f) {
            if (!f) throw std::invalid_argument("Wait.Until needs a function");
            return WaitObject{engine::WaitUntil{std::move(f)}};
          },
          "A wait until the function answers true, asked once a frame.")
      .StaticMethod(
          "While",
          [](std::function<bool()> f) {
            if (!f) throw std::invalid_argument("Wait.While needs a function");
            return WaitObject{engine::WaitWhile{std::move(f)}};
          },
          "A wait while the function answers true, asked once a frame.");
}

}  // namespace

void BindEngineCore(LuaEnv& env) {
  BindRoutineTypes(env);
  using engine::Component;
  using engine::SceneObject;
  using engine::Transform;
  BindClass<SceneObject>(env, "SceneObject")
      .Factory(
          [](std::string name) {
            return engine::Engine::Current().CreateSceneObjectPtr(std::move(name));
          },
          "A new, active object of that name in the current scene.")
      .StaticMethod(
          "Find",
          [](const std::string& name) -> SceneObject* { return Engine::Current().Find(name); },
          "The first live object of that name, or nil.")
      .Property(
          "Name", [](const SceneObject& o) { return o.Name(); },
          [](SceneObject& o, std::string n) { o.SetName(std::move(n)); }, "The object's name.")
      .Property("IsActive", &SceneObject::IsActive, "The object's own active flag.")
      .Property("IsActiveInHierarchy", &SceneObject::IsActiveInHierarchy,
                "Whether the object and all its parents are active.")
      .Method("SetActive", &SceneObject::SetActive,
              "Activates or deactivates the object and so its subtree (OnEnable / OnDisable).")
      .Method("IsAlive", &SceneObject::IsAlive, "Whether the object still exists (not destroyed).")
      .Property("IsPersistent", &SceneObject::IsPersistent,
                "Whether it persists across scene loads.")
      .Method(
          "PersistAcrossSceneLoads",
          [](SceneObject& o) { o.GetEngine().PersistAcrossSceneLoads(o); },
          "Keeps the object, with its children, when a scene loads alone.")
      .Property(
          "Transform", [](const SceneObject& o) { return &o.GetTransform(); },
          "The object's transform.")
      // Awake and OnEnable run inside the call.
      .Method("AddComponent", &AddComponentBy,
              "Adds a component by type name, bound host class or script component class "
              "(a table); answers it (a script component as its instance table).")
      .Method("GetComponent", &GetComponentBy,
              "The object's first live component of that type name or class, or nil.")
      .Method("GetComponents", &GetComponentsBy,
              "The object's live components of that type name or class, in order.")
      .Method(
          "SendNamedMessage",
          [](SceneObject& o, const std::string& method, engine::MessageArg arg) {
            return o.SendNamedMessage(method, arg);
          },
          "Calls that method with the argument on every component that has it; answers how many.")
      .Method(
          "Destroy",
          [](SceneObject& o, std::optional<double> delay) {
            if (delay)
              o.GetEngine().DestroyAfter(o, *delay);
            else
              o.GetEngine().Destroy(o);
          },
          "Destroys the object and its children at the end of this frame, or of the first frame "
          "that many seconds later.");
  // What an operation hands back for its caller to start: component:StartRoutine(r).
  BindClass<engine::PendingRoutine>(env, "PendingRoutine");
  BindClass<Component>(env, "Component")
      .Property("Enabled", &Component::IsEnabled, &Component::SetEnabled,
                "Whether the component is enabled.")
      .Property("IsActiveAndEnabled", &Component::IsActiveAndEnabled,
                "Enabled, alive and on an object active in the hierarchy.")
      .Property(
          "Owner", [](const Component& c) { return c.OwnerPtr(); },
          "The scene object the component belongs to.")
      .Property(
          "Transform", [](const Component& c) { return &c.Owner().GetTransform(); },
          "The transform of the component's object.")
      .Property(
          "TypeName", [](const Component& c) { return std::string(c.TypeName()); },
          "The component's type name.")
      .Method("IsAlive", &Component::IsAlive, "Whether the component still exists (not destroyed).")
      .Method(
          "Destroy", [](Component& c) { c.Owner().GetEngine().Destroy(c); },
          "Destroys the component at the end of this frame (a transform: its whole object).")
      .Overloads(
          "StartRoutine",
          "Runs a function (as a coroutine), a steps table or a pending routine as a routine of "
          "this component.",
          [](Component& c, std::shared_ptr<engine::RoutineSteps> steps) {
            if (!steps) throw std::invalid_argument("StartRoutine needs a function or steps table");
            c.StartRoutine(engine::RunSteps(std::move(steps)));
          },
          [](Component& c, std::shared_ptr<engine::PendingRoutine> pending) {
            if (!pending || !pending->routine.Valid())
              throw std::invalid_argument("StartRoutine: this routine was started already");
            c.StartRoutine(std::move(pending->routine));
          })
      .Method("StopAllRoutines", &Component::StopAllRoutines,
              "Stops every routine of this component.");
  BindClass<Transform>(env, "Transform")
      .Base<Component>()
      .Property(
          "Parent", &Transform::Parent, [](Transform& t, Transform* p) { t.SetParent(p, true); },
          "The parent transform, or nil; setting it keeps the world place.")
      .Method(
          "SetParent",
          [](Transform& t, Transform* p, std::optional<bool> keepWorld) {
            t.SetParent(p, keepWorld.value_or(true));
          },
          "Moves the object below the parent (nil: a root), keeping its world place unless false.")
      .Property(
          "ChildCount",
          [](const Transform& t) { return static_cast<int64_t>(t.Children().size()); },
          "How many children it has.")
      .Method(
          "GetChild",
          [](const Transform& t, int64_t i) -> Transform* {
            if (i < 1 || i > static_cast<int64_t>(t.Children().size()))
              throw std::out_of_range("GetChild: index 1.." + std::to_string(t.Children().size()));
            return t.Children()[static_cast<size_t>(i - 1)];
          },
          "The child of that index, 1..ChildCount.")
      .Method(
          "FindChild", [](const Transform& t, const std::string& n) { return t.FindChild(n); },
          "The direct child whose object has that name, or nil.")
      .Method(
          "IsChildOf", [](const Transform& t, const Transform& a) { return t.IsChildOf(a); },
          "Whether the transform is below that one.")
      .Property("Position", &Transform::Position, &Transform::SetPosition, "The world position.")
      .Property("LocalPosition", &Transform::LocalPosition, &Transform::SetLocalPosition,
                "The position in the parent's space.")
      .Property("Rotation", &Transform::Rotation, &Transform::SetRotation, "The world rotation.")
      .Property("LocalRotation", &Transform::LocalRotation, &Transform::SetLocalRotation,
                "The rotation relative to the parent.")
      .Property("EulerAngles", &Transform::EulerAngles, &Transform::SetEulerAngles,
                "The world rotation as Euler angles in degrees.")
      .Property("LocalEulerAngles", &Transform::LocalEulerAngles, &Transform::SetLocalEulerAngles,
                "The local rotation as Euler angles in degrees.")
      .Property("LocalScale", &Transform::LocalScale, &Transform::SetLocalScale,
                "The scale relative to the parent.")
      .Property("LossyScale", &Transform::LossyScale,
                "The world scale (exact without rotated parents).")
      .Property("LocalToWorldMatrix", &Transform::LocalToWorldMatrix, "Local space to world space.")
      .Property("WorldToLocalMatrix", &Transform::WorldToLocalMatrix, "World space to local space.")
      .Property("Forward", &Transform::Forward, "The local forward axis (+Z) in the world.")
      .Property("Right", &Transform::Right, "The local right axis (+X) in the world.")
      .Property("Up", &Transform::Up, "The local up axis (+Y) in the world.")
      .Method("TransformPoint", &Transform::TransformPoint, "A local point in world space.")
      .Method("InverseTransformPoint", &Transform::InverseTransformPoint,
              "A world point in local space.")
      .Method("TransformDirection", &Transform::TransformDirection,
              "A local direction in world space.")
      .Method("InverseTransformDirection", &Transform::InverseTransformDirection,
              "A world direction in local space.")
      .Method("Translate", &Transform::Translate, "Moves the local position by the offset.")
      .Method("Rotate", &Transform::Rotate, "Turns the local rotation by Euler angles in degrees.");
}

void RegisterEngineBindings() {
  InstallEngineHooks();
  // Every environment's first binders: the binding's own conversions (routines, waits)
  // and every other binder rest on them.
  BindingRegistry::AddCore("engine.values", &BindValueTypes);
  BindingRegistry::AddCore("engine.core", &BindEngineCore);
  BindingRegistry::Add("engine", &BindEngineFacilities);
}

}  // namespace eh::script
