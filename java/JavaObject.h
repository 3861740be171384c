// Handles to Java objects and classes, and calls by name.
//
//   JavaObject build = JavaObject::Class("android.os.Build$VERSION");
//   int sdk = build.GetStaticInt("SDK_INT");
//   JavaObject activity =
//   JavaObject::Class("org.emberhost.player.EmberPlayer").GetStatic("currentActivity");
//   std::optional<std::string> name = activity.Call<std::optional<std::string>>("getPackageName");
//   JavaObject rect = JavaObject::New("android.graphics.Rect");
//   view.Call<void>("getWindowVisibleDisplayFrame", rect);
//
// - A handle holds a global reference, shared by its copies and released when the last
//   copy goes. A Java null is a null handle (IsNull); using it is a JavaBridgeError.
// - Class names are fully qualified; nested classes are written with "$". Classes come
//   from the class loader that loaded the bridge, so app classes resolve on any thread.
// - Methods are found by name and argument types among the class's public methods (its
//   supertypes' included): host int → int (or a wider primitive, or boxed where the
//   parameter takes an Integer), int64_t → long, bool → boolean, double → double, text →
//   String or any supertype of it (CharSequence, Object), a handle → any parameter type
//   its object is an instance of (Context for an activity), nullptr → any reference.
//   Among the fitting methods the most specific wins; none, or several equally specific,
//   is a JavaBridgeError naming the class, the method and the argument types.
// - Static members of an object handle are those of its class. Instance calls on a class
//   handle are calls on the java.lang.Class object.
// - Results: void, bool, int, int64_t, double, std::string (null is an error),
//   std::optional<std::string>, JavaObject, std::optional<std::vector<uint8_t>> (a byte[]).
//   A text result also takes a CharSequence (its toString()); an object result of a void
//   method is a null handle.
// - A Java exception becomes JavaException (JavaError.h); it never stays pending.
// - Method and field lookups are cached per class for the process; local references made
//   by a call are freed before it returns, so calls in a loop do not pile them up.
//
// Thread: any thread; a thread the VM has not seen is attached on its first call and
// detached when it ends. A handle may be used and dropped on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "java/JavaError.h"

class _jobject;  // jni.h's opaque object type; the header itself stays out of here

namespace eh::java {

namespace detail {
struct ClassInfo;
struct Ref;
struct MethodInfo;
}  // namespace detail

class JavaObject;

namespace detail {
// A primitive argument or result: calls with only these need no JavaValue and no result
// slot (the hot path of loops).
struct Prim {
  char kind;  // 'I', 'J', 'Z', 'D'
  union {
    int32_t i;
    int64_t j;
    bool z;
    double d;
  };
};
union PrimResult {
  bool z;
  int32_t i;
  int64_t j;
  double d;
};
template <class T>
inline constexpr bool kPrim =
    std::is_same_v<std::decay_t<T>, int> || std::is_same_v<std::decay_t<T>, int64_t> ||
    std::is_same_v<std::decay_t<T>, bool> || std::is_same_v<std::decay_t<T>, double>;
template <class T>
constexpr char PrimKind() {
  if constexpr (std::is_same_v<T, bool>)
    return 'Z';
  else if constexpr (std::is_same_v<T, int64_t>)
    return 'J';
  else if constexpr (std::is_same_v<T, double>)
    return 'D';
  else
    return 'I';
}
template <class T>
Prim ToPrim(T v) {
  Prim p{};
  p.kind = PrimKind<T>();
  if constexpr (std::is_same_v<T, bool>)
    p.z = v;
  else if constexpr (std::is_same_v<T, int64_t>)
    p.j = v;
  else if constexpr (std::is_same_v<T, double>)
    p.d = v;
  else
    p.i = v;
  return p;
}
// The parameter kinds of a call as one number: the count plus one in the low byte, a kind
// letter in each byte above. 0 for more than seven, which never matches a method.
constexpr uint64_t PrimKey(const char* kinds, size_t n) {
  if (n > 7) return 0;
  uint64_t key = n + 1;
  for (size_t i = 0; i < n; ++i)
    key |= static_cast<uint64_t>(static_cast<unsigned char>(kinds[i])) << (8 * (i + 1));
  return key;
}
template <class... A>
constexpr uint64_t PrimKeyOf() {
  const char kinds[sizeof...(A) + 1] = {PrimKind<std::decay_t<A>>()..., 0};
  return PrimKey(kinds, sizeof...(A));
}
template <class R>
R FromPrim(const PrimResult& out) {
  if constexpr (std::is_void_v<R>)
    return;
  else if constexpr (std::is_same_v<R, bool>)
    return out.z;
  else if constexpr (std::is_same_v<R, int64_t>)
    return out.j;
  else if constexpr (std::is_same_v<R, double>)
    return out.d;
  else
    return out.i;
}
}  // namespace detail

// One argument of a Java call.
using JavaValue =
    std::variant<std::nullptr_t, bool, int32_t, int64_t, double, std::string, JavaObject>;

// What a call should answer; picks the JNI call variant.
enum class ResultKind { Void, Bool, Int, Long, Double, Object, Text, Bytes };

class JavaObject {
 public:
  JavaObject() = default;  // null

