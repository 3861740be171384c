// A script environment: one Lua 5.4 state with the standard libraries and every class
// registered with the BindingRegistry.
//
//   LuaEnv env;
//   env.AddLoader([&](const std::string& module) -> std::optional<std::string> {...});
//   env.RegisterBuiltin("protobuf.c", &luaopen_protobuf_c);
//   env.SetGlobal("hotfixAppName", std::string("Hotfix"));
//   env.DoString("require 'Hotfix.LuaHotfixMain'", "chunk");
//   ...
//   env.Dispose();   // or let the destructor do it
//
// Errors: a Lua error in DoString (or any call into Lua) throws LuaError carrying the Lua
// message and the traceback. Dispose closes the state; every LuaRef, LuaTable,
// LuaFunction and held script callback made from it becomes inert.
//
// Thread: frame loop only: the thread that constructed the environment. Every member that
// reaches the state checks it, in every build, and throws LuaError from any other thread
// before touching anything. Not copyable or movable; LuaEnv::From(L) finds it from any of
// its states.
#pragma once

#include <lua.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "script/lua/Callback.h"
#include "script/lua/LuaError.h"
#include "script/lua/LuaRef.h"
#include "script/lua/Stack.h"
#include "script/lua/detail/Core.h"

namespace eh::script {

class ApiDocs;

class LuaEnv {
 public:
  // Answers a module's code by module name, or nothing when it does not have it.
  using Loader = std::function<std::optional<std::string>(const std::string& module)>;
  // What a loader that knows where its modules live answers (script/lua/ModuleLookup.h):
  // the source path becomes the chunk name after its "@", so positions name a file an
  // editor opens.
  using FoundModule = script::FoundModule;
  using ModuleLookup = script::ModuleLookup;
  using SourceLoader = std::function<ModuleLookup(const std::string& module)>;
  enum class Bindings { Registered, None };

  // Opens a state with the standard libraries and runs the registry's core binders
  // (BindingRegistry::AddCore); Bindings::Registered (the default) also binds everything
  // else added to the BindingRegistry (lazy classes on first use).
  // With docs, every class bound here is recorded into it (the API reference; ApiDocs.h).
  explicit LuaEnv(Bindings bindings = Bindings::Registered, ApiDocs* docs = nullptr);
  ~LuaEnv();
  LuaEnv(const LuaEnv&) = delete;
  LuaEnv& operator=(const LuaEnv&) = delete;

  // Destroys every scene object, component and routine the environment's code made
  // (engine/Creator.h: persistent objects too; the host destroys them through its hook,
  // HostHooks.h), their disable and destroy hooks running while the state is still open,
  // then closes the state; idempotent. References into it become inert. Inside a frame the
  // engine finishes those destroys at the frame's end: call DestroyCreated first and close
  // once Engine::AfterDestroys says they are done.
  void Dispose();
  // The first half of Dispose: destroys what the environment made, and leaves it open.
  void DestroyCreated();
  // The tag of what the environment's code makes.
  engine::CreatorTag CreatorTag() const { return core_->creatorTag; }
  bool IsAlive() const { return core_->alive; }
  // The main state; null once disposed.
  lua_State* State() const { return core_->L; }
  // The environment a state (or one of its coroutines) belongs to; null for others.
  static LuaEnv* From(lua_State* L);
  const std::shared_ptr<detail::EnvCore>& Core() const { return core_; }
  // Where the binders record the API reference; null in every environment but that one.
  ApiDocs* Docs() const { return docs_; }
  // Whether the caller is on the thread that created the environment.
  bool OnOwnerThread() const { return detail::OnOwnerThread(*core_); }

