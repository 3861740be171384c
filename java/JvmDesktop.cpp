// The desktop's VM: started by the host itself from the JDK the build found, through the
// invocation API. (A phone build compiles JvmAndroid.cpp in place of this file.)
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
  const jint rc = JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args);
  if (rc != JNI_OK)
    throw JavaBridgeError("cannot start the Java VM (error " + std::to_string(rc) + ")");
  detail::SetVm(vm);
  detail::InitBridge(env);
}

}  // namespace eh::java
