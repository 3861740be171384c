/*
 * Calls Java constructors and methods and reads fields by name through JNI, choosing among
 * overloads by the C++ argument types. A class name or object leads to one cached ClassInfo, whose
 * methods are read by reflection before the first lookup; Pick then selects a MethodInfo, and
 * CallMethod converts the arguments, calls and fills a Slot. Calls with plain primitive arguments
 * first try PrimFits and CallPrim, and fall back to that general path when the kinds differ. A
 * JavaMethod keeps its picked MethodInfo and so skips the lookup. Handles and prepared methods
 * point into the class table, so its entries must outlive them.
 */
#include "java/JavaObject.h"

#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>

#include "java/ClassInfo.h"
#include "java/JniCore.h"
#include "java/Known.h"

namespace eh::java {

using detail::Check;
using detail::Env;
using detail::K;
using detail::Local;

void ThrowNullText(std::string_view method) {
  throw JavaBridgeError("Java method " + std::string(method) +
                        " returned null where text was expected");
}

namespace detail {
namespace {

TypeInfo TypeOf(JNIEnv* env, jclass cls) {
  TypeInfo t;
  Local name(env, env->CallObjectMethod(cls, K().Class_getName));
  Check(env);
  t.name = ToUtf8(env, static_cast<jstring>(name.get()));
  static const std::map<std::string, char, std::less<>> kPrimitive = {
      {"boolean", 'Z'}, {"byte", 'B'},  {"char", 'C'},   {"short", 'S'}, {"int", 'I'},
      {"long", 'J'},    {"float", 'F'}, {"double", 'D'}, {"void", 'V'}};
  if (auto it = kPrimitive.find(t.name); it != kPrimitive.end()) {
    t.kind = it->second;
    return t;
  }
  t.kind = 'L';
  // A global reference, because the TypeInfo stays in the cache long after the caller's local one
  // is deleted. ~ClassInfo releases it.
  t.cls = static_cast<jclass>(env->NewGlobalRef(cls));
  const Known& k = K();
  // Asks whether a String could be assigned to cls, and likewise for the boxes below, so that Fit
  // needs no JNI call for these. A parameter of type Object takes all five, Number takes Integer,
  // Long and Double, CharSequence takes just String.
  t.takesString = env->IsAssignableFrom(k.String, cls);
  t.takesInteger = env->IsAssignableFrom(k.Integer, cls);
  t.takesLong = env->IsAssignableFrom(k.Long, cls);
  t.takesBoolean = env->IsAssignableFrom(k.Boolean, cls);
  t.takesDouble = env->IsAssignableFrom(k.Double, cls);
  return t;
}

std::vector<TypeInfo> TypesOf(JNIEnv* env, jobjectArray arr) {
  std::vector<TypeInfo> out;
  const jsize n = env->GetArrayLength(arr);
  out.reserve(static_cast<size_t>(n));
  for (jsize i = 0; i < n; ++i) {
    // Scoped to one round of the loop, so a long array does not pile up local references.
    Local c(env, env->GetObjectArrayElement(arr, i));
    out.push_back(TypeOf(env, static_cast<jclass>(c.get())));
  }
  return out;
}

// Guards the table, not the entries. Each ClassInfo sits behind a unique_ptr, so a reference to it
// stays valid after the lock is released and while other classes are added.
std::mutex g_classesMu;
std::map<std::string, std::unique_ptr<ClassInfo>, std::less<>> g_classes;

std::string ClassNameOf(JNIEnv* env, jclass cls) {
  Local name(env, env->CallObjectMethod(cls, K().Class_getName));
  Check(env);
  return ToUtf8(env, static_cast<jstring>(name.get()));
}

// Finds or adds the entry in one locked step. When two threads load the same class at once, the
// second gets the first one's entry and makes no global reference of its own. The name alone is
// the key.
ClassInfo& Register(JNIEnv* env, std::string name, jclass cls) {
  std::lock_guard lock(g_classesMu);
  auto it = g_classes.find(name);
  if (it != g_classes.end()) return *it->second;
  auto info = std::make_unique<ClassInfo>();
  info->cls = static_cast<jclass>(env->NewGlobalRef(cls));
  // Copied here, since the next statement moves name into the map key.
  info->name = name;
  return *g_classes.emplace(std::move(name), std::move(info)).first->second;
}

// How well one argument fits one parameter: 0 not at all, 1 without boxing, 2 boxed.
int Fit(JNIEnv* env, const JavaValue& v, const TypeInfo& p) {
  // The case numbers are the positions of JavaValue's alternatives: null, bool, int32, int64,
  // double, text, JavaObject. ArgTypeName and CallMethod switch on the same positions, so a change
  // in that order must reach all three.
  switch (v.index()) {
    case 0:  // null
      return p.kind == 'L' ? 1 : 0;
    case 1:  // bool
      return p.kind == 'Z' ? 1 : (p.kind == 'L' && p.takesBoolean ? 2 : 0);
    case 2:  // int
      // Widening to long, float or double rates 1 like an exact match; Pick separates those later
      // by specificity. Byte, short and char parameters refuse an int, and boxing gives an
      // Integer, so a Long parameter refuses it too.
      if (p.kind == 'I' || p.kind == 'J' || p.kind == 'F' || p.kind == 'D') return 1;
      return p.kind == 'L' && p.takesInteger ? 2 : 0;
    case 3:  // int64
      if (p.kind == 'J' || p.kind == 'F' || p.kind == 'D') return 1;
      return p.kind == 'L' && p.takesLong ? 2 : 0;
    case 4:  // double
      // A float parameter would narrow the value, so it does not fit.
      if (p.kind == 'D') return 1;
      return p.kind == 'L' && p.takesDouble ? 2 : 0;
    case 5:  // text
      // Text rates 1 even for an Object parameter: it becomes a Java String, which needs no box.
      return p.kind == 'L' && p.takesString ? 1 : 0;
    default: {
      if (p.kind != 'L') return 0;
      const JavaObject& o = std::get<JavaObject>(v);
      // A null handle counts as Java null and fits any reference type; IsInstanceOf is then asked
      // about real objects alone.
      if (o.IsNull()) return 1;
      return env->IsInstanceOf(o.get(), p.cls) ? 1 : 0;
    }
  }
}

// Places the numeric kinds in widening order for AsSpecific. Short and char share a rank, so
// neither beats the other. Boolean and void get 0, which AsSpecific treats as not comparable.
int PrimRank(char k) {
  switch (k) {
    case 'B':
      return 1;
    case 'S':
    case 'C':
      return 2;
    case 'I':
      return 3;
    case 'J':
      return 4;
    case 'F':
      return 5;
    case 'D':
      return 6;
    default:
      return 0;
  }
}

// Whether parameter type a is at least as specific as b.
bool AsSpecific(JNIEnv* env, const TypeInfo& a, const TypeInfo& b) {
  // True when a can be assigned to b: String is as specific as Object, but not the reverse.
  if (a.kind == 'L' && b.kind == 'L') return env->IsAssignableFrom(a.cls, b.cls);
  // A primitive and a reference never outrank each other. With f(int, Integer) and f(Integer, int)
  // called with two ints, both fit by boxing, neither wins, and Pick reports the call as
  // ambiguous.
  if (a.kind == 'L' || b.kind == 'L') return false;
  if (a.kind == b.kind) return true;
  const int ra = PrimRank(a.kind), rb = PrimRank(b.kind);
  // For int against long the ranks are 3 and 4, so int is the more specific.
  return ra && rb && ra < rb;
}

// Needs two methods with the same number of parameters, which Pick ensures by its arity filter.
// Equal types pass too, so this means "at least as specific in each position".
bool MoreSpecific(JNIEnv* env, const MethodInfo& a, const MethodInfo& b) {
  for (size_t i = 0; i < a.params.size(); ++i)
    if (!AsSpecific(env, a.params[i], b.params[i])) return false;
  return true;
}

// Names an argument for error messages. An object is named by its runtime class, not by the type
// the C++ caller had in mind.
std::string ArgTypeName(JNIEnv* env, const JavaValue& v) {
  switch (v.index()) {
    case 0:
      return "null";
    case 1:
      return "boolean";
    case 2:
      return "int";
    case 3:
      return "long";
    case 4:
      return "double";
    case 5:
      return "String";
    default: {
      const JavaObject& o = std::get<JavaObject>(v);
      if (o.IsNull()) return "null";
      Local c(env, env->GetObjectClass(o.get()));
      return ClassNameOf(env, static_cast<jclass>(c.get()));
    }
  }
}

// Spells the attempted call for an error, for example "java.lang.Math.max(int, String)". Declared
// spells the method that exists, without its class.
std::string Signature(JNIEnv* env, std::string_view owner, std::string_view name,
                      std::span<const JavaValue> args) {
  std::string s = std::string(owner) + "." + std::string(name) + "(";
  for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + ArgTypeName(env, args[i]);
  return s + ")";
}

std::string Declared(const MethodInfo& m) {
  std::string s = m.name + "(";
  for (size_t i = 0; i < m.params.size(); ++i) s += (i ? ", " : "") + m.params[i].name;
  return s + ")";
}

// Turns a reflected Method or Constructor into the form the calls use. owner is the class being
// searched, which for an inherited method is not the one that declares it.
std::unique_ptr<MethodInfo> Describe(JNIEnv* env, jobject reflected, bool ctor,
                                     const std::string& owner) {
  const Known& k = K();
  auto m = std::make_unique<MethodInfo>();
  m->owner = owner;
  m->id = env->FromReflectedMethod(reflected);
  // A constructor leaves here with ret at its default V and with primRet 0, so PrimFits refuses
  // it. CallMethod recognises it by the name "<init>".
  if (ctor) {
    m->name = "<init>";
    Local params(env, env->CallObjectMethod(reflected, k.Constructor_getParameterTypes));
    Check(env);
    m->params = TypesOf(env, static_cast<jobjectArray>(params.get()));
    return m;
  }
  Local name(env, env->CallObjectMethod(reflected, k.Method_getName));
  Check(env);
  m->name = ToUtf8(env, static_cast<jstring>(name.get()));
  // 0x8 is the static bit of java.lang.reflect.Modifier.
  m->isStatic = (env->CallIntMethod(reflected, k.Method_getModifiers) & 0x8) != 0;
  Check(env);
  Local params(env, env->CallObjectMethod(reflected, k.Method_getParameterTypes));
  Check(env);
  m->params = TypesOf(env, static_cast<jobjectArray>(params.get()));
  Local ret(env, env->CallObjectMethod(reflected, k.Method_getReturnType));
  Check(env);
  m->ret = TypeOf(env, static_cast<jclass>(ret.get()));
  auto primitive = [](char c) { return c == 'Z' || c == 'I' || c == 'J' || c == 'D'; };
  // Returns such as float, short or byte leave primRet at 0. Those calls go through CallMethod,
  // which converts the result.
  if (primitive(m->ret.kind) || m->ret.kind == 'V') m->primRet = m->ret.kind;
  // A key is built from at most seven kinds, the size of the array below. A longer method keeps
  // primArgs 0, and so does one with any other kind of parameter. A method without parameters
  // passes the test and gets the key of zero kinds.
  if (m->params.size() <= 7) {
    char kinds[7] = {};
    bool all = true;
    for (size_t i = 0; i < m->params.size(); ++i) {
      kinds[i] = m->params[i].kind;
      all = all && primitive(kinds[i]);
    }
    if (all) m->primArgs = PrimKey(kinds, m->params.size());
  }
  return m;
}

// Compares parameter types by name within a group that already shares the method name. The return
// type is left out, so of two methods that differ in nothing else ReadMethods keeps the one
// reported first.
bool SameParams(const MethodInfo& a, const MethodInfo& b) {
  if (a.isStatic != b.isStatic || a.params.size() != b.params.size()) return false;
  for (size_t i = 0; i < a.params.size(); ++i)
    if (a.params[i].name != b.params[i].name) return false;
  return true;
}

const char* KindName(ResultKind k) {
  switch (k) {
    case ResultKind::Void:
      return "nothing";
    case ResultKind::Bool:
      return "bool";
    case ResultKind::Int:
      return "int";
    case ResultKind::Long:
      return "long";
    case ResultKind::Double:
      return "double";
    case ResultKind::Object:
      return "an object";
    case ResultKind::Text:
      return "text";
    case ResultKind::Bytes:
      return "a byte array";
  }
  return "?";
}

// Gives messages such as "Java method java.lang.Math.max(int, int) returns int, not text".
[[noreturn]] void WrongResult(const MethodInfo& m, ResultKind want) {
  throw JavaBridgeError("Java method " + m.owner + "." + Declared(m) + " returns " + m.ret.name +
                        ", not " + KindName(want));
}

// Converts a reference result into out (deletes the local reference).
void TakeObject(JNIEnv* env, const MethodInfo* m, jobject res, ResultKind want,
                JavaObject::Slot& out) {
  Local r(env, res);
  switch (want) {
    case ResultKind::Void:
      return;
    case ResultKind::Object:
      // FromLocal makes its own global reference, so r may drop the local one on return. A null
      // result becomes a null handle.
      out.obj = JavaObject::FromLocal(r.get());
      return;
    case ResultKind::Text: {
      // A null leaves out.text unset, which keeps it apart from an empty string.
      if (!r) return;
      const Known& k = K();
      // The runtime class decides, not the declared one: a method declared to return Object may
      // still answer text. Any other CharSequence, such as a StringBuilder, goes through toString
      // below, which runs Java code and may throw.
      if (env->IsInstanceOf(r.get(), k.String)) {
        out.text = ToUtf8(env, static_cast<jstring>(r.get()));
      } else if (env->IsInstanceOf(r.get(), k.CharSequence)) {
        Local s(env, env->CallObjectMethod(r.get(), k.Object_toString));
        Check(env);
        out.text = ToUtf8(env, static_cast<jstring>(s.get()));
      } else if (m) {
        WrongResult(*m, want);
      } else {
        throw JavaBridgeError("the Java value is not text");
      }
      return;
    }
    case ResultKind::Bytes: {
      if (!r) return;
      // "[B" is JNI's name for byte[]. FindClass returns a new local reference, so it is deleted
      // right after the test, before either throw.
      jclass bytesClass = env->FindClass("[B");
      const bool isBytes = env->IsInstanceOf(r.get(), bytesClass);
      env->DeleteLocalRef(bytesClass);
      if (!isBytes) {
        if (m) WrongResult(*m, want);
        throw JavaBridgeError("the Java value is not a byte array");
      }
      auto arr = static_cast<jbyteArray>(r.get());
      // An empty array stores an empty vector, while null has returned above without storing
      // anything.
      std::vector<uint8_t> bytes(static_cast<size_t>(env->GetArrayLength(arr)));
      env->GetByteArrayRegion(arr, 0, static_cast<jsize>(bytes.size()),
                              reinterpret_cast<jbyte*>(bytes.data()));
      out.bytes = std::move(bytes);
      return;
    }
    // The numeric and boolean kinds end here: an Integer or Boolean object is not unboxed.
    default:
      if (m) WrongResult(*m, want);
      throw JavaBridgeError(std::string("the Java value is an object, not ") + KindName(want));
  }
}

}  // namespace

// Releases the class references that TypeOf and Register made. Method and field ids need no
// release. Without a VM there is nothing left to give back.
ClassInfo::~ClassInfo() {
  if (!Vm()) return;
  JNIEnv* env = Env();
  auto drop = [&](const std::unique_ptr<MethodInfo>& m) {
    for (auto& p : m->params)
      if (p.cls) env->DeleteGlobalRef(p.cls);
    if (m->ret.cls) env->DeleteGlobalRef(m->ret.cls);
  };
  for (auto& [name, group] : methods)
    for (auto& m : group) drop(m);
  for (auto& m : constructors) drop(m);
  for (auto& [name, f] : fields)
    if (f->type.cls) env->DeleteGlobalRef(f->type.cls);
  if (cls) env->DeleteGlobalRef(cls);
}

// The entries are swapped into a map declared outside the locked block, so their destructors and
// JNI calls run after the lock is released.
void ForgetClasses() {
  std::map<std::string, std::unique_ptr<ClassInfo>, std::less<>> gone;
  {
    std::lock_guard lock(g_classesMu);
    gone.swap(g_classes);
  }
}

// Threads that arrive during the first read wait in call_once until it is done, then use the same
// tables.
void ClassInfo::ReadMethods(JNIEnv* env) {
  std::call_once(methodsOnce, [&] {
    const Known& k = K();
    // getMethods reports public methods, inherited ones included, so a private or protected method
    // ends in Pick's "no Java method" error.
    Local arr(env, env->CallObjectMethod(cls, k.Class_getMethods));
    Check(env);
    const jsize n = env->GetArrayLength(static_cast<jobjectArray>(arr.get()));
    for (jsize i = 0; i < n; ++i) {
      Local rm(env, env->GetObjectArrayElement(static_cast<jobjectArray>(arr.get()), i));
      // A bridge method repeats another with a wider return type: the real one serves.
      const bool bridge = env->CallBooleanMethod(rm.get(), k.Method_isBridge);
      Check(env);
      if (bridge) continue;
      auto m = Describe(env, rm.get(), false, name);
      auto& group = methods[m->name];
      bool dup = false;
      for (auto& other : group) dup = dup || SameParams(*other, *m);
      if (!dup) group.push_back(std::move(m));
    }
    // Doubles from 8 until at least half the slots stay empty: 5 names need 10 and get 16, 20
    // names need 40 and get 64. The free slots are what ends the probing in Find for an unknown
    // name.
    size_t size = 8;
    while (size < methods.size() * 2) size *= 2;
    index.resize(size);
    for (const auto& [methodName, group] : methods) {
      const uint64_t h = NameHash(methodName);
      // The mask replaces a modulo because size is a power of two. Find starts at the same slot
      // and steps the same way, so the two must change together.
      size_t i = h & (size - 1);
      while (index[i].group) i = (i + 1) & (size - 1);
      // The slot borrows the map's key and group. Nodes of an unordered_map do not move, and
      // methods is not changed once the index is built.
      index[i] = {h, methodName, &group};
    }
    Local ctors(env, env->CallObjectMethod(cls, k.Class_getConstructors));
    Check(env);
    const jsize nc = env->GetArrayLength(static_cast<jobjectArray>(ctors.get()));
    for (jsize i = 0; i < nc; ++i) {
      Local rc(env, env->GetObjectArrayElement(static_cast<jobjectArray>(ctors.get()), i));
      constructors.push_back(Describe(env, rc.get(), true, name));
    }
    // Must stay last. The release store pairs with the acquire load in LoadMethods, so a thread
    // that sees true also sees the finished tables without taking a lock.
    methodsLoaded.store(true, std::memory_order_release);
  });
}

// The lock is held during the reflection, so a field is resolved once even when threads ask
// together. The returned reference stays valid after unlocking, because entries are held by
// pointer and are not replaced. A failed lookup is not remembered.
const FieldInfo& ClassInfo::Field(JNIEnv* env, std::string_view field) {
  std::lock_guard lock(fieldsMu);
  if (auto it = fields.find(field); it != fields.end()) return *it->second;
  const Known& k = K();
  Local jname(env, NewString(env, field));
  Local rf(env, env->CallObjectMethod(cls, k.Class_getField, jname.get()));
  // getField throws when there is no such public field. The exception has to be cleared before
  // further JNI calls, and the caller gets a JavaBridgeError in its place.
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    throw JavaBridgeError("no public Java field " + name + "." + std::string(field));
  }
  auto f = std::make_unique<FieldInfo>();
  f->id = env->FromReflectedField(rf.get());
  f->isStatic = (env->CallIntMethod(rf.get(), k.Field_getModifiers) & 0x8) != 0;
  Check(env);
  Local type(env, env->CallObjectMethod(rf.get(), k.Field_getType));
  Check(env);
  f->type = TypeOf(env, static_cast<jclass>(type.get()));
  return *fields.emplace(std::string(field), std::move(f)).first->second;
}

// Asks Java for the class name each time, so handles keep the result instead of calling this for
// every access.
ClassInfo& InfoOfClass(JNIEnv* env, jclass cls) {
  return Register(env, ClassNameOf(env, cls), cls);
}

// The lock is dropped before the class is loaded, and Register takes it again: the mutex is not
// recursive, and another thread may have added the class meanwhile, in which case its entry is
// returned.
ClassInfo& InfoByName(JNIEnv* env, std::string_view name) {
  {
    std::lock_guard lock(g_classesMu);
    if (auto it = g_classes.find(name); it != g_classes.end()) return *it->second;
  }
  Local cls(env, LoadClass(env, name));
  // Registered under the name Java gives it, which is the one asked for.
  return Register(env, std::string(name), static_cast<jclass>(cls.get()));
}

Ref::~Ref() {
  if (!obj) return;
  // Dropped on any thread; once the VM is gone there is nothing left to release.
  if (!Vm()) return;
  // Env may throw, and an exception leaving a destructor would end the process.
  try {
    Env()->DeleteGlobalRef(obj);
  } catch (...) {
  }
}

// known presets the class whose statics the handle reaches. A class handle needs it: without it,
// Info would ask for the class of the object, which is java.lang.Class. The local reference stays
// the caller's.
JavaObject Ref::Make(JNIEnv* env, jobject local, bool isClass, ClassInfo* known) {
  if (!local) return JavaObject();
  auto r = std::make_shared<Ref>();
  r->obj = env->NewGlobalRef(local);
  r->isClass = isClass;
  if (known) r->statics = known;
  return JavaObject(std::move(r));
}

// Chooses in two phases, like Java: first without boxing, then with it. For an int32 and the
// overloads f(long) and f(Integer), phase 1 already finds f(long). With f(int) and f(long) both
// fit in phase 1, and f(int) wins as the more specific.
const MethodInfo& Pick(JNIEnv* env, const std::vector<std::unique_ptr<MethodInfo>>* candidates,
                       std::string_view owner, std::string_view name,
                       std::span<const JavaValue> args) {
  // The common case: one method of that name and arity that takes the arguments as they are.
  if (candidates && candidates->size() == 1) {
    const MethodInfo& m = *(*candidates)[0];
    if (m.params.size() == args.size()) {
      bool direct = true;
      for (size_t i = 0; i < args.size() && direct; ++i)
        direct = Fit(env, args[i], m.params[i]) == 1;
      if (direct) return m;
    }
  }
  std::vector<const MethodInfo*> fit;
  for (int phase = 1; phase <= 2 && fit.empty(); ++phase) {
    // No method has that name; the error below is the same as for arguments that do not fit.
    if (!candidates) break;
    for (const auto& m : *candidates) {
      if (m->params.size() != args.size()) continue;
      bool ok = true;
      for (size_t i = 0; i < args.size() && ok; ++i) {
        const int f = Fit(env, args[i], m->params[i]);
        // Phase 2 accepts a mix, so one boxed argument may stand beside others passed directly.
        ok = f != 0 && f <= phase;
      }
      if (ok) fit.push_back(m.get());
    }
  }
  if (fit.empty()) throw JavaBridgeError("no Java method " + Signature(env, owner, name, args));
  if (fit.size() == 1) return *fit[0];
  // The winner must be at least as specific as every other fitting method in each parameter. For
  // null, f(String) beats f(Object), but f(String) and f(Integer) have no winner.
  const MethodInfo* best = nullptr;
  for (const MethodInfo* a : fit) {
    bool beatsAll = true;
    for (const MethodInfo* b : fit)
      if (a != b && !MoreSpecific(env, *a, *b)) beatsAll = false;
    if (beatsAll) {
      best = a;
      break;
    }
  }
  if (!best) {
    std::string all;
    for (const MethodInfo* m : fit) all += (all.empty() ? "" : ", ") + Declared(*m);
    throw JavaBridgeError("ambiguous Java call " + Signature(env, owner, name, args) + ": " + all +
                          " all fit");
  }
  return *best;
}

namespace {

// The JNI functions of one Java type, by its C++ type: the method call and the field read,
// each on an instance and static. Every typed call below picks its pair here.
template <class T>
struct Jni;
// Binds each C++ type to its JNIEnv member functions at compile time. The "A" forms take the
// arguments as a jvalue array. A type without a line below has no definition of Jni and does not
// compile.
#define EH_JNI_TYPE(T, Name)                                               \
  template <>                                                              \
  struct Jni<T> {                                                          \
    static constexpr auto call = &JNIEnv::Call##Name##MethodA;             \
    static constexpr auto callStatic = &JNIEnv::CallStatic##Name##MethodA; \
    static constexpr auto get = &JNIEnv::Get##Name##Field;                 \
    static constexpr auto getStatic = &JNIEnv::GetStatic##Name##Field;     \
  };
EH_JNI_TYPE(jboolean, Boolean)
EH_JNI_TYPE(jbyte, Byte)
EH_JNI_TYPE(jchar, Char)
EH_JNI_TYPE(jshort, Short)
EH_JNI_TYPE(jint, Int)
EH_JNI_TYPE(jlong, Long)
EH_JNI_TYPE(jfloat, Float)
EH_JNI_TYPE(jdouble, Double)
EH_JNI_TYPE(jobject, Object)
#undef EH_JNI_TYPE
template <>
struct Jni<void> {
  static constexpr auto call = &JNIEnv::CallVoidMethodA;
  static constexpr auto callStatic = &JNIEnv::CallStaticVoidMethodA;
};

// Calls method id on target, or on the class target is when isStatic; a Java exception
// stays pending.
template <class T>
[[gnu::always_inline]] inline T CallAs(JNIEnv* env, bool isStatic, jobject target, jmethodID id,
                                       const jvalue* jv) {
  // The static forms want a jclass, so target must be the class itself whenever isStatic is set.
  return isStatic ? (env->*Jni<T>::callStatic)(static_cast<jclass>(target), id, jv)
                  : (env->*Jni<T>::call)(target, id, jv);
}

// The same, throwing the Java exception it raised.
template <class T>
T CallChecked(JNIEnv* env, const MethodInfo& m, jobject target, const jvalue* jv) {
  T r = CallAs<T>(env, m.isStatic, target, m.id, jv);
  // After an exception r has no meaning, so the check comes before anyone can use it.
  Check(env);
  return r;
}

// An integral result, kept in every slot member it converts to.
template <class T>
void PutIntegral(JavaObject::Slot& out, T r) {
  out.i = r, out.l = r, out.d = r;
}

// Reads field id of obj, or of cls when isStatic.
template <class T>
T FieldAs(JNIEnv* env, bool isStatic, jobject obj, jclass cls, jfieldID id) {
  return isStatic ? (env->*Jni<T>::getStatic)(cls, id) : (env->*Jni<T>::get)(obj, id);
}

}  // namespace

// Expects arguments that Fit accepted for m, as Pick and JavaMethod::Invoke ensure; neither their
// count nor their types are tested again. The wanted result is compared with the declared return
// type before the call, so a mismatch throws without having run the method.
void CallMethod(JNIEnv* env, const MethodInfo& m, jobject target, std::span<const JavaValue> args,
                ResultKind want, JavaObject::Slot& out) {
  constexpr size_t kInline = 8;
  jvalue inlineValues[kInline];
  std::vector<jvalue> moreValues;
  jvalue* jv = inlineValues;
  if (args.size() > kInline) {
    moreValues.resize(args.size());
    jv = moreValues.data();
  }
  // Locals made for the arguments (texts, boxes); deleted when the call is over.
  std::vector<Local> temps;
  const Known& k = K();
  for (size_t i = 0; i < args.size(); ++i) {
    const JavaValue& v = args[i];
    const TypeInfo& p = m.params[i];
    // Boxes through the Java valueOf method and keeps the new reference in temps, so it lives
    // until the call has ended.
    auto box = [&](jclass c, jmethodID valueOf, auto x) {
      temps.emplace_back(env, env->CallStaticObjectMethod(c, valueOf, x));
      Check(env);
      jv[i].l = temps.back().get();
    };
    // A whole number as the parameter's kind (Fit allows only kinds it widens to), or
    // boxed as its own.
    auto whole = [&](auto x, jclass boxClass, jmethodID valueOf) {
      switch (p.kind) {
        case 'I':
          // Reached with an int32 alone, since Fit refuses an int64 for an int parameter. The cast
          // is there because the lambda is also compiled for jlong.
          jv[i].i = static_cast<jint>(x);
          break;
        case 'J':
          jv[i].j = x;
          break;
        case 'F':
          // Large numbers may be rounded, as in Java: 16777217 becomes 16777216.
          jv[i].f = static_cast<float>(x);
          break;
        case 'D':
          jv[i].d = static_cast<double>(x);
          break;
        default:
          box(boxClass, valueOf, x);
      }
    };
    switch (v.index()) {
      case 0:
        jv[i].l = nullptr;
        break;
      case 1:
        if (p.kind == 'Z')
          jv[i].z = std::get<bool>(v) ? JNI_TRUE : JNI_FALSE;
        else
          box(k.Boolean, k.Boolean_valueOf, static_cast<jboolean>(std::get<bool>(v)));
        break;
      case 2:
        whole(static_cast<jint>(std::get<int32_t>(v)), k.Integer, k.Integer_valueOf);
        break;
      case 3:
        whole(static_cast<jlong>(std::get<int64_t>(v)), k.Long, k.Long_valueOf);
        break;
      case 4:
        if (p.kind == 'D')
          jv[i].d = std::get<double>(v);
        else
          box(k.Double, k.Double_valueOf, std::get<double>(v));
        break;
      case 5:
        temps.emplace_back(env, NewString(env, std::get<std::string>(v)));
        jv[i].l = temps.back().get();
        break;
      default:
        // The handle's own global reference is passed on, and nullptr for a null handle. The
        // caller's args keep it alive during the call.
        jv[i].l = std::get<JavaObject>(v).get();
        break;
    }
  }

  // FromJava must follow on every way out, exceptions included, so a destructor runs it.
  ToJava();
  struct Back {
    ~Back() { FromJava(); }
  } back;
  // target is the class here. want is not looked at, since a constructor always gives an object.
  if (m.name == "<init>") {
    jobject made = env->NewObjectA(static_cast<jclass>(target), m.id, jv);
    Check(env);
    TakeObject(env, &m, made, ResultKind::Object, out);
    return;
  }
  const char rk = m.ret.kind;
  auto needs = [&](bool ok) {
    if (!ok) WrongResult(m, want);
  };
  switch (want) {
    case ResultKind::Void:
      break;
    case ResultKind::Bool:
      needs(rk == 'Z');
      break;
    case ResultKind::Int:
      // Short, byte and char widen to int without loss; a long result is refused rather than cut.
      needs(rk == 'I' || rk == 'S' || rk == 'B' || rk == 'C');
      break;
    case ResultKind::Long:
      needs(rk == 'J' || rk == 'I' || rk == 'S' || rk == 'B' || rk == 'C');
      break;
    case ResultKind::Double:
      // Any numeric return will do, including long, whose value may then be rounded.
      needs(rk != 'L' && rk != 'V' && rk != 'Z');
      break;
    case ResultKind::Object:
      needs(rk == 'L' || rk == 'V');
      break;  // void answers a null handle
    // Text and bytes need some reference type; whether the object really is one is settled by
    // TakeObject after the call.
    default:
      needs(rk == 'L');
      break;
  }
  // Goes by the declared return type, not by want, because JNI requires the call function that
  // matches the method. With Void wanted, the value is still received and then ignored.
  switch (rk) {
    case 'V':
      CallAs<void>(env, m.isStatic, target, m.id, jv);
      Check(env);
      return;
    case 'Z':
      out.b = CallChecked<jboolean>(env, m, target, jv);
      return;
    case 'B':
      PutIntegral(out, CallChecked<jbyte>(env, m, target, jv));
      return;
    case 'C':
      PutIntegral(out, CallChecked<jchar>(env, m, target, jv));
      return;
    case 'S':
      PutIntegral(out, CallChecked<jshort>(env, m, target, jv));
      return;
    case 'I':
      PutIntegral(out, CallChecked<jint>(env, m, target, jv));
      return;
    case 'J': {
      const jlong r = CallChecked<jlong>(env, m, target, jv);
      // out.i stays untouched, as an int was refused above. A double is exact up to 2^53;
      // 9007199254740993 becomes 9007199254740992.
      out.l = r, out.d = static_cast<double>(r);
      return;
    }
    case 'F':
      out.d = CallChecked<jfloat>(env, m, target, jv);
      return;
    case 'D':
      out.d = CallChecked<jdouble>(env, m, target, jv);
      return;
    default: {
      jobject r = CallAs<jobject>(env, m.isStatic, target, m.id, jv);
      // Does not use CallChecked, so that a reference returned beside an exception can be deleted
      // before the throw.
      if (env->ExceptionCheck()) {
        if (r) env->DeleteLocalRef(r);
        ThrowPending(env);
      }
      TakeObject(env, &m, r, want, out);
      return;
    }
  }
}

// Demands exactly the same kinds, with no widening on either side. An int passed to a long
// parameter, or an int result wanted as long, answers false here and is then handled by the
// general path.
bool PrimFits(const MethodInfo& m, uint64_t key, ResultKind want) {
  if (key != m.primArgs || !m.primRet) return false;
  switch (want) {
    case ResultKind::Void:
      return true;
    case ResultKind::Bool:
      return m.primRet == 'Z';
    case ResultKind::Int:
      return m.primRet == 'I';
    case ResultKind::Long:
      return m.primRet == 'J';
    case ResultKind::Double:
      return m.primRet == 'D';
    default:
      return false;
  }
}

// Only after PrimFits: the arguments' kinds are the parameters', so each payload is the
// jvalue member JNI reads (bool is one byte of 0 or 1, as jboolean).
[[gnu::always_inline]] inline void CallPrim(JNIEnv* env, const MethodInfo& m, jobject target,
                                            const Prim* args, size_t n, PrimResult& out) {
  static_assert(sizeof(jvalue) == sizeof(Prim::j) && sizeof(jboolean) == sizeof(bool));
  // Eight places are enough: Describe gives a key to methods of up to seven parameters, and
  // PrimFits has matched that key.
  jvalue jv[8];
  // Copies the whole payload whatever its kind, which spares a switch per argument. The size
  // assertion above is what allows it.
  for (size_t i = 0; i < n; ++i) std::memcpy(&jv[i], &args[i].j, sizeof(jvalue));
  const bool st = m.isStatic;
  ToJava();
  struct Back {
    ~Back() { FromJava(); }
  } back;
  switch (m.primRet) {
    case 'Z':
      out.z = CallAs<jboolean>(env, st, target, m.id, jv);
      break;
    case 'I':
      out.i = CallAs<jint>(env, st, target, m.id, jv);
      break;
    case 'J':
      out.j = CallAs<jlong>(env, st, target, m.id, jv);
      break;
    case 'D':
      out.d = CallAs<jdouble>(env, st, target, m.id, jv);
      break;
    default:
      CallAs<void>(env, st, target, m.id, jv);
      break;
  }
  // out may hold a meaningless value if Java threw; Check then throws, so the caller does not get
  // to read it.
  Check(env);
}

// The general path for primitive arguments: widening, boxing, overloads and the errors.
void PrimByValue(const Prim* args, size_t n, ResultKind want, PrimResult& out,
                 const std::function<void(std::span<const JavaValue>, JavaObject::Slot&)>& call) {
  // Rebuilds the arguments as JavaValue, lets call do the work, and copies the wanted member back
  // out of the Slot.
  std::vector<JavaValue> values;
  values.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    switch (args[i].kind) {
      case 'Z':
        values.emplace_back(args[i].z);
        break;
      case 'J':
        values.emplace_back(args[i].j);
        break;
      case 'D':
        values.emplace_back(args[i].d);
        break;
      default:
        values.emplace_back(args[i].i);
        break;
    }
  }
  JavaObject::Slot slot;
  call(values, slot);
  out.z = slot.b;
  if (want == ResultKind::Int) out.i = slot.i;
  if (want == ResultKind::Long) out.j = slot.l;
  if (want == ResultKind::Double) out.d = slot.d;
}

}  // namespace detail

