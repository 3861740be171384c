// Java proxies and runnables: host objects called from Java threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "java/JavaObject.h"
#include "java/JavaProxy.h"

namespace eh::java {
namespace {

using ::testing::HasSubstr;

JavaObject Fixture() {
  return JavaObject::Class("org.emberhost.test.Fixture");
}

// Implements org.emberhost.test.Fixture$Callback; records where each call ran.
class Recorder : public JavaProxy {
 public:
  Recorder() : JavaProxy("org.emberhost.test.Fixture$Callback") {}
  JavaValue Invoke(std::string_view method, std::span<const JavaValue> args) override {
    std::lock_guard lock(mu);
    threads.push_back(std::this_thread::get_id());
    if (method == "call") {
      const auto& text = std::get<std::string>(args[0]);
      const int n = std::get<int32_t>(args[1]);  // a boxed int arrives as int
      if (text == "throw") throw std::runtime_error("host says no");
      if (text == "java") Fixture().CallStatic("fail", "from Java inside the host");
      // Calls back into the bridge from the Java thread.
      return text + " x" + std::to_string(Fixture().CallStatic<int>("add", n, 1));
    }
    if (method == "ping") {
      ++pings;
      return nullptr;
    }
    if (method == "count") return int32_t{pings};
    throw std::logic_error("unexpected method");
  }
  std::mutex mu;
  std::vector<std::thread::id> threads;
  int pings = 0;
};

TEST(JavaProxyTest, JavaCallsReachTheHostMethodOfTheSameNameOnTheCallingJavaThread) {
  auto rec = std::make_shared<Recorder>();
  JavaObject proxy = MakeJavaProxy(rec);
  EXPECT_EQ(Fixture().CallStatic<std::string>("callOnThread", proxy, "hi", 2),
            "hi x3 on fixture-caller");
  ASSERT_EQ(rec->threads.size(), 1u);
  EXPECT_NE(rec->threads[0], std::this_thread::get_id());

  // Called on this thread: void and primitive results.
  EXPECT_EQ(Fixture().CallStatic<int>("pingAndCount", proxy), 1);
  EXPECT_EQ(rec->threads.back(), std::this_thread::get_id());
  // Object's own methods never reach the host.
  EXPECT_EQ(Fixture().CallStatic<std::string>("describe", proxy), "proxy");
  EXPECT_EQ(rec->threads.size(), 3u);
}

TEST(JavaProxyTest, HostErrorsBecomeJavaExceptionsAndJavaOnesTravelThrough) {
  auto rec = std::make_shared<Recorder>();
  JavaObject proxy = MakeJavaProxy(rec);
  EXPECT_EQ(Fixture().CallStatic<std::string>("callOnThread", proxy, "throw", 0),
            "threw java.lang.RuntimeException: host says no");
  // A Java exception raised inside the host method reaches Java as itself.
  try {
    Fixture().CallStatic<std::string>("callOnThread", proxy, "java", 0);
  } catch (...) {
    FAIL() << "the Java thread caught it";
  }
  EXPECT_THAT(Fixture().CallStatic<std::string>("callOnThread", proxy, "java", 0),
              HasSubstr("threw java.lang.IllegalStateException: from Java inside the host"));
}

TEST(JavaProxyTest, AnInterfaceThatDoesNotExistIsAnErrorAndLeaksNothing) {
  struct Nowhere : JavaProxy {
    Nowhere() : JavaProxy("org.emberhost.test.NoSuchInterface") {}
    JavaValue Invoke(std::string_view, std::span<const JavaValue>) override { return nullptr; }
  };
  auto p = std::make_shared<Nowhere>();
  EXPECT_THROW(MakeJavaProxy(p), JavaBridgeError);
  EXPECT_EQ(p.use_count(), 1);
  struct NotAnInterface : JavaProxy {
    NotAnInterface() : JavaProxy("org.emberhost.test.Fixture") {}
    JavaValue Invoke(std::string_view, std::span<const JavaValue>) override { return nullptr; }
  };
  auto q = std::make_shared<NotAnInterface>();
  EXPECT_THROW(MakeJavaProxy(q), JavaException);  // IllegalArgumentException from Proxy
  EXPECT_EQ(q.use_count(), 1);
}

TEST(JavaProxyTest, JavaKeepsTheHostObjectAliveUntilItLetsGo) {
  auto rec = std::make_shared<Recorder>();
  std::weak_ptr<Recorder> weak = rec;
  {
    JavaObject proxy = MakeJavaProxy(rec);
    rec.reset();
    EXPECT_FALSE(weak.expired());  // held through the Java object
    EXPECT_EQ(Fixture().CallStatic<int>("pingAndCount", proxy), 1);
  }
  // Once collected, the cleaner releases it; poll the collector a bounded number of times.
  JavaObject system = JavaObject::Class("java.lang.System");
  for (int i = 0; i < 200 && !weak.expired(); ++i) {
    system.CallStatic("gc");
    std::this_thread::yield();
  }
  EXPECT_TRUE(weak.expired());
}

TEST(JavaRunnableTest, ARunnableCallsTheHostFunctionOnTheJavaThreadThatRunsIt) {
  std::atomic<int> runs{0};
  std::thread::id where;
  JavaObject r = MakeJavaRunnable([&] {
    where = std::this_thread::get_id();
    // The bridge is usable from there.
    runs += Fixture().CallStatic<int>("add", 0, 1);
  });
  Fixture().CallStatic("runOnThread", r);
  EXPECT_EQ(runs, 1);
  EXPECT_NE(where, std::this_thread::get_id());
  r.Call("run");  // and from this thread, through Runnable.run
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(where, std::this_thread::get_id());
}

}  // namespace
}  // namespace eh::java
