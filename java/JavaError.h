// Errors of the Java bridge.
//
// JavaException: a Java call ended with an exception. It never stays pending in the VM:
// the bridge clears it and throws this, carrying the exception's class name, message and
// the stack trace as Java prints it (what() is that text, causes included). The Java
// object itself rides along, so a host method called from Java that lets this error
// escape hands Java the very same exception again.
//
// JavaBridgeError: the bridge could not make the call at all (a class, method or field
// that does not exist or does not fit the arguments, a null handle, no VM).
//
// Thread: values; any thread.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace eh::java {

class JavaObject;

class JavaBridgeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class JavaException : public std::runtime_error {
 public:
  JavaException(std::string className, std::string message, std::string stackTrace,
                std::shared_ptr<const JavaObject> throwable);

  // "java.lang.IllegalStateException"
  const std::string& className() const { return className_; }
  // The exception's getMessage(), "" when it has none.
  const std::string& message() const { return message_; }
  // As printStackTrace prints it: "java.lang.IllegalStateException: no\n\tat ...".
  const std::string& stackTrace() const { return stackTrace_; }
  // The Java throwable (never null).
  const std::shared_ptr<const JavaObject>& throwable() const { return throwable_; }

 private:
  std::string className_;
  std::string message_;
  std::string stackTrace_;
  std::shared_ptr<const JavaObject> throwable_;
};

}  // namespace eh::java
