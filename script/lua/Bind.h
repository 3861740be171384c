// Binding host classes for scripts.
//
//   BindClass<ProtobufSocket>(env, "network.ProtobufSocket")
//       .Constructor<std::function<void()>>()
//       .Method("ConnectToServer", &ProtobufSocket::ConnectToServer)
//       .Property("IsConnected", &ProtobufSocket::IsConnected)
//       .Field("OnReceivedMessage", &ProtobufSocket::OnReceivedMessage);
//   BindClass<CoreHelper>(env, "CoreHelper")
//       .StaticMethod("Log", &CoreHelper::Log)
//       .StaticOverloads("ShowAlert", &ShowAlert2, &ShowAlert4)   // by count, then type
//       .StaticProperty("Version", &CoreHelper::Version);
//
// A capture-less lambda, or a function given as a template argument
// (`.StaticMethod<&CoreHelper::Log>("Log")`, `.Method<&Socket::Close>("Close")`), binds as a
// C function that carries nothing to read back: the cheapest call there is. Function
// pointers and member pointers passed as arguments, and lambdas with captures, are stored
// in the function's upvalue instead.
//
// Scripts then write `local s = network.ProtobufSocket(fn)`, `s:ConnectToServer(h, p)`,
// `s.IsConnected`, `s.OnReceivedMessage = function(bytes, ms) ... end`,
// `CoreHelper.Log("x")`.
//
// - The class table is a global, inside nested namespace tables for dotted names.
//   Static members are reached through it; calling it constructs (Constructor / Factory).
//   Assigning a static method or constant is refused as on instances; static fields and
//   properties with a setter take assignments.
// - Instances are userdata holding a std::shared_ptr (engine objects are found through
//   shared_from_this); the same object always gives the same userdata while scripts hold
//   it. A base pointer to an object of a bound subclass shows the subclass.
// - Members: Method takes a member function, or any callable whose first parameter is the
//   object (T&, const T&, T* or std::shared_ptr<T>), so free functions serve as
//   operations of the objects. Field binds a data member (read and assign), Property a
//   getter and an optional setter. Reading a missing member gives nil; assigning one, or
//   a read-only member, is an error.
// - Base<B>() gives the class B's members (B bound first, or lazily bindable) and lets
//   its objects pass where a B is expected.
// - For classes with IsAlive() (engine objects), members of a destroyed object raise
//   "attempt to use a destroyed <Class>"; a member named IsAlive stays callable.
// - Overloads (and several constructors) pick by the number of arguments the script
//   passed, then by their types: the forms taking exactly that many, else those taking
//   more, fewest first (the missing trailing ones arrive as nil: empty optionals, false).
//   Among forms of one count the first whose parameter types fit wins, exact Lua types
//   before Lua's conversions (numeric strings as numbers, numbers as text); with no fit,
//   the first of them runs and its argument error names the culprit.
// - More arguments than a function (or any of its forms) takes is an error naming it:
//   "too many arguments to 'CoreHelper.MD5String' (2 given, takes 1)".
// - A host exception inside any of these becomes a script error carrying its text, with
//   the calling line's position first ("main.lua:12: ..."), as Lua's own error() gives.
//   An error that came out of script code (a callback that failed) travels unchanged.
// - Every closure checks what it reads from its upvalues: a script may replace them
//   through the debug library, and then gets an error, never a wrong pointer.
//
// Thread: frame loop only.
#pragma once

#include <lua.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "script/lua/ApiDocs.h"
#include "script/lua/BindingRegistry.h"
#include "script/lua/Callback.h"
#include "script/lua/LuaEnv.h"
#include "script/lua/Stack.h"
#include "script/lua/detail/Invoke.h"

