// The bridge's own JNI layer: the VM, the calling thread's JNIEnv, local and global
// reference guards, text conversion and the exception check. Included only by the
// bridge's .cpp files (and by host code that must talk JNI itself, such as the
// benchmarks); it brings in jni.h.
//
// Thread: any; Env() attaches the calling thread on first use and a thread-exit guard
// detaches it again (threads the VM made itself are never detached by us).
#pragma once

#include <jni.h>

#include <string>
#include <string_view>

namespace eh::java::detail {

// ThreadSanitizer cannot see how Java threads synchronise (monitors, Thread.start and
// join run in the uninstrumented VM). The bridge tells it that every crossing into and
// out of Java orders what came before with what comes after, which is what the Java
// memory model gives calls that meet on a monitor or a thread start. No effect otherwise.
#if defined(__SANITIZE_THREAD__)
#define EH_JVM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define EH_JVM_TSAN 1
#endif
#endif
#ifdef EH_JVM_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
inline char g_jvmSync;
inline void ToJava() {
  __tsan_release(&g_jvmSync);
}
inline void FromJava() {
  __tsan_acquire(&g_jvmSync);
}
#else
inline void ToJava() {}
inline void FromJava() {}
#endif

// The VM, or null before it runs. Set once by the platform's file (JvmAndroid.cpp or
// JvmDesktop.cpp) and by Start.
JavaVM* Vm();
void SetVm(JavaVM* vm);

// The VM found or made: the bridge's classes are looked up and its natives registered.
// Called once by the platform's file on the thread that got the VM.
void InitBridge(JNIEnv* env);

// The calling thread's environment once it is known (cleared when the thread detaches).
extern constinit thread_local JNIEnv* tlEnv;
JNIEnv* AttachEnv();

// The calling thread's environment, attaching the thread when needed. JavaBridgeError
// when no VM runs.
inline JNIEnv* Env() {
  if (JNIEnv* env = tlEnv) [[likely]]
    return env;
  return AttachEnv();
}

// A local reference deleted at scope end.
class Local {
 public:
  Local() = default;
  Local(JNIEnv* env, jobject obj) : env_(env), obj_(obj) {}
  Local(Local&& o) noexcept : env_(o.env_), obj_(o.obj_) { o.obj_ = nullptr; }
  Local& operator=(Local&& o) noexcept {
    if (this != &o) {
      reset();
      env_ = o.env_;
      obj_ = o.obj_;
      o.obj_ = nullptr;
    }
    return *this;
  }
  Local(const Local&) = delete;
  Local& operator=(const Local&) = delete;
  ~Local() { reset(); }
  void reset() {
    if (obj_) env_->DeleteLocalRef(obj_);
    obj_ = nullptr;
  }
  jobject get() const { return obj_; }
  jobject release() {
    jobject o = obj_;
    obj_ = nullptr;
    return o;
  }
  explicit operator bool() const { return obj_ != nullptr; }

 private:
  JNIEnv* env_ = nullptr;
  jobject obj_ = nullptr;
};

// Clears the pending exception and throws it as JavaException.
[[noreturn]] void ThrowPending(JNIEnv* env);
// Throws JavaException (and clears it) when an exception is pending.
inline void Check(JNIEnv* env) {
  if (env->ExceptionCheck()) [[unlikely]]
    ThrowPending(env);
}

// Text in both directions, as real UTF-8 (not JNI's modified form). Invalid UTF-8 input
// becomes U+FFFD.
jstring NewString(JNIEnv* env, std::string_view utf8);
std::string ToUtf8(JNIEnv* env, jstring s);

// Loads a class by its binary name ("a.b.C$D") through the bridge's class loader; local ref.
jclass LoadClass(JNIEnv* env, std::string_view name);

// Binds the natives of the proxies' invocation handler class (at bridge start).
void RegisterProxyNatives(JNIEnv* env, jobject handlerClass);

// The text form of a throwable as printStackTrace writes it.
std::string StackTraceOf(JNIEnv* env, jthrowable t);

}  // namespace eh::java::detail
