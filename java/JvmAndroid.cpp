// A phone's VM: the system loads the host library into its app process and hands over
// the VM in JNI_OnLoad. (The desktop build compiles JvmDesktop.cpp in place of this file.)
#include "java/JavaError.h"
#include "java/JniCore.h"
#include "java/Jvm.h"

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
  eh::java::detail::SetVm(vm);
  try {
    // Here, on the loading thread, FindClass still sees the app's classes.
    eh::java::detail::InitBridge(env);
  } catch (...) {
    return JNI_ERR;
  }
  return JNI_VERSION_1_6;
}

namespace eh::java {

std::vector<std::string> BuiltClassPath() {
  return {};
}

void StartEmbeddedJvm(const JvmOptions&) {
  if (!detail::Vm())
    throw JavaBridgeError("no Java VM: on a phone the system hands it over when it loads the host");
}

}  // namespace eh::java