namespace eh::script {

namespace detail {

struct NoSetter {};

// A property in a members table: a light userdata pointing at an accessor in the
// environment's arena, which starts with this header.
struct AccessorHeader {
  static constexpr uint64_t kMagic = 0x65684163636573ull;  // "ehAcces"
  uint64_t magic = kMagic;
  const void* self;  // this header
  // Stack: the object (or class table) and the key, then anything; pushes the value.
  int (*get)(lua_State* L, void* self);
  // Stack: the object (or class table), the key, the value; null = read-only.
  int (*set)(lua_State* L, void* self);
};

template <class G, class S, bool isStatic, bool checkAlive>
struct Accessor {
  // Not aggregate initialisation in parentheses, which clang 14 does not implement.
  Accessor(AccessorHeader header, G getter, S setter)
      : h(header), g(std::move(getter)), s(std::move(setter)) {}
  AccessorHeader h;
  G g;
  S s;

  // The getter reads nothing past the object, so the stack is left as it came: the value
  // pushed on top is the one returned.
  static int Get(lua_State* L, void* p) {
    auto* a = static_cast<Accessor*>(p);
    if constexpr (isStatic) {
      using T = Traits<G>;
      using R = typename T::Ret;
      static_assert(T::kArity == 0, "a static property's getter takes no arguments");
      if constexpr (std::is_void_v<R>) {
        std::invoke(a->g);
        return 0;
      } else {
        decltype(auto) r = std::invoke(a->g);
        PushValue(L, r);
        return 1;
      }
    } else {
      return CallMethod<G, checkAlive>(L, a->g);
    }
  }
  static int Set(lua_State* L, void* p) {
    auto* a = static_cast<Accessor*>(p);
    if constexpr (std::is_same_v<S, NoSetter>) {
      (void)L;
      (void)a;
      return 0;
    } else if constexpr (isStatic) {
      using T = Traits<S>;
      using A0 = std::tuple_element_t<0, typename T::Args>;
      std::invoke(a->s, GetArg<A0>(L, 3));
      return 0;
    } else {
      // (object, key, value): the value is read in place, without shifting the stack.
      using T = Traits<S>;
      if constexpr (T::kMember) {
        using C = typename T::Class;
        using A0 = std::tuple_element_t<0, typename T::Args>;
        C* self = GetSelf<C, checkAlive>(L);
        std::invoke(a->s, self, GetArg<A0>(L, 3));
      } else {
        using P0 = std::tuple_element_t<0, typename T::Args>;
        using P1 = std::tuple_element_t<1, typename T::Args>;
        if constexpr (checkAlive) CheckAlive(L, 1);
        std::invoke(a->s, GetArg<P0>(L, 1), GetArg<P1>(L, 3));
      }
      return 0;
    }
  }
};

// Accessors sit in members tables, not in upvalues: their header comes first, so the
// lookup can tell them from methods without knowing their type.
template <class G, class S, bool isStatic, bool checkAlive>
void PushAccessor(lua_State* L, G g, S s) {
  using A = Accessor<G, S, isStatic, checkAlive>;
  constexpr bool kWritable = !std::is_same_v<S, NoSetter>;
  A* a = CoreOf(L)->arena.Make<A>(
      AccessorHeader{AccessorHeader::kMagic, nullptr, &A::Get, kWritable ? &A::Set : nullptr},
      std::move(g), std::move(s));
  a->h.self = &a->h;
  lua_pushlightuserdata(L, &a->h);
}

// Non-template parts (Bind.cpp). Each pops the value it is given from the top.
void InstallLazyLookup(lua_State* L);  // the __index on _G behind lazy classes
// Creates the namespace table for a dotted path ("a.b") as a real global, with the lazy
// lookup of its classes behind it.
void EnsureNamespace(lua_State* L, const std::string& path);
void BeginClass(LuaEnv& env, const ClassInfo* cls, const std::string& name);
void AddMember(lua_State* L, const ClassInfo* cls, std::string_view name);
void AddStatic(lua_State* L, const ClassInfo* cls, std::string_view name);
void AddMeta(lua_State* L, const ClassInfo* cls, std::string_view name);
// Takes the form's function and the same as the class's __call (a class with one
// constructor calls it directly).
void AddConstructor(lua_State* L, const ClassInfo* cls, OverloadForm form);
void AddBase(LuaEnv& env, const ClassInfo* cls, const ClassInfo* base, std::type_index baseType,
             void* (*up)(void*));
// Pushes a dispatcher over the forms.size() functions on top, which it replaces; they are
// the forms, in the same order.
void PushOverloadSet(lua_State* L, OverloadSet set, const std::string& name);

template <class D, class B>
void* Upcast(void* p) {
  return static_cast<B*>(static_cast<D*>(p));
}

}  // namespace detail

template <class T>
class ClassBuilder {
 public:
  ClassBuilder(LuaEnv& env, std::string name)
      : env_(env), L_(env.State()), cls_(&detail::ClassOf<T>()), name_(std::move(name)) {
    detail::BeginClass(env_, cls_, name_);
    if (ApiDocs* d = env_.Docs()) d->Class(name_);
  }

