// The engine as scripts see it, all in one place: scene objects, components and
// transforms, the waits of routines, and the facilities (host log, frame clock,
// application, preferences store, web requests, print to the log).
#include "script/lua/EngineBinding.h"

#include <cmath>
#include <map>

#include "engine/ComponentFactory.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Object.h"
#include "engine/Preferences.h"
#include "engine/WebRequest.h"
#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"
#include "script/lua/LuaRoutine.h"
#include "script/lua/PrintToLog.h"

namespace eh::script {

namespace {

using engine::Engine;
using engine::WebRequest;

// Tag types: the classes below have static members only.
struct HostLog {};
struct FrameClock {};
struct Application {};
struct PreferencesStore {};

// Looks the service up through the current engine on each call and keeps no reference, so a
// script's call works on the preferences of whichever engine is current at that moment.
engine::Preferences& Prefs() {
  return Engine::Current().Service<engine::Preferences>();
}

// A request's body on its way to a script; pushed by Stack<Body> below.
struct Body {
  // Borrowed, not owned. The Text and Bytes getters fill it with the address of their argument, so
  // a Body must not be kept beyond the property read that made it.
  const WebRequest* r;
};

}  // namespace

// Scripts receive a plain Lua string, so the type goes by that name. The specialisation stands
// outside the unnamed namespace because it must be declared in a namespace enclosing the primary
// template, and ahead of BindEngineFacilities because it must be seen before its first use.
template <>
inline constexpr const char* kApiTypeName<Body> = "string";

// The body as a Lua string. Once the request is done the string is made on the first read
// and kept beside the request's userdata (weakly), so reading `Bytes` or `Text` again
// copies nothing. Before that, and while the environment closes, it is made afresh.
template <>
struct Stack<Body> {
  // Leaves exactly one value on the stack on either path. The cached path works with the cache
  // table at the bottom, the request's userdata above it and the string on top, then folds these
  // three down to the string.
  static void Push(lua_State* L, const Body& b) {
    // Only the address counts: as a static it is unique in the process, so the registry entry
    // cannot collide with one made under another key.
    static const char kCacheKey = 0;
    const std::string& body = b.r->Bytes();
    // Until the request is done its body may still grow, and a string kept now would be served
    // later as if it were complete.
    if (!b.r->IsDone() || !LuaEnv::From(L) || !lua_checkstack(L, 4)) {
      lua_pushlstring(L, body.data(), body.size());
      return;
    }
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kCacheKey) != LUA_TTABLE) {  // userdata -> body
      lua_pop(L, 1);
      // First use in this Lua state: the failed lookup left a nil, which is popped above, and the
      // table is made and stored in the registry for later reads.
      lua_createtable(L, 0, 0);
      lua_createtable(L, 0, 1);
      lua_pushliteral(L, "k");
      // Weak keys: an entry does not keep its userdata alive and goes once the userdata is
      // collected, letting the string go too. With strong keys, each finished request a script had
      // read would stay in memory with its whole body.
      lua_setfield(L, -2, "__mode");
      lua_setmetatable(L, -2);
      // lua_rawsetp pops the value it stores, so a copy is stored and the table itself stays on
      // top, just as if the lookup had found it.
      lua_pushvalue(L, -1);
      lua_rawsetp(L, LUA_REGISTRYINDEX, &kCacheKey);
    }
    // The request's own userdata: one per object while scripts hold it.
    Stack<std::shared_ptr<const WebRequest>>::Push(L, b.r->shared_from_this());
    // lua_rawget replaces the key on top with the value found. Looking up with a copy keeps the
    // userdata on the stack, where the store below needs it again.
    lua_pushvalue(L, -1);
    if (lua_rawget(L, -3) != LUA_TSTRING) {  // cache, ud, nil
      lua_pop(L, 1);
      lua_pushlstring(L, body.data(), body.size());
      lua_pushvalue(L, -2);
      // The same index picks a different value each time: the first -2 copies the userdata, which
      // moves the body to -2 for this one. That leaves cache, ud, body, ud, body, so -5 is the
      // cache, and lua_rawset pops the last two as key and value.
      lua_pushvalue(L, -2);
      lua_rawset(L, -5);  // cache, ud, body
    }
    // Pops the body into the slot the cache held. The userdata is then on top and is dropped,
    // leaving the string alone as the result.
    lua_replace(L, -3);  // body, ud
    lua_pop(L, 1);
  }
};

