// The script API reference, taken from the bindings themselves.
//
// A LuaEnv made with an ApiDocs to fill records, for every class its binders bind, each
// member's kind, its argument and result types (as Lua language-server types) and the
// one-line description given next to it in the glue file:
//
//   BindClass<Socket>(env, "network.Socket")
//       .Method("Close", &Socket::Close, "Closes the connection; idempotent.");
//
// Params, given just before the description, name the arguments:
//
//   .StaticMethod("ShowToast", &Toast, Params("title, text, seconds"), "Shows a toast.")
//   .Overloads("Alert", Params("title, text, okText, cancelText"), "An alert.", &A2, &A4)
//   .StaticOverloads("Make", Params("text; x, y"), "From text or a point.", &FromText, &FromXY)
//   .Method("Get", &Get, Params("url, onDone(code, body)"), "Fetches url.")
//   .Field("OnMessage", &Socket::OnMessage, Params("bytes, ms"), "Called per message.")
//   .Method("Iterate", &Iterate, Params("-> state, control"), "An iterator.")
//
// One list serves every overload, each form taking the leading names it needs; forms with
// different arguments give one list each, separated by ";". "name(a, b)" also names the
// arguments of that argument's function type; for a function-valued member (callback
// field, property) the list names its function type's arguments; "-> a, b" those of a
// returned function. Constructor<A...>(Params(...), doc) and Factory(f, Params(...), doc)
// take them too. The reference marks an argument optional ("name?") when it takes nil
// (std::optional, pointers, callbacks, glue types named "T?") and when it is a trailing one
// only some overloads take. Arguments left unnamed read "arg1"...; `emberhost api` warns of
// them.
//
// Globals set outside the bindings (the start-up chain's) and tables such as a built-in
// module's are recorded with AddGlobal / AddTable where they are set.
//
// CollectApi binds every registered class (lazy ones included) into such an environment;
// Markdown and Annotations write what it found (`emberhost api`). Environments made
// without an ApiDocs record nothing and pay nothing for the descriptions.
//
// Types a glue file converts with its own Stack specialisation read as "any" unless the
// glue names them: template <> inline constexpr const char* kApiTypeName<MyArg> = "string?";
//
// A class that only some build targets (EH_PLATFORM) bind is bound inside an
// ApiPlatformScope naming them; the reference says so beside it, and each build's check
// compares the classes that build has:
//
//   ApiPlatformScope androidOnly(env, {"android-sim"});
//   BindClass<JniHelper>(env, "JniHelper")...;
//
// Thread: frame loop only (recording); the text functions on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "script/lua/Stack.h"
#include "script/lua/detail/Core.h"

namespace eh::script {

class LuaEnv;
class LuaRef;
class LuaTable;
class LuaFunction;

// The script type of a value converted by a glue file's own Stack specialisation.
template <class T>
inline constexpr const char* kApiTypeName = nullptr;

struct ApiForm {
  std::vector<std::string> params;  // one type per argument
  std::string result;               // "" for none
  std::vector<std::string> names;   // the arguments' names, where the glue gives them
};

// The parameter names of a bound member, given before its description (header comment).
// Only an environment that records reads the text.
struct Params {
  constexpr Params() = default;
  constexpr explicit Params(const char* names) : names(names) {}
  const char* names = nullptr;
};

struct ApiMember {
  std::string name;
  // "constructor", "method", "static", "property", "static property", "field",
  // "static field", "callback field", "constant" or "metamethod".
  std::string kind;
  std::vector<ApiForm> forms;  // callables: one per overload, in binding order
  std::string type;            // values: the type read
  bool writable = false;       // values: scripts may assign it
  std::string description;
};

// A table outside the class bindings: a built-in module (what require answers) or a
// script's own object the host calls into. Its members are functions ("function": called
// with a dot; "method": with the table first).
struct ApiTable {
  std::string name;
  std::string kind;  // "module" or "script object"
  std::string description;
  std::vector<ApiMember> members;
};

struct ApiClass {
  std::string name;
  std::vector<std::string> bases;
  bool lazy = false;  // bound the first time a script names it
  std::vector<ApiMember> members;
  // The build targets that bind it; empty: every target.
  std::vector<std::string> platforms;
};

class ApiDocs {
 public:
  ApiClass& Class(const std::string& name);
  // Adds the member, or replaces one of the same name and kind group (binding again).
  void Add(const std::string& className, ApiMember member);

  // A placeholder for a host class's script name, resolved once every class is bound.
  std::string ClassRef(const detail::ClassInfo* cls);
  // Replaces the placeholders with the classes' script names in L's environment.
  void Resolve(lua_State* L);

  const std::map<std::string, ApiClass>& Classes() const { return classes_; }
  // "Class.member" for every member recorded without a description.
  std::vector<std::string> Undescribed() const;
  // "Class.member" for every callable with a parameter left unnamed, or given more names
  // than it has parameters.
  std::vector<std::string> Unnamed() const;

  // A global the host sets outside the class bindings: kind "global" (a value: type),
  // "function" (forms) or "script object" (a table the script sets; its type names the
  // AddTable entry that lists what the host calls on it).
  void AddGlobal(ApiMember global);
  void AddTable(ApiTable table);
  const std::vector<ApiMember>& Globals() const { return globals_; }
  const std::map<std::string, ApiTable>& Tables() const { return tables_; }

  std::string Markdown() const;
  std::string Annotations() const;

  // Classes first recorded from now on are bound only on these targets (ApiPlatformScope).
  void SetPlatforms(std::vector<std::string> platforms) { platforms_ = std::move(platforms); }
  const std::vector<std::string>& Platforms() const { return platforms_; }