  // The environment being bound, for members that must know whose callbacks they keep.
  LuaEnv& Env() const { return env_; }

  template <class B>
  ClassBuilder& Base() {
    static_assert(std::is_base_of_v<B, T>);
    detail::AddBase(env_, cls_, &detail::ClassOf<B>(), std::type_index(typeid(B)),
                    &detail::Upcast<T, B>);
    if (ApiDocs* d = env_.Docs())
      d->Class(name_).bases.push_back(d->ClassRef(&detail::ClassOf<B>()));
    return *this;
  }

  template <class... A>
  ClassBuilder& Constructor(std::string_view doc = {}) {
    return Constructor<A...>(Params(), doc);
  }
  template <class... A>
  ClassBuilder& Constructor(Params params, std::string_view doc = {}) {
    return Factory(
        [](A... a) { return detail::Fresh<T>{std::make_shared<T>(std::forward<A>(a)...)}; }, params,
        doc);
  }
  // A callable answering std::shared_ptr<T> (or T); several factories overload by count.
  template <class F>
  ClassBuilder& Factory(F f, std::string_view doc = {}) {
    return Factory(std::move(f), Params(), doc);
  }
  template <class F>
  ClassBuilder& Factory(F f, Params params, std::string_view doc = {}) {
    EH_LUA_STACK_CHECK(L_, 0);
    using D = std::decay_t<F>;
    const std::string name = Qualified("new");
    detail::PushFunctionClosure(L_, name.c_str(), D(std::move(f)));  // a form
    lua_getupvalue(L_, -1, 1);                                       // the same callable
    lua_pushstring(L_, name.c_str());
    lua_pushcclosure(L_, &detail::ConstructTrampoline<D>, 2);  // called with the class first
    detail::AddConstructor(L_, cls_, detail::FormOf<F>());
    if (ApiDocs* d = env_.Docs()) {
      // Constructors gather into one entry, as they gather into one overload set.
      std::vector<ApiForm> forms{detail::ApiFormOf<detail::Traits<F>, false>(*d)};
      NameForms(forms, params);
      ApiForm& form = forms.front();
      for (ApiMember& m : d->Class(name_).members)
        if (m.kind == "constructor") {
          m.forms.push_back(std::move(form));
          if (m.description.empty()) m.description = std::string(doc);
          return *this;
        }
      d->Add(name_, {"(call)", "constructor", {std::move(form)}, "", false, std::string(doc)});
    }
    return *this;
  }