// ---- JavaObject

JavaObject JavaObject::Class(std::string_view name) {
  JNIEnv* env = Env();
  // The entry keeps its own global reference, and Make adds another for the handle, so neither
  // depends on the other's release.
  detail::ClassInfo& info = detail::InfoByName(env, name);
  return detail::Ref::Make(env, info.cls, true, &info);
}

JavaObject JavaObject::NewWith(std::string_view className, std::span<const JavaValue> args) {
  JNIEnv* env = Env();
  detail::ClassInfo& info = detail::InfoByName(env, className);
  info.LoadMethods(env);
  // An interface or a class without public constructors has no candidates, so this throws.
  const detail::MethodInfo& m = detail::Pick(env, &info.constructors, info.name, "<init>", args);
  Slot out;
  detail::CallMethod(env, m, info.cls, args, ResultKind::Object, out);
  return std::move(out.obj);
}

JavaObject JavaObject::String(std::string_view text) {
  JNIEnv* env = Env();
  Local s(env, detail::NewString(env, text));
  return FromLocal(s.get());
}

// Leaves the local reference to the caller, who still has to delete it.
JavaObject JavaObject::FromLocal(_jobject* obj) {
  if (!obj) return JavaObject();
  return detail::Ref::Make(Env(), obj, false);
}

