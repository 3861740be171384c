// Twelve typed field and method accessors over the Java bridge, for Java calls the host
// does not wrap (the scripts use them; nothing in the host does). Each is one bridge call
// and nothing else: no conversion, no error handling; a null handle is an error raised
// to the caller, as is every Java exception.
//
// Thread: any thread the Java bridge can attach (normally the frame loop).
#pragma once

#include <optional>
#include <span>
#include <string>

#include "java/JavaObject.h"

namespace eh::platform {

class JniHelper {
 public:
  using JavaObject = java::JavaObject;
  using Args = std::span<const java::JavaValue>;

  static JavaObject JavaObjectGetStatic(const JavaObject& o, const std::string& fieldName) {
    return o.GetStatic(fieldName);
  }
  static int JavaObjectGetStaticInt(const JavaObject& o, const std::string& fieldName) {
    return o.GetStaticInt(fieldName);
  }
  static std::optional<std::string> JavaObjectGetStaticString(const JavaObject& o,
                                                              const std::string& fieldName) {
    return o.GetStaticString(fieldName);
  }
  static JavaObject JavaObjectGetField(const JavaObject& o, const std::string& fieldName) {
    return o.Get(fieldName);
  }
  static int JavaObjectGetFieldInt(const JavaObject& o, const std::string& fieldName) {
    return o.GetInt(fieldName);
  }
  static std::optional<std::string> JavaObjectGetFieldString(const JavaObject& o,
                                                             const std::string& fieldName) {
    return o.GetString(fieldName);
  }
  static JavaObject JavaObjectCallStaticFunc(const JavaObject& o, const std::string& methodName,
                                             Args args) {
    return o.CallStaticWith<JavaObject>(methodName, args);
  }
  static int JavaObjectCallStaticFuncInt(const JavaObject& o, const std::string& methodName,
                                         Args args) {
    return o.CallStaticWith<int32_t>(methodName, args);
  }
  static std::optional<std::string> JavaObjectCallStaticFuncString(const JavaObject& o,
                                                                   const std::string& methodName,
                                                                   Args args) {
    return o.CallStaticWith<std::optional<std::string>>(methodName, args);
  }
  static JavaObject JavaObjectCallFunc(const JavaObject& o, const std::string& methodName,
                                       Args args) {
    return o.CallWith<JavaObject>(methodName, args);
  }
  static int JavaObjectCallFuncInt(const JavaObject& o, const std::string& methodName, Args args) {
    return o.CallWith<int32_t>(methodName, args);
  }
  static std::optional<std::string> JavaObjectCallFuncString(const JavaObject& o,
                                                             const std::string& methodName,
                                                             Args args) {
    return o.CallWith<std::optional<std::string>>(methodName, args);
  }
};

}  // namespace eh::platform