  // The class of that name, as a handle for static reads and calls.
  static JavaObject Class(std::string_view name);
  // new name(args...): the public constructor fitting the arguments.
  template <class... A>
  static JavaObject New(std::string_view className, A&&... args);
  static JavaObject NewWith(std::string_view className, std::span<const JavaValue> args);
  // A java.lang.String ("" gives an empty string, not null).
  static JavaObject String(std::string_view text);

  bool IsNull() const { return ref_ == nullptr; }
  explicit operator bool() const { return !IsNull(); }
  bool IsClass() const;
  // Whether both handles refer to the same Java object (two nulls are the same).
  bool SameObject(const JavaObject& other) const;
  // The name of the object's class ("android.app.Activity"); for a class handle, that class.
  std::string ClassName() const;

  // Field reads.
  JavaObject GetStatic(std::string_view field) const;
  int32_t GetStaticInt(std::string_view field) const;
  std::optional<std::string> GetStaticString(std::string_view field) const;
  JavaObject Get(std::string_view field) const;
  int32_t GetInt(std::string_view field) const;
  std::optional<std::string> GetString(std::string_view field) const;
  // An Object[] field (Signature[] and the like); nullopt when the field holds null.
  std::optional<std::vector<JavaObject>> GetArray(std::string_view field) const;

  template <class R = void, class... A>
  R Call(std::string_view method, A&&... args) const;
  template <class R = void, class... A>
  R CallStatic(std::string_view method, A&&... args) const;
  template <class R>
  R CallWith(std::string_view method, std::span<const JavaValue> args) const;
  template <class R>
  R CallStaticWith(std::string_view method, std::span<const JavaValue> args) const;

  // The Java object, for bridge code that talks JNI itself (a local reference is not
  // made: the global one stays owned by the handle).
  _jobject* get() const;
  // Takes over nothing: makes a new global reference to obj (null gives a null handle).
  static JavaObject FromLocal(_jobject* obj);

  struct Slot;  // where a call leaves its result (bridge internals)

 private:
  friend struct detail::Ref;
  friend class JavaMethod;
  explicit JavaObject(std::shared_ptr<detail::Ref> ref) : ref_(std::move(ref)) {}

  void Invoke(bool isStatic, std::string_view method, std::span<const JavaValue> args,
              ResultKind want, Slot& out) const;
  void InvokePrim(bool isStatic, std::string_view method, uint64_t key, const detail::Prim* args,
                  size_t n, ResultKind want, detail::PrimResult& out) const;
  detail::ClassInfo& CalleeInfo(bool isStatic) const;
  void CheckNotNull(std::string_view what) const;
  detail::ClassInfo& Info() const;

