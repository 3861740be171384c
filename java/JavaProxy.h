// Host objects that implement Java interfaces, and host functions as Java runnables.
//
//   class Listener : public JavaProxy {
//    public:
//     Listener() : JavaProxy("com.tolvern.TokenRefreshListener") {}
//     JavaValue Invoke(std::string_view method, std::span<const JavaValue> args) override;
//   };
//   JavaObject listener = MakeJavaProxy(std::make_shared<Listener>());
//   fcm.CallStatic("SetTokenListener", listener);
//
// A Java call to any method of the interface reaches Invoke with the method's name and
// its arguments, on the Java thread that made the call. Arguments arrive as host values:
// boxed primitives as bool, int32_t, int64_t or double, strings as text, null as nullptr,
// everything else as a handle. Invoke's answer is the method's result (boxed for a
// primitive result; nullptr for void). An exception escaping Invoke is thrown in Java:
// a JavaException as the original Java exception, anything else as a RuntimeException
// with its text. equals, hashCode and toString are answered on the Java side.
//
// Lifetime: the Java object keeps the host object alive; once Java no longer reaches it,
// the VM's cleaner thread releases it, so a proxy's destructor may run on that thread.
//
// Thread: MakeJavaProxy and MakeJavaRunnable on any thread; Invoke on Java's threads.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "java/JavaObject.h"

namespace eh::java {

class JavaProxy {
 public:
  explicit JavaProxy(std::string javaInterface) : interface_(std::move(javaInterface)) {}
  virtual ~JavaProxy() = default;
  JavaProxy(const JavaProxy&) = delete;
  JavaProxy& operator=(const JavaProxy&) = delete;

  const std::string& javaInterface() const { return interface_; }

  virtual JavaValue Invoke(std::string_view method, std::span<const JavaValue> args) = 0;

 private:
  std::string interface_;
};

// A new Java object implementing proxy's interface, forwarding to proxy.
JavaObject MakeJavaProxy(std::shared_ptr<JavaProxy> proxy);

// A java.lang.Runnable whose run() calls fn on the thread that runs it.
JavaObject MakeJavaRunnable(std::function<void()> fn);

}  // namespace eh::java