// Borrowed: valid while some copy of this handle keeps the shared Ref alive.
_jobject* JavaObject::get() const {
  return ref_ ? ref_->obj : nullptr;
}

bool JavaObject::IsClass() const {
  return ref_ && ref_->isClass;
}

bool JavaObject::SameObject(const JavaObject& other) const {
  // Two null handles are the same object; a null and a real one are not. IsSameObject is needed
  // otherwise, because two references to one object may differ as pointers.
  if (IsNull() || other.IsNull()) return IsNull() == other.IsNull();
  return Env()->IsSameObject(get(), other.get());
}

// Has to come before anything that follows ref_, such as Info.
void JavaObject::CheckNotNull(std::string_view what) const {
  if (!ref_) throw JavaBridgeError("Java call on a null handle: " + std::string(what));
}

detail::ClassInfo& JavaObject::Info() const {
  // The class whose statics this handle reaches: itself for a class handle, else its
  // object's class. Found once per handle.
  detail::ClassInfo* info = ref_->statics.load(std::memory_order_acquire);
  if (info) [[likely]]
    return *info;
  JNIEnv* env = Env();
  Local cls(env, env->GetObjectClass(ref_->obj));
  info = &detail::InfoOfClass(env, static_cast<jclass>(cls.get()));
  // Two threads may both get here, but the class table gives them the same entry, so storing it
  // twice changes nothing.
  ref_->statics.store(info, std::memory_order_release);
  return *info;
}

