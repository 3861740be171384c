/*
 * Lets Java code call into host objects. MakeJavaProxy puts a shared_ptr to the host object on the
 * heap and passes its address, the peer, to the Java handler as a long. Java hands that number
 * back to InvokeNative, which converts the arguments, runs the proxy's Invoke and converts the
 * answer, and to ReleaseNative, which frees the peer. RegisterProxyNatives has to bind these two
 * entry points before a proxy is called.
 */
#include "java/JavaProxy.h"

#include "java/JniCore.h"
#include "java/Known.h"

namespace eh::java {

using detail::Check;
using detail::K;
using detail::Local;

namespace {

// Boxed types without a test here, such as Float or Short, reach the last line and arrive as
// handles. Such a handle has its own global reference, so the caller may drop o afterwards.
JavaValue FromJava(JNIEnv* env, jobject o) {
  if (!o) return nullptr;
  const detail::Known& k = K();
  if (env->IsInstanceOf(o, k.String)) return detail::ToUtf8(env, static_cast<jstring>(o));
  // Unboxing cannot throw; the checks keep -Xcheck:jni content.
  if (env->IsInstanceOf(o, k.Integer)) {
    const jint v = env->CallIntMethod(o, k.Integer_intValue);
    Check(env);
    return static_cast<int32_t>(v);
  }
  if (env->IsInstanceOf(o, k.Long)) {
    const jlong v = env->CallLongMethod(o, k.Long_longValue);
    Check(env);
    return static_cast<int64_t>(v);
  }
  if (env->IsInstanceOf(o, k.Boolean)) {
    const jboolean v = env->CallBooleanMethod(o, k.Boolean_booleanValue);
    Check(env);
    return v == JNI_TRUE;
  }
  if (env->IsInstanceOf(o, k.Double)) {
    const jdouble v = env->CallDoubleMethod(o, k.Double_doubleValue);
    Check(env);
    return static_cast<double>(v);
  }
  return JavaObject::FromLocal(o);
}

// The cases follow the order of the alternatives in JavaValue, so a change to that variant must be
// mirrored here. The result is a local reference or null. A failed valueOf leaves its exception
// pending for the caller to check.
jobject ToJava(JNIEnv* env, const JavaValue& v) {
  const detail::Known& k = K();
  switch (v.index()) {
    case 0:
      return nullptr;
    case 1:
      return env->CallStaticObjectMethod(k.Boolean, k.Boolean_valueOf,
                                         static_cast<jboolean>(std::get<bool>(v)));
    case 2:
      return env->CallStaticObjectMethod(k.Integer, k.Integer_valueOf,
                                         static_cast<jint>(std::get<int32_t>(v)));
    case 3:
      return env->CallStaticObjectMethod(k.Long, k.Long_valueOf,
                                         static_cast<jlong>(std::get<int64_t>(v)));
    case 4:
      return env->CallStaticObjectMethod(k.Double, k.Double_valueOf, std::get<double>(v));
    case 5:
      return detail::NewString(env, std::get<std::string>(v));
    default: {
      const JavaObject& o = std::get<JavaObject>(v);
      return o.IsNull() ? nullptr : env->NewLocalRef(o.get());
    }
  }
}

jobject JNICALL InvokeNative(JNIEnv* env, jclass, jlong peer, jstring method, jobjectArray args) {
  detail::FromJava();
  // Declared outside the try block, back outlives the catch handlers, so ToJava also runs after a
  // failed call.
  struct Back {
    ~Back() { detail::ToJava(); }
  } back;
  // No C++ exception may unwind into the VM: each one becomes a Java exception here.
  try {
    auto& proxy = *reinterpret_cast<std::shared_ptr<JavaProxy>*>(peer);
    const std::string name = detail::ToUtf8(env, method);
    // A null array counts as no arguments; java.lang.reflect.Proxy passes null for a method
    // without parameters.
    const jsize n = args ? env->GetArrayLength(args) : 0;
    std::vector<JavaValue> values;
    values.reserve(static_cast<size_t>(n));
    for (jsize i = 0; i < n; ++i) {
      Local a(env, env->GetObjectArrayElement(args, i));
      values.push_back(FromJava(env, a.get()));
    }
    JavaValue result = proxy->Invoke(name, values);
    jobject out = ToJava(env, result);
    Check(env);
    return out;
  } catch (const JavaException& e) {
    // Throw only marks the exception as pending; Java sees it once this function has returned.
    env->Throw(static_cast<jthrowable>(e.throwable()->get()));
  } catch (const std::exception& e) {
    jclass rte = env->FindClass("java/lang/RuntimeException");
    env->ThrowNew(rte, e.what());
    env->DeleteLocalRef(rte);
  } catch (...) {
    jclass rte = env->FindClass("java/lang/RuntimeException");
    env->ThrowNew(rte, "host error");
    env->DeleteLocalRef(rte);
  }
  return nullptr;
}

void JNICALL ReleaseNative(JNIEnv*, jclass, jlong peer) {
  detail::FromJava();
  // Gives up the peer's share only: the proxy lives on while host code holds another shared_ptr to
  // it.
  delete reinterpret_cast<std::shared_ptr<JavaProxy>*>(peer);
}

class FunctionRunnable : public JavaProxy {
 public:
  explicit FunctionRunnable(std::function<void()> fn)
      : JavaProxy("java.lang.Runnable"), fn_(std::move(fn)) {}
  JavaValue Invoke(std::string_view method, std::span<const JavaValue>) override {
    if (method == "run" && fn_) fn_();
    return nullptr;
  }

 private:
  std::function<void()> fn_;
};

}  // namespace

JavaObject MakeJavaProxy(std::shared_ptr<JavaProxy> proxy) {
  if (!proxy) throw JavaBridgeError("a Java proxy needs a host object");
  JNIEnv* env = detail::Env();
  // Loading the interface can throw, so it comes before the peer is allocated.
  Local iface(env, detail::LoadClass(env, proxy->javaInterface()));
  auto* peer = new std::shared_ptr<JavaProxy>(std::move(proxy));
  jobject obj = env->CallStaticObjectMethod(K().Handler, K().Handler_create, iface.get(),
                                            reinterpret_cast<jlong>(peer));
  if (env->ExceptionCheck()) {
    // The handler was never made (or its cleaner never registered): the peer is ours.
    if (obj) env->DeleteLocalRef(obj);
    // ThrowPending does not return, so the peer has to be freed first.
    delete peer;
    detail::ThrowPending(env);
  }
  Local made(env, obj);
  return JavaObject::FromLocal(made.get());
}

JavaObject MakeJavaRunnable(std::function<void()> fn) {
  return MakeJavaProxy(std::make_shared<FunctionRunnable>(std::move(fn)));
}

namespace detail {

// The names and signatures must match static native methods of handlerClass. A mismatch leaves a
// Java error pending, which is cleared so that only the JavaBridgeError travels on.
void RegisterProxyNatives(JNIEnv* env, jobject handlerClass) {
  const JNINativeMethod natives[] = {
      {const_cast<char*>("invokeNative"),
       const_cast<char*>("(JLjava/lang/String;[Ljava/lang/Object;)Ljava/lang/Object;"),
       reinterpret_cast<void*>(&InvokeNative)},
      {const_cast<char*>("releaseNative"), const_cast<char*>("(J)V"),
       reinterpret_cast<void*>(&ReleaseNative)},
  };
  if (env->RegisterNatives(static_cast<jclass>(handlerClass), natives, 2) != 0) {
    env->ExceptionClear();
    throw JavaBridgeError("cannot register the Java bridge's natives");
  }
}

}  // namespace detail
}  // namespace eh::java
