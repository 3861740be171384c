// Per-class caches of the bridge: methods, constructors and fields by name, resolved
// through reflection once per class, and the handle's shared reference. Internal.
//
// Thread: any. A class's methods are read once under its lock and never change after;
// fields are added under the lock; the registry of classes has its own lock.
#pragma once

#include <jni.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "java/JavaObject.h"

namespace eh::java::detail {

// A parameter, return or field type. kind is the JNI letter: Z B C S I J F D, V for
// void, L for every reference type (arrays included).
struct TypeInfo {
  char kind = 'V';
  jclass cls = nullptr;  // global; for L only
  std::string name;      // "int", "java.lang.String"
  // For L: whether a value of these classes may be passed (boxing or text).
  bool takesString = false, takesInteger = false, takesLong = false, takesBoolean = false,
       takesDouble = false;
};

struct MethodInfo {
  jmethodID id = nullptr;
  bool isStatic = false;
  std::string name;   // "<init>" for constructors
  std::string owner;  // the class it was looked up in
  std::vector<TypeInfo> params;
  TypeInfo ret;
  // For a method whose parameters are all int, long, boolean or double: their PrimKey, so
  // a call with exactly those kinds is recognised by one compare. 0 otherwise.
  uint64_t primArgs = 0;
  // The return kind when it is V, Z, I, J or D (a primitive call can take it); 0 otherwise.
  char primRet = 0;
};

struct FieldInfo {
  jfieldID id = nullptr;
  bool isStatic = false;
  TypeInfo type;
};

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct ClassInfo {
  jclass cls = nullptr;  // global
  std::string name;

  std::once_flag methodsOnce;
  std::atomic<bool> methodsLoaded{false};
  std::unordered_map<std::string, std::vector<std::unique_ptr<MethodInfo>>, StringHash,
                     std::equal_to<>>
      methods;
  std::vector<std::unique_ptr<MethodInfo>> constructors;
  // The method groups by name again, as an open-addressed table built with them: a call by
  // name hashes its few bytes inline instead of going through std::hash and the buckets.
  struct Slot {
    uint64_t hash = 0;
    std::string_view name;  // the key inside `methods`
    const std::vector<std::unique_ptr<MethodInfo>>* group = nullptr;
  };
  std::vector<Slot> index;  // size a power of two, at most half full

  // The methods of that name, or null; after LoadMethods.
  const std::vector<std::unique_ptr<MethodInfo>>* Find(std::string_view method) const {
    if (index.empty()) return nullptr;
    const uint64_t h = NameHash(method);
    const size_t mask = index.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = index[i];
      if (!s.group) return nullptr;
      if (s.hash == h && Same(s.name, method)) return s.group;
    }
  }
  // Method names are short: a plain loop beats calling memcmp.
  static bool Same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  static uint64_t NameHash(std::string_view s) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
  }

  std::mutex fieldsMu;
  std::unordered_map<std::string, std::unique_ptr<FieldInfo>, StringHash, std::equal_to<>> fields;

  ~ClassInfo();
  // Reads the methods and constructors once; every call by name asks first.
  void LoadMethods(JNIEnv* env) {
    if (!methodsLoaded.load(std::memory_order_acquire)) [[unlikely]]
      ReadMethods(env);
  }
  void ReadMethods(JNIEnv* env);
  const FieldInfo& Field(JNIEnv* env, std::string_view field);
};

// The cache entry of a class (made on first use, kept for the process).
ClassInfo& InfoOfClass(JNIEnv* env, jclass cls);
ClassInfo& InfoByName(JNIEnv* env, std::string_view name);

// Benchmarks only: forgets every class cache, so the next call is a first call. No handle
// or prepared method made before may be used afterwards.
void ForgetClasses();

// What a handle shares between its copies.
struct Ref {
  jobject obj = nullptr;  // global
  bool isClass = false;
  std::atomic<ClassInfo*> statics{nullptr};   // the class whose static members it reaches
  std::atomic<ClassInfo*> instance{nullptr};  // the class of the object itself
  ~Ref();
  static JavaObject Make(JNIEnv* env, jobject local, bool isClass, ClassInfo* known = nullptr);
};

// The fitting method among candidates for args; JavaBridgeError when none or several fit.
const MethodInfo& Pick(JNIEnv* env, const std::vector<std::unique_ptr<MethodInfo>>* candidates,
                       std::string_view owner, std::string_view name,
                       std::span<const JavaValue> args);

// Calls m; target is the object (instance) or the class (static, constructor).
void CallMethod(JNIEnv* env, const MethodInfo& m, jobject target, std::span<const JavaValue> args,
                ResultKind want, JavaObject::Slot& out);

}  // namespace eh::java::detail