namespace {

// Binding only stores the functions. They ask for Engine::Current() when a script calls them, so a
// property such as DeltaTime is read anew on each access. The request functions hold a reference
// to env, which therefore has to outlive them.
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
          "Seconds of wall time since the start.");

  // TargetFrameRate is the one property here with a setter; the others pass a getter alone. The
  // directories are turned from path objects into plain strings for scripts.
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
            // The fallback replaces a missing value, not an empty one: a key stored as "" with the
            // fallback "x" gives "", a missing key gives "x", and a missing key without a fallback
            // gives "". A script that must tell missing from empty asks HasKey.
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
          "DeleteAll", [] { Prefs().DeleteAll(); }, "Removes every key.");

  // Requests started while the environment closes (a __gc finaliser run by the disposal)
  // still go out, owned by the engine until they end, but scripts get nil: a host object
  // made then would never be finalised, and no callback of theirs can run any more.
  auto handOver = [&env](std::shared_ptr<WebRequest> r) { return env.IsAlive() ? r : nullptr; };
  // AsyncWork, the base named here, is bound by BindRoutineTypes. The functions that start a
  // request each copy handOver, and the copies share its reference to env, so IsAlive is asked at
  // the time of the call and not at binding.
  BindClass<WebRequest>(env, "WebRequest")
      .Base<engine::AsyncWork>()
      .StaticMethod(
          "Get", [handOver](const std::string& url) { return handOver(WebRequest::Get(url)); },
          "Starts a GET of the address; answers the request.")
      .StaticMethod(
          "PostForm",
          [handOver](const std::string& url, const std::map<std::string, std::string>& form) {
            // The fields come from a std::map, so each name occurs once and they are sent on in
            // name order, whatever order the script wrote: {b="2", a="1"} gives a, then b.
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
      .Method(
          "OnComplete",
          [&env](WebRequest& r, std::function<void(std::shared_ptr<WebRequest>)> fn) {
            if (!env.IsAlive()) return;  // from a finaliser at disposal: it could never run
            // The closure owns the script's function but not the request, which it takes from its
            // argument. Capturing a shared_ptr to the request here could make the request keep
            // itself alive.
            r.OnComplete([fn = std::move(fn)](WebRequest& done) {
              // An empty std::function throws when called, so it is skipped. shared_from_this
              // turns the reference into the shared pointer the script's function takes, and lets
              // the script keep the request after the callback.
              if (fn) fn(done.shared_from_this());
            });
          },
          "Calls the function with the request once it has ended.")
      .Method(
          "Abort", [](WebRequest& r) { r.Abort(); }, "Stops the request; it ends with an error.");
}

// Making a wait suspends nothing: each function under Wait only wraps one of the engine's wait
// types in a WaitObject, a value the script can hand on.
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
            // Only NaN is refused; zero, negative and infinite numbers go on to WaitSeconds
            // unchanged.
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
            // Refused when the wait is made, while the script's faulty call is still running.
            // Otherwise the empty function would fail only when it was first asked, away from the
            // line that caused it.
            if (!f) throw std::invalid_argument("Wait.Until needs a function");
            return WaitObject{engine::WaitUntil{std::move(f)}};
          },
          "A wait until the function answers true, asked once a frame.")
      .StaticMethod(
          "While",
          [](std::function<bool()> f) {
            // Same check as Until, with the opposite sense: for answers of false, false, true,
            // Until ends at the third and While already at the first.
            if (!f) throw std::invalid_argument("Wait.While needs a function");
            return WaitObject{engine::WaitWhile{std::move(f)}};
          },
          "A wait while the function answers true, asked once a frame.");
}

}  // namespace

// Binds the wait types first, then the scene types, with Component ahead of Transform, which names
// it as its base.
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
      .Property(
          "Name", [](const SceneObject& o) { return o.Name(); },
          [](SceneObject& o, std::string n) { o.SetName(std::move(n)); }, "The object's name.")
      .Property("IsActive", &SceneObject::IsActive, "Whether the object is active.")
      .Method("SetActive", &SceneObject::SetActive, "Activates or deactivates the object.")
      .Method("IsAlive", &SceneObject::IsAlive, "Whether the object still exists (not destroyed).")
      .Property(
          "Transform", [](const SceneObject& o) { return &o.GetTransform(); },
          "The object's transform.")
      .Method(
          "GetComponent",
          [](const SceneObject& o, std::string_view type) { return o.GetComponent(type); },
          "The object's component of that type name, or nil.")
      // Awake and OnEnable run inside the call.
      .Method(
          "AddComponent",
          [](SceneObject& o, std::string_view type) {
            // The address of a reference is never null, so unlike GetComponent this has no nil
            // answer. Since Awake has already run when the script gets the component, values set
            // on it afterwards come too late for Awake.
            return &engine::ComponentFactory::Add(o, type);
          },
          "Adds a component of a type name registered with the engine's factory; an unknown name "
          "is an error.");
  // What an operation hands back for its caller to start: component:StartRoutine(r).
  BindClass<engine::PendingRoutine>(env, "PendingRoutine");
  BindClass<Component>(env, "Component")
      .Property("Enabled", &Component::IsEnabled, &Component::SetEnabled,
                "Whether the component is enabled.")
      .Property(
          "Owner", [](const Component& c) { return c.OwnerPtr(); },
          "The scene object the component belongs to.")
      .Method("IsAlive", &Component::IsAlive, "Whether the component still exists (not destroyed).")
      .Overloads(
          "StartRoutine",
          "Runs a function (as a coroutine), a steps table or a pending routine as a routine of "
          "this component.",
          [](Component& c, std::shared_ptr<engine::RoutineSteps> steps) {
            // The shared pointer may be null, and is checked before RunSteps takes it over.
            // Function or steps table, both reach this overload as RoutineSteps.
            if (!steps) throw std::invalid_argument("StartRoutine needs a function or steps table");
            c.StartRoutine(engine::RunSteps(std::move(steps)));
          },
          [](Component& c, std::shared_ptr<engine::PendingRoutine> pending) {
            // The null test has to come first, as the second test reads through the pointer. Both
            // cases end in the same error.
            if (!pending || !pending->routine.Valid())
              throw std::invalid_argument("StartRoutine: this routine was started already");
            // Moves the routine out while the script may still hold the PendingRoutine. A second
            // StartRoutine with the same object, even on another component, then finds it no
            // longer Valid and throws, so a routine is started at most once.
            c.StartRoutine(std::move(pending->routine));
          })
      .Method("StopAllRoutines", &Component::StopAllRoutines,
              "Stops every routine of this component.");
  // With Component as its base, a transform also offers scripts that class's members, such as
  // Owner and StartRoutine.
  BindClass<Transform>(env, "Transform")
      .Base<Component>()
      .Property("Parent", &Transform::Parent, "The parent transform, or nil.");
}

// Adds only the facilities under the name "engine" and binds nothing yet, as there is no
// environment here. BindEngineCore is not added, so its caller has to run it directly.
void RegisterEngineBindings() {
  BindingRegistry::Add("engine", &BindEngineFacilities);
}

}  // namespace eh::script