std::string JavaObject::ClassName() const {
  CheckNotNull("ClassName");
  return Info().name;
}

detail::ClassInfo& JavaObject::CalleeInfo(bool isStatic) const {
  // For a class handle, a static call looks in the class it names, while an instance call such as
  // getName looks in java.lang.Class. For an object both look in its own class.
  if (isStatic || !ref_->isClass) return Info();
  // An instance call on a class handle is a call on the java.lang.Class object.
  detail::ClassInfo* info = ref_->instance.load(std::memory_order_acquire);
  if (!info) {
    info = &detail::InfoOfClass(Env(), K().Class);
    ref_->instance.store(info, std::memory_order_release);
  }
  return *info;
}

void JavaObject::InvokePrim(bool isStatic, std::string_view method, uint64_t key,
                            const detail::Prim* args, size_t n, ResultKind want,
                            detail::PrimResult& out) const {
  CheckNotNull(method);
  JNIEnv* env = Env();
  detail::ClassInfo& info = CalleeInfo(isStatic);
  info.LoadMethods(env);
  // One method of that name taking exactly these kinds: what Pick would choose.
  if (const auto* group = info.Find(method); group && group->size() == 1) {
    const detail::MethodInfo& m = *(*group)[0];
    // A static mismatch is not reported here; it falls through to Invoke, which throws the error
    // with the method's name.
    if (m.isStatic == isStatic && detail::PrimFits(m, key, want)) [[likely]] {
      detail::CallPrim(env, m, isStatic ? info.cls : ref_->obj, args, n, out);
      return;
    }
  }
  // Looks the method up again by name, now with overload choice, widening and boxing.
  detail::PrimByValue(args, n, want, out, [&](std::span<const JavaValue> values, Slot& slot) {
    Invoke(isStatic, method, values, want, slot);
  });
}