  std::shared_ptr<detail::Ref> ref_;
};

// One method of a class, resolved once for given argument types; calling it skips the
// lookup by name (the form for loops that call the same method many times).
//
//   JavaMethod add = JavaMethod::Static(JavaObject::Class("org.x.Calc"), "add", 0, 0);
//   int s = add.Call<int>(2, 3);
class JavaMethod {
 public:
  template <class... A>
  static JavaMethod Static(JavaObject cls, std::string_view name, const A&... sample);
  template <class... A>
  static JavaMethod Instance(JavaObject target, std::string_view name, const A&... sample);

  template <class R = void, class... A>
  R Call(A&&... args) const;

 private:
  void Invoke(std::span<const JavaValue> args, ResultKind want, JavaObject::Slot& out) const;
  void InvokePrim(uint64_t key, const detail::Prim* args, size_t n, ResultKind want,
                  detail::PrimResult& out) const;
  static JavaMethod Resolve(JavaObject target, bool isStatic, std::string_view name,
                            std::span<const JavaValue> sample);
  JavaMethod(JavaObject target, const detail::MethodInfo* m, bool isStatic, _jobject* callee)
      : target_(std::move(target)), method_(m), callee_(callee), static_(isStatic) {}

  JavaObject target_;
  const detail::MethodInfo* method_ = nullptr;  // lives as long as the class cache
  _jobject* callee_ = nullptr;  // the class (static) or the object, held by target_ or the cache
  bool static_ = false;
};

// ---- implementation of the templates

struct JavaObject::Slot {
  ResultKind kind = ResultKind::Void;
  bool b = false;
  int32_t i = 0;
  int64_t l = 0;
  double d = 0;
  JavaObject obj;
  std::optional<std::string> text;
  std::optional<std::vector<uint8_t>> bytes;

  template <class R>
  static constexpr ResultKind KindOf() {
    if constexpr (std::is_void_v<R>)
      return ResultKind::Void;
    else if constexpr (std::is_same_v<R, bool>)
      return ResultKind::Bool;
    else if constexpr (std::is_same_v<R, int32_t>)
      return ResultKind::Int;
    else if constexpr (std::is_same_v<R, int64_t>)
      return ResultKind::Long;
    else if constexpr (std::is_same_v<R, double>)
      return ResultKind::Double;
    else if constexpr (std::is_same_v<R, JavaObject>)
      return ResultKind::Object;
    else if constexpr (std::is_same_v<R, std::optional<std::string>> ||
                       std::is_same_v<R, std::string>)
      return ResultKind::Text;
    else if constexpr (std::is_same_v<R, std::optional<std::vector<uint8_t>>>)
      return ResultKind::Bytes;
    else
      static_assert(sizeof(R) == 0, "unsupported Java result type");
  }
  template <class R>
  R Take(std::string_view method);
};

[[noreturn]] void ThrowNullText(std::string_view method);

template <class R>
R JavaObject::Slot::Take([[maybe_unused]] std::string_view method) {
  if constexpr (std::is_void_v<R>)
    return;
  else if constexpr (std::is_same_v<R, bool>)
    return b;
  else if constexpr (std::is_same_v<R, int32_t>)
    return i;
  else if constexpr (std::is_same_v<R, int64_t>)
    return l;
  else if constexpr (std::is_same_v<R, double>)
    return d;
  else if constexpr (std::is_same_v<R, JavaObject>)
    return std::move(obj);
  else if constexpr (std::is_same_v<R, std::string>) {
    if (!text) ThrowNullText(method);
    return std::move(*text);
  } else if constexpr (std::is_same_v<R, std::optional<std::string>>)
    return std::move(text);
  else
    return std::move(bytes);
}

namespace detail {
template <class A>
JavaValue ToValue(A&& a) {
  using D = std::decay_t<A>;
  if constexpr (std::is_same_v<D, int> || std::is_same_v<D, int32_t>)
    return JavaValue(static_cast<int32_t>(a));
  else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>)
    return JavaValue(std::string(a));
  else if constexpr (std::is_same_v<D, std::string_view>)
    return JavaValue(std::string(a));
  else
    return JavaValue(std::forward<A>(a));
}
}  // namespace detail