  template <class F>
  ClassBuilder& Method(std::string_view name, F f, std::string_view doc = {}) {
    return Method(name, std::move(f), Params(), doc);
  }
  template <class F>
  ClassBuilder& Method(std::string_view name, F f, Params params, std::string_view doc = {}) {
    EH_LUA_STACK_CHECK(L_, 0);
    if (ApiDocs* d = env_.Docs())
      NoteCallable(*d, name, "method", {MethodForm<F>(*d)}, params, doc);
    PushMethod(name, std::move(f));
    detail::AddMember(L_, cls_, name);
    return *this;
  }
  // The member function (or free function taking the object) as a template argument:
  // nothing is stored for the call to read.
  template <auto Fn>
  ClassBuilder& Method(std::string_view name, std::string_view doc = {}) {
    return Method(name, detail::FixedFn<Fn>{}, Params(), doc);
  }
  template <auto Fn>
  ClassBuilder& Method(std::string_view name, Params params, std::string_view doc = {}) {
    return Method(name, detail::FixedFn<Fn>{}, params, doc);
  }
  // Forms of one method, picked by argument count and then type; the description, if
  // any, comes before them.
  template <class F0, class... F>
  requires(!std::is_convertible_v<F0, std::string_view> &&
           !std::is_same_v<F0, Params>) ClassBuilder& Overloads(std::string_view name, F0 f0,
                                                                F... fs) {
    return Overloads(name, Params(), std::string_view(), std::move(f0), std::move(fs)...);
  }
  template <class... F>
  ClassBuilder& Overloads(std::string_view name, std::string_view doc, F... fs) {
    return Overloads(name, Params(), doc, std::move(fs)...);
  }
  template <class... F>
  ClassBuilder& Overloads(std::string_view name, Params params, std::string_view doc, F... fs) {
    EH_LUA_STACK_CHECK(L_, 0);
    if (ApiDocs* d = env_.Docs())
      NoteCallable(*d, name, "method", {MethodForm<F>(*d)...}, params, doc);
    detail::OverloadSet set;
    set.method = true;
    (set.Add(detail::FormOf<F>()), ...);
    (PushMethod(name, std::move(fs)), ...);
    detail::PushOverloadSet(L_, std::move(set), Qualified(name));
    detail::AddMember(L_, cls_, name);
    return *this;
  }

  template <class F>
  ClassBuilder& StaticMethod(std::string_view name, F f, std::string_view doc = {}) {
    return StaticMethod(name, std::move(f), Params(), doc);
  }
  template <class F>
  ClassBuilder& StaticMethod(std::string_view name, F f, Params params, std::string_view doc = {}) {
    EH_LUA_STACK_CHECK(L_, 0);
    if (ApiDocs* d = env_.Docs())
      NoteCallable(*d, name, "static", {detail::ApiFormOf<detail::Traits<F>, false>(*d)}, params,
                   doc);
    detail::PushFunction(L_, Qualified(name).c_str(), std::move(f));
    detail::AddStatic(L_, cls_, name);
    return *this;
  }
  // The function as a template argument: bound as a C function that reads no upvalue,
  // as capture-less lambdas are.
  template <auto Fn>
  ClassBuilder& StaticMethod(std::string_view name, std::string_view doc = {}) {
    return StaticMethod(name, detail::FixedFn<Fn>{}, Params(), doc);
  }
  template <auto Fn>
  ClassBuilder& StaticMethod(std::string_view name, Params params, std::string_view doc = {}) {
    return StaticMethod(name, detail::FixedFn<Fn>{}, params, doc);
  }
  template <class F0, class... F>
  requires(!std::is_convertible_v<F0, std::string_view> &&
           !std::is_same_v<F0, Params>) ClassBuilder& StaticOverloads(std::string_view name, F0 f0,
                                                                      F... fs) {
    return StaticOverloads(name, Params(), std::string_view(), std::move(f0), std::move(fs)...);
  }
  template <class... F>
  ClassBuilder& StaticOverloads(std::string_view name, std::string_view doc, F... fs) {
    return StaticOverloads(name, Params(), doc, std::move(fs)...);
  }
  template <class... F>
  ClassBuilder& StaticOverloads(std::string_view name, Params params, std::string_view doc,
                                F... fs) {
    EH_LUA_STACK_CHECK(L_, 0);
    if (ApiDocs* d = env_.Docs())
      NoteCallable(*d, name, "static", {detail::ApiFormOf<detail::Traits<F>, false>(*d)...}, params,
                   doc);
    std::string q = Qualified(name);
    detail::OverloadSet set;
    (set.Add(detail::FormOf<F>()), ...);
    (detail::PushFunction(L_, q.c_str(), std::move(fs)), ...);
    detail::PushOverloadSet(L_, std::move(set), q);
    detail::AddStatic(L_, cls_, name);
    return *this;
  }