void JavaObject::Invoke(bool isStatic, std::string_view method, std::span<const JavaValue> args,
                        ResultKind want, Slot& out) const {
  CheckNotNull(method);
  JNIEnv* env = Env();
  detail::ClassInfo* info = &CalleeInfo(isStatic);
  info->LoadMethods(env);
  const auto* group = info->Find(method);
  const detail::MethodInfo& m = detail::Pick(env, group, info->name, method, args);
  // Checked after the choice, so a static and an instance overload compete in Pick, and an error
  // follows if the wrong sort wins.
  if (m.isStatic != isStatic)
    throw JavaBridgeError("Java method " + info->name + "." + std::string(method) +
                          (isStatic ? " is not static" : " is static"));
  detail::CallMethod(env, m, isStatic ? info->cls : ref_->obj, args, want, out);
}

namespace {

enum class Read { Object, Int, Text, Array };

// Shared by the getters below. It fills out, except for Read::Array, which appends to array and
// sets arrayNull for a null field; other reads may pass a null array.
void ReadField(const JavaObject& self, jobject obj, detail::ClassInfo& info, bool isStatic,
               std::string_view field, Read read, JavaObject::Slot& out,
               std::vector<JavaObject>* array, bool& arrayNull) {
  JNIEnv* env = Env();
  const detail::FieldInfo& f = info.Field(env, field);
  if (f.isStatic != isStatic)
    throw JavaBridgeError("Java field " + info.name + "." + std::string(field) +
                          (isStatic ? " is not static" : " is static"));
  (void)self;
  const auto cls = info.cls;
  if (read == Read::Int) {
    if (f.type.kind != 'I' && f.type.kind != 'S' && f.type.kind != 'B' && f.type.kind != 'C')
      throw JavaBridgeError("Java field " + info.name + "." + std::string(field) + " is " +
                            f.type.name + ", not int");
    // The JNI getter must match the field's declared type; the value then widens to int.
    switch (f.type.kind) {
      case 'I':
        out.i = detail::FieldAs<jint>(env, isStatic, obj, cls, f.id);
        break;
      case 'S':
        out.i = detail::FieldAs<jshort>(env, isStatic, obj, cls, f.id);
        break;
      case 'B':
        out.i = detail::FieldAs<jbyte>(env, isStatic, obj, cls, f.id);
        break;
      default:
        out.i = detail::FieldAs<jchar>(env, isStatic, obj, cls, f.id);
        break;
    }
    return;
  }
  if (f.type.kind != 'L')
    throw JavaBridgeError("Java field " + info.name + "." + std::string(field) + " is " +
                          f.type.name + ", not an object");
  Local v(env, detail::FieldAs<jobject>(env, isStatic, obj, cls, f.id));
  Check(env);
  switch (read) {
    case Read::Object:
      out.obj = JavaObject::FromLocal(v.get());
      return;
    case Read::Text:
      if (!v) return;
      // Judged by the value, so a field declared as Object may hold text. Unlike a method result,
      // another CharSequence is not converted.
      if (!env->IsInstanceOf(v.get(), K().String))
        throw JavaBridgeError("Java field " + info.name + "." + std::string(field) + " is " +
                              f.type.name + ", not text");
      out.text = detail::ToUtf8(env, static_cast<jstring>(v.get()));
      return;
    default: {
      if (!v) {
        arrayNull = true;
        return;
      }
      // Arrays of references are instances of Object[], so String[] passes and int[] does not.
      Local objectArray(env, env->FindClass("[Ljava/lang/Object;"));
      if (!env->IsInstanceOf(v.get(), static_cast<jclass>(objectArray.get())))
        throw JavaBridgeError("Java field " + info.name + "." + std::string(field) + " is " +
                              f.type.name + ", not an array of objects");
      auto arr = static_cast<jobjectArray>(v.get());
      const jsize n = env->GetArrayLength(arr);
      for (jsize i = 0; i < n; ++i) {
        Local e(env, env->GetObjectArrayElement(arr, i));
        // A null element becomes a null handle, so positions match those in Java.
        array->push_back(JavaObject::FromLocal(e.get()));
      }
    }
  }
}

}  // namespace

