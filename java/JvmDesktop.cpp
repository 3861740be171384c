// The desktop's VM: started by the host itself from the JDK the build found, through the
// invocation API. (A phone build compiles JvmAndroid.cpp in place of this file.)
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "java/JavaError.h"
#include "java/JniCore.h"
#include "java/Jvm.h"

namespace eh::java {

std::vector<std::string> BuiltClassPath() {
  // An installed host (cmake --install) finds its jars in <prefix>/share/emberhost/java,
  // next to <prefix>/bin; a host run from its build folder, where the build put them.
  std::error_code ec;
  const std::filesystem::path installed =
      std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "share" /
      "emberhost" / "java";
  std::vector<std::string> out;
  std::stringstream in(EH_JAVA_CLASSPATH);
  for (std::string item; std::getline(in, item, ':');) {
    if (item.empty()) continue;
    const std::filesystem::path there = installed / std::filesystem::path(item).filename();
    out.push_back(!ec && std::filesystem::is_regular_file(there, ec) ? there.string() : item);
  }
  return out;
}

namespace {

// The VM's library is opened when the first VM starts, not at process start: it is large,
// its relocations alone cost a start most of its time, and most runs never start a VM.
// JAVA_HOME at run time chooses the JDK when it is set; otherwise the one the build found.
using CreateVm = jint JNICALL(JavaVM**, void**, void*);

CreateVm* LoadCreateVm() {
  std::vector<std::string> candidates;
  if (const char* home = std::getenv("JAVA_HOME"); home && *home)
    candidates.push_back((std::filesystem::path(home) / "lib/server/libjvm.so").string());
  candidates.push_back(EH_JVM_LIBRARY);
  candidates.push_back("libjvm.so");  // the loader's search path
  std::string why;
  for (const auto& c : candidates) {
    if (void* lib = dlopen(c.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
      if (void* f = dlsym(lib, "JNI_CreateJavaVM")) return reinterpret_cast<CreateVm*>(f);
      why += "; " + c + " has no JNI_CreateJavaVM";
      continue;
    }
    const char* e = dlerror();
    why += "; " + (e ? std::string(e) : c);
  }
  throw JavaBridgeError("cannot load the Java VM's library libjvm.so (" + why.substr(2) + ")");
}

}  // namespace

void StartEmbeddedJvm(const JvmOptions& options) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (detail::Vm()) return;

  std::string classPath = "-Djava.class.path=";
  for (size_t i = 0; i < options.classPath.size(); ++i)
    classPath += (i ? ":" : "") + options.classPath[i];
  std::vector<std::string> texts = {classPath, "-Xrs"};
  if (options.checkJni) texts.push_back("-Xcheck:jni");
  texts.insert(texts.end(), options.extra.begin(), options.extra.end());
  std::vector<JavaVMOption> opts(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) opts[i].optionString = texts[i].data();

  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_8;
  args.nOptions = static_cast<jint>(opts.size());
  args.options = opts.data();
  args.ignoreUnrecognized = JNI_FALSE;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  static CreateVm* const createVm = LoadCreateVm();
  const jint rc = createVm(&vm, reinterpret_cast<void**>(&env), &args);
  if (rc != JNI_OK)
    throw JavaBridgeError("cannot start the Java VM (error " + std::to_string(rc) + ")");
  detail::SetVm(vm);
  detail::InitBridge(env);
}

}  // namespace eh::java
