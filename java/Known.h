// The JDK classes and members the bridge itself uses, looked up once when the bridge
// starts (InitBridge). Internal to the bridge.
//
// Thread: filled once before any other bridge use; read-only afterwards, from any thread.
#pragma once

#include <jni.h>

namespace eh::java::detail {

struct Known {
  jobject loader = nullptr;  // the class loader of the bridge's own classes
  jclass Object = nullptr, Class = nullptr, String = nullptr, CharSequence = nullptr,
         Throwable = nullptr;
  jclass Integer = nullptr, Long = nullptr, Boolean = nullptr, Double = nullptr;
  jclass StringWriter = nullptr, PrintWriter = nullptr, Handler = nullptr;
  jmethodID Class_forName = nullptr, Class_getName = nullptr, Class_getMethods = nullptr,
            Class_getConstructors = nullptr, Class_getField = nullptr;
  jmethodID Method_getName = nullptr, Method_getParameterTypes = nullptr,
            Method_getReturnType = nullptr, Method_getModifiers = nullptr,
            Method_isBridge = nullptr;
  jmethodID Constructor_getParameterTypes = nullptr;
  jmethodID Field_getType = nullptr, Field_getModifiers = nullptr;
  jmethodID Object_toString = nullptr, Throwable_getMessage = nullptr,
            Throwable_printStackTrace = nullptr;
  jmethodID StringWriter_new = nullptr, PrintWriter_new = nullptr;
  jmethodID Integer_valueOf = nullptr, Integer_intValue = nullptr, Long_valueOf = nullptr,
            Long_longValue = nullptr, Boolean_valueOf = nullptr, Boolean_booleanValue = nullptr,
            Double_valueOf = nullptr, Double_doubleValue = nullptr;
  jmethodID Handler_create = nullptr;
};

const Known& K();

}  // namespace eh::java::detail
