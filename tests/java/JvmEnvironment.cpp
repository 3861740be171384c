// Starts the process's JVM once for the whole test binary, with the build's class path,
// the test fixture classes and -Xcheck:jni (which reports a missed exception check).
#include <gtest/gtest.h>

#include "platform/java/Jvm.h"

namespace {

class JvmEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    eh::platform::java::JvmOptions o;
    o.classPath = eh::platform::java::BuiltClassPath();
    o.classPath.push_back(EH_TEST_FIXTURE_JAR);
    o.checkJni = true;
    // A small heap: references that pile up show as OutOfMemoryError quickly.
    o.extra = {"-Xmx64m"};
    eh::platform::java::StartEmbeddedJvm(o);
  }
};

[[maybe_unused]] const auto* g_env = ::testing::AddGlobalTestEnvironment(new JvmEnvironment);

}  // namespace