// Declares out and arrayNull in the function that uses it, which then returns the member it wants.
// The null check stands first because the next step follows ref_.
#define EH_FIELD_READ(isStatic, kind) \
  CheckNotNull(field);                \
  Slot out;                           \
  bool arrayNull = false;             \
  ReadField(*this, ref_->obj, Info(), isStatic, field, kind, out, nullptr, arrayNull)

JavaObject JavaObject::GetStatic(std::string_view field) const {
  EH_FIELD_READ(true, Read::Object);
  return std::move(out.obj);
}
int32_t JavaObject::GetStaticInt(std::string_view field) const {
  EH_FIELD_READ(true, Read::Int);
  return out.i;
}
std::optional<std::string> JavaObject::GetStaticString(std::string_view field) const {
  EH_FIELD_READ(true, Read::Text);
  return std::move(out.text);
}
JavaObject JavaObject::Get(std::string_view field) const {
  EH_FIELD_READ(false, Read::Object);
  return std::move(out.obj);
}
int32_t JavaObject::GetInt(std::string_view field) const {
  EH_FIELD_READ(false, Read::Int);
  return out.i;
}
std::optional<std::string> JavaObject::GetString(std::string_view field) const {
  EH_FIELD_READ(false, Read::Text);
  return std::move(out.text);
}
#undef EH_FIELD_READ