  // Module sources: require finds the built-in modules (package.preload), then asks the
  // loaders added here, then the native module folders. Lua's own file searchers are
  // removed and package.loadlib, package.path and package.cpath are gone or empty, so
  // nothing is read from the working directory or the system's Lua paths, and a script
  // can open no native library by itself.
  //
  // Adds a module searcher asked after the built-in modules and the loaders added before
  // it. The code a Loader answers is loaded with the chunk name "@<module>", a
  // SourceLoader's with "@<source>". A loader that throws
  // fails the require with its error text. Only source text is loaded unless the loader
  // is added for precompiled chunks as well: a malformed precompiled chunk can crash the
  // interpreter, so only a loader whose code is known to be ours may answer one.
  enum class Chunks { SourceOnly, SourceOrPrecompiled };
  void AddLoader(Loader loader, Chunks chunks = Chunks::SourceOnly);
  void AddLoader(SourceLoader loader, Chunks chunks = Chunks::SourceOnly);
  // Lets require open native modules (shared libraries) from dir, asked after every
  // loader, folders in the order added: module a.b is dir/a/b.so, opened by its function
  // luaopen_a_b (a "-" and what follows it in the name are left out of that name). For
  // development runs only; the host's environments never call it.
  void AddNativeModulePath(const std::filesystem::path& dir);
  const std::vector<std::string>& NativeModulePaths() const { return nativePaths_; }
  // Makes `name` a built-in module: require(name) calls opener, found before any loader.
  void RegisterBuiltin(const std::string& name, lua_CFunction opener);

  // Globals, converted as Stack<T> does. GetGlobal<std::optional<T>> for a global that
  // may be nil. Lambdas and other callables go in with SetFunction.
  template <class T>
  void SetGlobal(std::string_view name, T&& value) {
    lua_State* L = Checked();
    EH_LUA_STACK_CHECK(L, 0);
    detail::PushArgs(L, 0, std::forward<T>(value));  // +1
    SetGlobalFromTop(name);                          // -1
  }
  template <class T>
  T GetGlobal(std::string_view name) {
    lua_State* L = Checked();
    int base = lua_gettop(L);
    PushGlobal(name);  // +1
    detail::StackRestore restore{L, base};
    return detail::GetArg<T>(L, -1);
  }
  // Sets a global to a script-callable host function (any callable; see Bind.h for the
  // conversions of its parameters and result).
  template <class F>
  void SetFunction(std::string_view name, F f) {
    lua_State* L = Checked();
    EH_LUA_STACK_CHECK(L, 0);
    std::string n(name);
    detail::PushFunction(L, n.c_str(), std::move(f));  // +1
    SetGlobalFromTop(name);                            // -1
  }

  // The same for a function known at compile time: env.SetFunction<&Log>("Log").
  template <auto Fn>
  void SetFunction(std::string_view name) {
    SetFunction(name, detail::FixedFn<Fn>{});
  }

  LuaTable NewTable();

  // Loads and runs a chunk; chunkName is used as given ("chunk" shows as [string "chunk"],
  // "@file" as file). Throws LuaError for syntax and run-time errors.
  void DoString(std::string_view code, const std::string& chunkName = "chunk");
  // Runs a chunk and converts its first result: env.Eval<int>("return 1 + 1").
  template <class R>
  R Eval(std::string_view code, const std::string& chunkName = "eval") {
    lua_State* L = Checked();
    LoadChunk(code, chunkName);  // +2: message handler, chunk
    return detail::FinishCall<R>(L, 0);
  }

  // One incremental step of the garbage collector (the once-a-second collection step).
  void GcStep();
  // A full collection cycle.
  void FullGc();
  // Kilobytes in use by the state.
  int MemoryKb() const;

 private:
  lua_State* Checked() const;
  void SetGlobalFromTop(std::string_view name);
  void PushGlobal(std::string_view name);
  void LoadChunk(std::string_view code, const std::string& chunkName);

  std::shared_ptr<detail::EnvCore> core_;
  std::vector<std::string> nativePaths_;  // host side only: out of scripts' reach
  ApiDocs* docs_ = nullptr;
};

}  // namespace eh::script