  // getter: R (T::*)() const, or a callable taking the object; setter likewise with the value.
  // Params name the arguments of a function-valued member (a callback field's).
  template <class G>
  ClassBuilder& Property(std::string_view name, G getter, std::string_view doc = {}) {
    return Property(name, std::move(getter), Params(), doc);
  }
  template <class G>
  ClassBuilder& Property(std::string_view name, G getter, Params params,
                         std::string_view doc = {}) {
    return AddAccessor<false>(name, std::move(getter), detail::NoSetter{}, "property", params, doc);
  }
  template <class G, class S>
  requires(!std::is_convertible_v<S, std::string_view> &&
           !std::is_same_v<S, Params>) ClassBuilder& Property(std::string_view name, G getter,
                                                              S setter, std::string_view doc = {}) {
    return Property(name, std::move(getter), std::move(setter), Params(), doc);
  }
  template <class G, class S>
  requires(!std::is_convertible_v<S, std::string_view> &&
           !std::is_same_v<S, Params>) ClassBuilder& Property(std::string_view name, G getter,
                                                              S setter, Params params,
                                                              std::string_view doc = {}) {
    return AddAccessor<false>(name, std::move(getter), std::move(setter), "property", params, doc);
  }
  // A data member, read and assigned by scripts; a std::function one is a callback field.
  template <class M>
  ClassBuilder& Field(std::string_view name, M T::*field, std::string_view doc = {}) {
    return Field(name, field, Params(), doc);
  }
  template <class M>
  ClassBuilder& Field(std::string_view name, M T::*field, Params params,
                      std::string_view doc = {}) {
    return AddAccessor<false>(
        name, [field](const T& self) -> const M& { return self.*field; },
        [field](T& self, M v) { self.*field = std::move(v); },
        detail::IsFunction<M>::value ? "callback field" : "field", params, doc);
  }

  // getter: a callable without arguments; setter: a callable taking the value.
  template <class G>
  ClassBuilder& StaticProperty(std::string_view name, G getter, std::string_view doc = {}) {
    return StaticProperty(name, std::move(getter), Params(), doc);
  }
  template <class G>
  ClassBuilder& StaticProperty(std::string_view name, G getter, Params params,
                               std::string_view doc = {}) {
    return AddAccessor<true>(name, std::move(getter), detail::NoSetter{}, "static property", params,
                             doc);
  }
  template <class G, class S>
  requires(!std::is_convertible_v<S, std::string_view> &&
           !std::is_same_v<S, Params>) ClassBuilder& StaticProperty(std::string_view name, G getter,
                                                                    S setter,
                                                                    std::string_view doc = {}) {
    return StaticProperty(name, std::move(getter), std::move(setter), Params(), doc);
  }
  template <class G, class S>
  requires(!std::is_convertible_v<S, std::string_view> &&
           !std::is_same_v<S, Params>) ClassBuilder& StaticProperty(std::string_view name, G getter,
                                                                    S setter, Params params,
                                                                    std::string_view doc = {}) {
    return AddAccessor<true>(name, std::move(getter), std::move(setter), "static property", params,
                             doc);
  }
  // A static variable, read and assigned by scripts.
  template <class V>
  ClassBuilder& StaticField(std::string_view name, V* var, std::string_view doc = {}) {
    return StaticField(name, var, Params(), doc);
  }
  template <class V>
  ClassBuilder& StaticField(std::string_view name, V* var, Params params,
                            std::string_view doc = {}) {
    return AddAccessor<true>(
        name, [var]() -> const V& { return *var; }, [var](V v) { *var = std::move(v); },
        "static field", params, doc);
  }
  // A constant stored on the class table (enum values and the like).
  template <class V>
  ClassBuilder& Constant(std::string_view name, const V& value, std::string_view doc = {}) {
    EH_LUA_STACK_CHECK(L_, 0);
    if (ApiDocs* d = env_.Docs())
      d->Add(name_, {std::string(name),
                     "constant",
                     {},
                     detail::ApiTypeName<V>(*d, true),
                     false,
                     std::string(doc)});
    detail::PushValue(L_, value);
    detail::AddStatic(L_, cls_, name);
    return *this;
  }
  // A metamethod of the instances ("__add", "__eq", "__len"...), a callable as for Method.
  template <class F>
  ClassBuilder& Meta(std::string_view name, F f, std::string_view doc = {}) {
    return Meta(name, std::move(f), Params(), doc);
  }
  template <class F>
  ClassBuilder& Meta(std::string_view name, F f, Params params, std::string_view doc = {}) {
    EH_LUA_STACK_CHECK(L_, 0);
    if (ApiDocs* d = env_.Docs())
      NoteCallable(*d, name, "metamethod", {MethodForm<F>(*d)}, params, doc);
    PushMethod<false>(name, std::move(f));
    detail::AddMeta(L_, cls_, name);
    return *this;
  }

