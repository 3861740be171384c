#include "java/JniCore.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "java/JavaError.h"
#include "java/JavaObject.h"
#include "java/JavaProxy.h"
#include "java/Jvm.h"
#include "java/Known.h"

namespace eh::java {

// what() returns the stack trace. The base class is initialised before the members, so it copies
// stackTrace before the member takes the string by move.
JavaException::JavaException(std::string className, std::string message, std::string stackTrace,
                             std::shared_ptr<const JavaObject> throwable)
    : std::runtime_error(stackTrace),
      className_(std::move(className)),
      message_(std::move(message)),
      stackTrace_(std::move(stackTrace)),
      throwable_(std::move(throwable)) {}

namespace detail {
namespace {

// Null until SetVm stores a VM. Atomic because threads read it while attaching and detaching.
std::atomic<JavaVM*> g_vm{nullptr};
// InitBridge fills this without a lock, so it must have finished before other threads use the
// bridge.
Known g_known;

// Detaches, at thread exit, a thread that Env() attached.
struct Attachment {
  JNIEnv* env = nullptr;
  bool ours = false;
  ~Attachment() {
    tlEnv = nullptr;
    if (ours) {
      if (JavaVM* vm = g_vm.load()) vm->DetachCurrentThread();
    }
  }
};
thread_local Attachment t_attachment;

// FindClass gives a local reference, which ends with the native call that made it. The global one
// keeps the class usable later and on other threads, and keeps its method IDs valid by preventing
// its unloading.
jclass GlobalClass(JNIEnv* env, const char* name) {
  jclass local = env->FindClass(name);
  if (!local) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    throw JavaBridgeError(std::string("the Java bridge cannot find ") + name);
  }
  auto g = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  return g;
}

jmethodID Method(JNIEnv* env, jclass c, const char* name, const char* sig, bool isStatic = false) {
  jmethodID m = isStatic ? env->GetStaticMethodID(c, name, sig) : env->GetMethodID(c, name, sig);
  if (!m) {
    env->ExceptionClear();
    throw JavaBridgeError(std::string("the Java bridge cannot find the method ") + name + sig);
  }
  return m;
}

// UTF-8 → UTF-16 with U+FFFD for bytes that do not form a character.
std::u16string FromUtf8(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  // The bounds test makes a sequence cut off at the end of the text fail like any other malformed
  // one.
  auto cont = [&](size_t k) { return k < n && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    // These defaults stand when no branch matches: one bad byte becomes one U+FFFD and decoding
    // resumes at the next byte.
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if (c >= 0xC2 && c < 0xE0 && cont(i + 1)) {
      // For example, C3 A9 gives (3 << 6) | 0x29 = 0xE9, "é". Lead bytes C0 and C1 are excluded
      // because they could only encode ASCII in an overlong form.
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      len = 2;
    } else if (c >= 0xE0 && c < 0xF0 && cont(i + 1) && cont(i + 2)) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      len = 3;
      // Rejects overlong forms and encoded surrogates. len stays 3, so E0 80 80 becomes a single
      // U+FFFD.
      if (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
    } else if (c >= 0xF0 && c < 0xF5 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
      len = 4;
      // F4 90 80 80 passes the byte tests but decodes to 0x110000, beyond the last code point, and
      // is replaced.
      if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
    }
    i += len;
    if (cp >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits give D83D and whose
      // low ten bits give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Expects a valid code point: ToUtf8 replaces lone surrogates before calling. For example, U+20AC
// becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

const Known& K() {
  return g_known;
}

JavaVM* Vm() {
  return g_vm.load();
}
void SetVm(JavaVM* vm) {
  g_vm.store(vm);
}

constinit thread_local JNIEnv* tlEnv = nullptr;

JNIEnv* AttachEnv() {
  Attachment& a = t_attachment;
  if (a.env) {
    tlEnv = a.env;
    return a.env;
  }
  JavaVM* vm = g_vm.load();
  if (!vm) throw JavaBridgeError("no Java VM is running");
  void* env = nullptr;
  if (vm->GetEnv(&env, JNI_VERSION_1_6) == JNI_OK) {
    a.env = static_cast<JNIEnv*>(env);  // a Java thread, or one attached by someone else
    tlEnv = a.env;
    return a.env;
  }
  JavaVMAttachArgs args{JNI_VERSION_1_6, const_cast<char*>("emberhost"), nullptr};
  if (vm->AttachCurrentThread(&env, &args) != JNI_OK)
    throw JavaBridgeError("cannot attach the thread to the Java VM");
  a.env = static_cast<JNIEnv*>(env);
  a.ours = true;
  tlEnv = a.env;
  return a.env;
}

// Classes come first because the method lookups need them. A missing class or method throws and
// leaves the cache partly filled. The handler class is found with FindClass, so the calling thread
// must be able to see app classes that way.
void InitBridge(JNIEnv* env) {
  Known& k = g_known;
  k.Object = GlobalClass(env, "java/lang/Object");
  k.Class = GlobalClass(env, "java/lang/Class");
  k.String = GlobalClass(env, "java/lang/String");
  k.CharSequence = GlobalClass(env, "java/lang/CharSequence");
  k.Throwable = GlobalClass(env, "java/lang/Throwable");
  k.Integer = GlobalClass(env, "java/lang/Integer");
  k.Long = GlobalClass(env, "java/lang/Long");
  k.Boolean = GlobalClass(env, "java/lang/Boolean");
  k.Double = GlobalClass(env, "java/lang/Double");
  k.StringWriter = GlobalClass(env, "java/io/StringWriter");
  k.PrintWriter = GlobalClass(env, "java/io/PrintWriter");
  k.Handler = GlobalClass(env, "org/emberhost/bridge/NativeInvocationHandler");

  // The three-argument forName is used because it accepts a class loader; LoadClass passes
  // k.loader to it.
  k.Class_forName = Method(env, k.Class, "forName",
                           "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;", true);
  k.Class_getName = Method(env, k.Class, "getName", "()Ljava/lang/String;");
  k.Class_getMethods = Method(env, k.Class, "getMethods", "()[Ljava/lang/reflect/Method;");
  k.Class_getConstructors =
      Method(env, k.Class, "getConstructors", "()[Ljava/lang/reflect/Constructor;");
  k.Class_getField =
      Method(env, k.Class, "getField", "(Ljava/lang/String;)Ljava/lang/reflect/Field;");
  // The reflection classes are held only as local references. Their method IDs stay valid because
  // classes of the boot loader are not unloaded.
  jclass method = env->FindClass("java/lang/reflect/Method");
  k.Method_getName = Method(env, method, "getName", "()Ljava/lang/String;");
  k.Method_getParameterTypes = Method(env, method, "getParameterTypes", "()[Ljava/lang/Class;");
  k.Method_getReturnType = Method(env, method, "getReturnType", "()Ljava/lang/Class;");
  k.Method_getModifiers = Method(env, method, "getModifiers", "()I");
  k.Method_isBridge = Method(env, method, "isBridge", "()Z");
  env->DeleteLocalRef(method);
  jclass ctor = env->FindClass("java/lang/reflect/Constructor");
  k.Constructor_getParameterTypes = Method(env, ctor, "getParameterTypes", "()[Ljava/lang/Class;");
  env->DeleteLocalRef(ctor);
  jclass field = env->FindClass("java/lang/reflect/Field");
  k.Field_getType = Method(env, field, "getType", "()Ljava/lang/Class;");
  k.Field_getModifiers = Method(env, field, "getModifiers", "()I");
  env->DeleteLocalRef(field);
  k.Object_toString = Method(env, k.Object, "toString", "()Ljava/lang/String;");
  k.Throwable_getMessage = Method(env, k.Throwable, "getMessage", "()Ljava/lang/String;");
  k.Throwable_printStackTrace =
      Method(env, k.Throwable, "printStackTrace", "(Ljava/io/PrintWriter;)V");
  k.StringWriter_new = Method(env, k.StringWriter, "<init>", "()V");
  k.PrintWriter_new = Method(env, k.PrintWriter, "<init>", "(Ljava/io/Writer;)V");
  k.Integer_valueOf = Method(env, k.Integer, "valueOf", "(I)Ljava/lang/Integer;", true);
  k.Integer_intValue = Method(env, k.Integer, "intValue", "()I");
  k.Long_valueOf = Method(env, k.Long, "valueOf", "(J)Ljava/lang/Long;", true);
  k.Long_longValue = Method(env, k.Long, "longValue", "()J");
  k.Boolean_valueOf = Method(env, k.Boolean, "valueOf", "(Z)Ljava/lang/Boolean;", true);
  k.Boolean_booleanValue = Method(env, k.Boolean, "booleanValue", "()Z");
  k.Double_valueOf = Method(env, k.Double, "valueOf", "(D)Ljava/lang/Double;", true);
  k.Double_doubleValue = Method(env, k.Double, "doubleValue", "()D");
  k.Handler_create =
      Method(env, k.Handler, "create", "(Ljava/lang/Class;J)Ljava/lang/Object;", true);

  // App classes resolve through the loader of our own classes: on a phone, a thread the
  // host attached sees only the system loader through FindClass.
  jmethodID getLoader = Method(env, k.Class, "getClassLoader", "()Ljava/lang/ClassLoader;");
  jobject loader = env->CallObjectMethod(k.Handler, getLoader);
  Check(env);
  // Null stands for the boot loader in both getClassLoader and forName, so it can be stored and
  // passed on unchanged.
  k.loader = loader ? env->NewGlobalRef(loader) : nullptr;
  env->DeleteLocalRef(loader);

  RegisterProxyNatives(env, k.Handler);
}

// Needs a pending exception and does not return normally. The exception is cleared at once because
// most JNI calls are not allowed while one is pending.
void ThrowPending(JNIEnv* env) {
  auto t = static_cast<jthrowable>(env->ExceptionOccurred());
  env->ExceptionClear();
  const Known& k = g_known;
  // getName and getMessage may themselves fail. Each failure is cleared and leaves the default in
  // place, so the original exception is still reported.
  std::string className = "java.lang.Throwable", message, stack;
  {
    Local cls(env, env->GetObjectClass(t));
    Local name(env, env->CallObjectMethod(cls.get(), k.Class_getName));
    if (!env->ExceptionCheck() && name) className = ToUtf8(env, static_cast<jstring>(name.get()));
    env->ExceptionClear();
    Local msg(env, env->CallObjectMethod(t, k.Throwable_getMessage));
    if (!env->ExceptionCheck() && msg) message = ToUtf8(env, static_cast<jstring>(msg.get()));
    env->ExceptionClear();
  }
  stack = StackTraceOf(env, t);
  // Without a trace, what() still gets text, such as "java.lang.IllegalStateException: closed", or
  // just the class name when there is no message.
  if (stack.empty()) stack = message.empty() ? className : className + ": " + message;
  // The handle makes its own global reference, so the throwable outlives t and InvokeNative can
  // throw the same object back into Java.
  auto holder = std::make_shared<const JavaObject>(JavaObject::FromLocal(t));
  env->DeleteLocalRef(t);
  throw JavaException(std::move(className), std::move(message), std::move(stack),
                      std::move(holder));
}

// Lets Java print the trace into a StringWriter. A failing step is cleared and gives an empty
// string instead of an exception, because ThrowPending calls this while building its own.
std::string StackTraceOf(JNIEnv* env, jthrowable t) {
  const Known& k = g_known;
  Local sw(env, env->NewObject(k.StringWriter, k.StringWriter_new));
  if (env->ExceptionCheck() || !sw) {
    env->ExceptionClear();
    return {};
  }
  Local pw(env, env->NewObject(k.PrintWriter, k.PrintWriter_new, sw.get()));
  if (env->ExceptionCheck() || !pw) {
    env->ExceptionClear();
    return {};
  }
  env->CallVoidMethod(t, k.Throwable_printStackTrace, pw.get());
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return {};
  }
  // Flushing moves anything the PrintWriter still holds into the StringWriter before its text is
  // read.
  jmethodID flush = env->GetMethodID(k.PrintWriter, "flush", "()V");
  env->CallVoidMethod(pw.get(), flush);
  env->ExceptionClear();
  // The ID comes from Object, but the call is virtual and runs StringWriter's own toString.
  Local text(env, env->CallObjectMethod(sw.get(), k.Object_toString));
  if (env->ExceptionCheck() || !text) {
    env->ExceptionClear();
    return {};
  }
  std::string s = ToUtf8(env, static_cast<jstring>(text.get()));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

jstring NewString(JNIEnv* env, std::string_view utf8) {
  bool ascii = true;
  // A zero byte also rules out the short path: NewStringUTF would take it for the end of the text.
  for (char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x80 || c == 0) {
      ascii = false;
      break;
    }
  jstring s;
  // At most 255 bytes, so the terminating zero still fits in buf. The view itself need not be
  // zero-terminated. Empty text takes this path too.
  if (ascii && utf8.size() < 256) {
    // Plain ASCII is the same in JNI's modified UTF-8; the common case skips the copy.
    char buf[256];
    std::memcpy(buf, utf8.data(), utf8.size());
    buf[utf8.size()] = 0;
    s = env->NewStringUTF(buf);
  } else {
    std::u16string w = FromUtf8(utf8);
    s = env->NewString(reinterpret_cast<const jchar*>(w.data()), static_cast<jsize>(w.size()));
  }
  Check(env);
  return s;
}

// A null string gives empty text, so callers that must tell the two apart test for null first.
std::string ToUtf8(JNIEnv* env, jstring s) {
  if (!s) return {};
  const jsize n = env->GetStringLength(s);
  std::u16string w(static_cast<size_t>(n), u'\0');
  // Reads UTF-16 because JNI's own UTF-8 functions use the modified form, which writes a character
  // beyond U+FFFF as two encoded surrogates.
  env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(w.data()));
  std::string out;
  out.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    uint32_t c = w[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i skips the low half
      // just used.
      c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;  // a lone surrogate
    }
    AppendUtf8(out, c);
  }
  return out;
}

// Takes names with dots, as forName does, and returns a local reference that the caller has to
// free. JNI_TRUE also initialises the class, so its static initialiser may run, and fail, here.
jclass LoadClass(JNIEnv* env, std::string_view name) {
  const Known& k = g_known;
  Local jname(env, NewString(env, name));
  auto cls = static_cast<jclass>(
      env->CallStaticObjectMethod(k.Class, k.Class_forName, jname.get(), JNI_TRUE, k.loader));
  if (env->ExceptionCheck()) {
    Local t(env, env->ExceptionOccurred());
    env->ExceptionClear();
    jclass notFound = env->FindClass("java/lang/ClassNotFoundException");
    // A missing class becomes a JavaBridgeError. Other failures, such as an error in a static
    // initialiser, are made pending again because ThrowPending reads the exception from env.
    const bool missing = notFound && env->IsInstanceOf(t.get(), notFound);
    env->DeleteLocalRef(notFound);
    if (missing) throw JavaBridgeError("no Java class " + std::string(name));
    env->Throw(static_cast<jthrowable>(t.get()));
    ThrowPending(env);
  }
  return cls;
}

}  // namespace detail
}  // namespace eh::java

namespace eh::java {
// Tells only that a VM has been set, not that InitBridge has finished.
bool JvmRunning() {
  return detail::Vm() != nullptr;
}
}  // namespace eh::java