// nullopt means the field is null; an empty Java array gives an empty vector.
std::optional<std::vector<JavaObject>> JavaObject::GetArray(std::string_view field) const {
  CheckNotNull(field);
  Slot out;
  bool arrayNull = false;
  std::vector<JavaObject> items;
  ReadField(*this, ref_->obj, Info(), false, field, Read::Array, out, &items, arrayNull);
  if (arrayNull) return std::nullopt;
  return items;
}

// ---- JavaMethod

JavaMethod JavaMethod::Resolve(JavaObject target, bool isStatic, std::string_view name,
                               std::span<const JavaValue> sample) {
  target.CheckNotNull(name);
  JNIEnv* env = Env();
  detail::ClassInfo& info = target.Info();
  info.LoadMethods(env);
  // The sample values fix the overload for good. Later calls are tested against this method and do
  // not choose again.
  const detail::MethodInfo& m = detail::Pick(env, info.Find(name), info.name, name, sample);
  if (m.isStatic != isStatic)
    throw JavaBridgeError("Java method " + info.name + "." + std::string(name) +
                          (isStatic ? " is not static" : " is static"));
  // Taken before target is moved. It stays valid, since the moved handle keeps the same global
  // reference, and the class reference belongs to the cache.
  jobject callee = isStatic ? static_cast<jobject>(info.cls) : target.get();
  return JavaMethod(std::move(target), &m, isStatic, callee);
}