 private:
  // What a script passes to a method: member functions take the object as self, free
  // functions as their first parameter, which the form leaves out.
  template <class F>
  static ApiForm MethodForm(ApiDocs& d) {
    using Tr = detail::Traits<F>;
    return detail::ApiFormOf<Tr, !Tr::kMember>(d);
  }
  void NoteCallable(ApiDocs& d, std::string_view name, const char* kind, std::vector<ApiForm> forms,
                    Params params, std::string_view doc) {
    NameForms(forms, params);
    d.Add(name_, {std::string(name), kind, std::move(forms), "", false, std::string(doc)});
  }

  std::string Qualified(std::string_view member) const {
    return detail::ClassNameOf(L_, cls_) + "." + std::string(member);
  }
  static constexpr bool kHasAlive = requires(const T& t) { bool(t.IsAlive()); };

  // checkCount: refuse more arguments than the method takes (off for metamethods).
  template <bool checkCount = true, class F>
  void PushMethod(std::string_view name, F f) {
    using D = std::decay_t<F>;
    detail::PushCallable<true>(L_, D(std::move(f)));
    lua_pushstring(L_, Qualified(name).c_str());
    if (kHasAlive && name != "IsAlive")
      lua_pushcclosure(L_, &detail::MethodTrampoline<D, kHasAlive, checkCount>, 2);
    else
      lua_pushcclosure(L_, &detail::MethodTrampoline<D, false, checkCount>, 2);
  }

  template <bool isStatic, class G, class S>
  ClassBuilder& AddAccessor(std::string_view name, G g, S s, const char* kind, Params params,
                            std::string_view doc) {
    EH_LUA_STACK_CHECK(L_, 0);
    if (ApiDocs* d = env_.Docs()) {
      constexpr bool kWritable = !std::is_same_v<S, detail::NoSetter>;
      std::string type = detail::ApiTypeName<typename detail::Traits<G>::Ret>(*d, true);
      NameType(type, params);
      d->Add(name_, {std::string(name), kind, {}, std::move(type), kWritable, std::string(doc)});
    }
    detail::PushAccessor<G, S, isStatic, kHasAlive && !isStatic>(L_, std::move(g), std::move(s));
    if constexpr (isStatic)
      detail::AddStatic(L_, cls_, name);
    else
      detail::AddMember(L_, cls_, name);
    return *this;
  }

  LuaEnv& env_;
  lua_State* L_;
  const detail::ClassInfo* cls_;
  std::string name_;
};

// Starts (or continues: binding a name again adds to the same class) the binding of T.
template <class T>
ClassBuilder<T> BindClass(LuaEnv& env, std::string name) {
  return ClassBuilder<T>(env, std::move(name));
}

// A class bound the first time a script names it or one of its objects reaches a script,
// named once. Bases... are given as with Base<B>(); builder(ClassBuilder<T>&) adds the
// members (no builder: none of its own).
//
//   AddLazyClass<Loom, engine::Component>("Loom", [](auto& c) {
//     c.StaticProperty("maxThreads", &MaxThreads, "Worker threads the queue may use.");
//   });
template <class T, class... Bases, class F>
void AddLazyClass(const std::string& name, F builder) {
  BindingRegistry::AddLazy<T>(name, [name, builder = std::move(builder)](LuaEnv& env) {
    ClassBuilder<T> c(env, name);
    (c.template Base<Bases>(), ...);
    builder(c);
  });
}
template <class T, class... Bases>
void AddLazyClass(const std::string& name) {
  AddLazyClass<T, Bases...>(name, [](ClassBuilder<T>&) {});
}

}  // namespace eh::script
