// The glue of Java handles (java::JavaObject), which the Android target's classes take
// and answer.
#include "java/JavaObject.h"
#include "platform/android/lua/AndroidBinders.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"

namespace eh::platform {

void BindJavaObject(script::LuaEnv& env) {
  using java::JavaObject;
  script::BindClass<JavaObject>(env, "JavaObject")
      .Method(
          "ClassName", [](const JavaObject& o) { return o.ClassName(); },
          "The Java class name of the object.")
      .Method(
          "SameObject",
          [](const JavaObject& o, const JavaObject* other) { return o.SameObject(Need(other)); },
          "Whether both refer to the same Java object.");
}

}  // namespace eh::platform