void JavaMethod::Invoke(std::span<const JavaValue> args, ResultKind want,
                        JavaObject::Slot& out) const {
  if (!method_) throw JavaBridgeError("call of an unresolved Java method");
  JNIEnv* env = Env();
  // Boxing is allowed as well. If the sample chose f(long), a later int32 is widened for it even
  // when an f(int) exists.
  bool fits = args.size() == method_->params.size();
  for (size_t i = 0; i < args.size() && fits; ++i)
    fits = detail::Fit(env, args[i], method_->params[i]) != 0;
  if (!fits)
    throw JavaBridgeError("Java method " + method_->owner + "." + detail::Declared(*method_) +
                          " does not take " +
                          detail::Signature(env, method_->owner, method_->name, args));
  detail::CallMethod(env, *method_, static_ ? target_.Info().cls : target_.get(), args, want, out);
}

void JavaMethod::InvokePrim(uint64_t key, const detail::Prim* args, size_t n, ResultKind want,
                            detail::PrimResult& out) const {
  // Uses the callee stored by Resolve, so a matching call needs no name lookup, class lookup or
  // overload choice.
  if (method_ && detail::PrimFits(*method_, key, want)) [[likely]] {
    detail::CallPrim(Env(), *method_, callee_, args, n, out);
    return;
  }
  if (!method_) throw JavaBridgeError("call of an unresolved Java method");
  // Widening, boxing or a conversion of the result: the general path does it.
  detail::PrimByValue(args, n, want, out,
                      [&](std::span<const JavaValue> values, JavaObject::Slot& slot) {
                        Invoke(values, want, slot);
                      });
}

}  // namespace eh::java