template <class... A>
JavaObject JavaObject::New(std::string_view className, A&&... args) {
  const JavaValue values[sizeof...(A) + 1] = {detail::ToValue(std::forward<A>(args))...,
                                              JavaValue()};
  return NewWith(className, std::span<const JavaValue>(values, sizeof...(A)));
}

template <class R, class... A>
R JavaObject::Call(std::string_view method, A&&... args) const {
  if constexpr ((detail::kPrim<A> && ...) && (std::is_void_v<R> || detail::kPrim<R>)) {
    const detail::Prim prims[sizeof...(A) + 1] = {detail::ToPrim(std::decay_t<A>(args))...,
                                                  detail::Prim{}};
    detail::PrimResult out{};
    InvokePrim(false, method, detail::PrimKeyOf<A...>(), prims, sizeof...(A), Slot::KindOf<R>(),
               out);
    return detail::FromPrim<R>(out);
  }
  const JavaValue values[sizeof...(A) + 1] = {detail::ToValue(std::forward<A>(args))...,
                                              JavaValue()};
  return CallWith<R>(method, std::span<const JavaValue>(values, sizeof...(A)));
}

template <class R, class... A>
R JavaObject::CallStatic(std::string_view method, A&&... args) const {
  if constexpr ((detail::kPrim<A> && ...) && (std::is_void_v<R> || detail::kPrim<R>)) {
    const detail::Prim prims[sizeof...(A) + 1] = {detail::ToPrim(std::decay_t<A>(args))...,
                                                  detail::Prim{}};
    detail::PrimResult out{};
    InvokePrim(true, method, detail::PrimKeyOf<A...>(), prims, sizeof...(A), Slot::KindOf<R>(),
               out);
    return detail::FromPrim<R>(out);
  }
  const JavaValue values[sizeof...(A) + 1] = {detail::ToValue(std::forward<A>(args))...,
                                              JavaValue()};
  return CallStaticWith<R>(method, std::span<const JavaValue>(values, sizeof...(A)));
}

template <class R>
R JavaObject::CallWith(std::string_view method, std::span<const JavaValue> args) const {
  Slot out;
  Invoke(false, method, args, Slot::KindOf<R>(), out);
  return out.Take<R>(method);
}

template <class R>
R JavaObject::CallStaticWith(std::string_view method, std::span<const JavaValue> args) const {
  Slot out;
  Invoke(true, method, args, Slot::KindOf<R>(), out);
  return out.Take<R>(method);
}

template <class... A>
JavaMethod JavaMethod::Static(JavaObject cls, std::string_view name, const A&... sample) {
  const JavaValue values[sizeof...(A) + 1] = {detail::ToValue(sample)..., JavaValue()};
  return Resolve(std::move(cls), true, name, std::span<const JavaValue>(values, sizeof...(A)));
}

template <class... A>
JavaMethod JavaMethod::Instance(JavaObject target, std::string_view name, const A&... sample) {
  const JavaValue values[sizeof...(A) + 1] = {detail::ToValue(sample)..., JavaValue()};
  return Resolve(std::move(target), false, name, std::span<const JavaValue>(values, sizeof...(A)));
}

template <class R, class... A>
R JavaMethod::Call(A&&... args) const {
  if constexpr ((detail::kPrim<A> && ...) && (std::is_void_v<R> || detail::kPrim<R>)) {
    const detail::Prim prims[sizeof...(A) + 1] = {detail::ToPrim(std::decay_t<A>(args))...,
                                                  detail::Prim{}};
    detail::PrimResult out{};
    InvokePrim(detail::PrimKeyOf<A...>(), prims, sizeof...(A), JavaObject::Slot::KindOf<R>(), out);
    return detail::FromPrim<R>(out);
  }
  const JavaValue values[sizeof...(A) + 1] = {detail::ToValue(std::forward<A>(args))...,
                                              JavaValue()};
  JavaObject::Slot out;
  Invoke(std::span<const JavaValue>(values, sizeof...(A)), JavaObject::Slot::KindOf<R>(), out);
  return out.Take<R>("");
}

}  // namespace eh::java
