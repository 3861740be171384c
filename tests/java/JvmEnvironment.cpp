// Starts the process's JVM once for the whole test binary, with the build's class path,
// the test fixture classes and -Xcheck:jni (which reports a missed exception check).
#include <gtest/gtest.h>

#include "java/Jvm.h"

namespace {

class JvmEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    eh::java::JvmOptions o;
    o.classPath = eh::java::BuiltClassPath();
    o.classPath.push_back(EH_TEST_FIXTURE_JAR);
    o.checkJni = true;
    // A small heap: references that pile up show as OutOfMemoryError quickly.
    o.extra = {"-Xmx64m"};
    eh::java::StartEmbeddedJvm(o);
  }
};

[[maybe_unused]] const auto* g_env = ::testing::AddGlobalTestEnvironment(new JvmEnvironment);

}  // namespace