 private:
  std::map<std::string, ApiClass> classes_;
  std::vector<ApiMember> globals_;
  std::map<std::string, ApiTable> tables_;
  std::vector<std::string> platforms_;
  std::vector<const detail::ClassInfo*> refs_;
};

// Every class the registry binds (prepared and lazy), recorded from a fresh environment.
ApiDocs CollectApi();

// Gives the forms (one member's overloads) the names of `params`; without names, the
// arguments stay unnamed ("arg1"...).
void NameForms(std::vector<ApiForm>& forms, Params params);
// The same for the arguments of the function types inside a value's type (a callback
// field's): params lists them in order.
void NameType(std::string& type, Params params);
// A form written out by hand: "name: type, name: type" (a type alone leaves its argument
// unnamed) and the result type ("" for none).
ApiForm ParseForm(std::string_view params, std::string_view result);

// Marks the classes bound into env while it lives as bound only on `platforms` (build
// targets, as EH_PLATFORM names them). Nothing in an environment that records nothing.
class ApiPlatformScope {
 public:
  ApiPlatformScope(LuaEnv& env, std::vector<std::string> platforms);
  ~ApiPlatformScope();
  ApiPlatformScope(const ApiPlatformScope&) = delete;
  ApiPlatformScope& operator=(const ApiPlatformScope&) = delete;

 private:
  ApiDocs* docs_;
  std::vector<std::string> outer_;
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};
template <class T, class H, class E, class A>
struct IsStringMap<std::unordered_map<std::string, T, H, E, A>> : std::true_type {};
template <class T>
struct IsShared : std::false_type {};
template <class T>
struct IsShared<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsShared<Fresh<T>> : std::true_type {};  // what a bound constructor answers
template <class T>
struct IsFunction : std::false_type {};
template <class R, class... A>
struct IsFunction<std::function<R(A...)>> : std::true_type {};

template <class T>
std::string ApiTypeName(ApiDocs& d, bool result);

// Where the name of a function type's i-th argument (from 1) goes, once the member's
// Params are known (NameForms, NameType).
std::string ApiNameSlot(int i);

template <class R, class... A>
std::string ApiFunctionType(ApiDocs& d, std::function<R(A...)>*) {
  std::string s = "fun(";
  int i = 0;
  ((s += (i ? ", " : "") + ApiNameSlot(i + 1) + ": " + ApiTypeName<A>(d, false), ++i), ...);
  s += ")";
  if constexpr (!std::is_void_v<R>) s += ": " + ApiTypeName<R>(d, true);
  return s;
}

// The Lua language-server type of T; "T?" where nil passes (parameters taking nil,
// results that may be nil).
template <class T0>
std::string ApiTypeName(ApiDocs& d, bool result) {
  using T = std::remove_cvref_t<T0>;
  if constexpr (kApiTypeName<T> != nullptr) {
    return kApiTypeName<T>;
  } else if constexpr (std::is_void_v<T>) {
    return "";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (kIsInteger<T>) {
    return "integer";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                       std::is_same_v<T, const char*> || std::is_same_v<T, Bytes>) {
    return "string";
  } else if constexpr (std::is_same_v<T, HostDictionaryPtr>) {
    return "table<string, boolean|number|string>?";
  } else if constexpr (std::is_same_v<T, LuaFunction>) {
    return "function";
  } else if constexpr (std::is_same_v<T, LuaTable>) {
    return "table";
  } else if constexpr (std::is_same_v<T, LuaRef>) {
    return "any";
  } else if constexpr (IsOptional<T>::value) {
    return ApiTypeName<typename T::value_type>(d, result) + "?";
  } else if constexpr (IsVector<T>::value) {
    return ApiTypeName<typename T::value_type>(d, result) + "[]";
  } else if constexpr (IsStringMap<T>::value) {
    return "table<string, " + ApiTypeName<typename T::mapped_type>(d, result) + ">";
  } else if constexpr (IsFunction<T>::value) {
    return ApiFunctionType(d, static_cast<T*>(nullptr)) + (result ? "" : "?");
  } else if constexpr (IsShared<T>::value || std::is_pointer_v<T>) {
    using U = std::remove_cv_t<typename std::pointer_traits<T>::element_type>;
    if constexpr (std::is_class_v<U>)
      // Raw pointers may be null either way; shared objects come back non-null.
      return d.ClassRef(&ClassOf<U>()) + (result && IsShared<T>::value ? "" : "?");
    else
      return "any";
  } else if constexpr (ObjectType<T>) {
    return d.ClassRef(&ClassOf<T>());
  } else {
    return "any";
  }
}

template <class Tuple, size_t... I>
std::vector<std::string> ApiParams(ApiDocs& d, std::index_sequence<I...>) {
  return {ApiTypeName<std::tuple_element_t<I, Tuple>>(d, false)...};
}

// The form a script calls: for methods given as free functions, without the object.
template <class Tr, bool dropSelf>
ApiForm ApiFormOf(ApiDocs& d) {
  using Args = typename Tr::Args;
  constexpr size_t n = std::tuple_size_v<Args>;
  ApiForm f;
  if constexpr (dropSelf && n > 0) {
    f.params = [&]<size_t... I>(std::index_sequence<I...>) {
      return std::vector<std::string>{ApiTypeName<std::tuple_element_t<I + 1, Args>>(d, false)...};
    }
    (std::make_index_sequence<n - 1>());
  } else {
    f.params = ApiParams<Args>(d, std::make_index_sequence<n>());
  }
  f.result = ApiTypeName<typename Tr::Ret>(d, true);
  return f;
}

}  // namespace detail

}  // namespace eh::script
