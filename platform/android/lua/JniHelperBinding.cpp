// JniHelper's glue: the twelve accessors, each one bridge call.
#include <span>
#include <string>

#include "platform/android/JniHelper.h"
#include "platform/android/lua/AndroidBinders.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"

namespace eh::platform {
namespace {

using java::JavaObject;
using JH = JniHelper;
using Builder = script::ClassBuilder<JniHelper>;

std::span<const java::JavaValue> Args(const JavaArgs& a) {
  return a.values;
}

void BindFields(Builder& c) {
  c.StaticMethod(
       "JavaObjectGetStatic",
       [](const JavaObject* o, const std::string& f) {
         return Wrap(JH::JavaObjectGetStatic(Need(o), f));
       },
       "The static field of the object's class, as a Java object.")
      .StaticMethod(
          "JavaObjectGetStaticInt",
          [](const JavaObject* o, const std::string& f) {
            return JH::JavaObjectGetStaticInt(Need(o), f);
          },
          "The static int field of the object's class.")
      .StaticMethod(
          "JavaObjectGetStaticString",
          [](const JavaObject* o, const std::string& f) {
            return JH::JavaObjectGetStaticString(Need(o), f);
          },
          "The static String field of the object's class.")
      .StaticMethod(
          "JavaObjectGetField",
          [](const JavaObject* o, const std::string& f) {
            return Wrap(JH::JavaObjectGetField(Need(o), f));
          },
          "The object's field, as a Java object.")
      .StaticMethod(
          "JavaObjectGetFieldInt",
          [](const JavaObject* o, const std::string& f) {
            return JH::JavaObjectGetFieldInt(Need(o), f);
          },
          "The object's int field.")
      .StaticMethod(
          "JavaObjectGetFieldString",
          [](const JavaObject* o, const std::string& f) {
            return JH::JavaObjectGetFieldString(Need(o), f);
          },
          "The object's String field.");
}

void BindCalls(Builder& c) {
  c.StaticMethod(
       "JavaObjectCallStaticFunc",
       [](const JavaObject* o, const std::string& m, const JavaArgs& a) {
         return Wrap(JH::JavaObjectCallStaticFunc(Need(o), m, Args(a)));
       },
       "Calls the static method of the object's class with the arguments; a Java object back.")
      .StaticMethod(
          "JavaObjectCallStaticFuncInt",
          [](const JavaObject* o, const std::string& m, const JavaArgs& a) {
            return JH::JavaObjectCallStaticFuncInt(Need(o), m, Args(a));
          },
          "Calls the static method of the object's class with the arguments; an int back.")
      .StaticMethod(
          "JavaObjectCallStaticFuncString",
          [](const JavaObject* o, const std::string& m, const JavaArgs& a) {
            return JH::JavaObjectCallStaticFuncString(Need(o), m, Args(a));
          },
          "Calls the static method of the object's class with the arguments; a String back.")
      .StaticMethod(
          "JavaObjectCallFunc",
          [](const JavaObject* o, const std::string& m, const JavaArgs& a) {
            return Wrap(JH::JavaObjectCallFunc(Need(o), m, Args(a)));
          },
          "Calls the object's method with the arguments; a Java object back.")
      .StaticMethod(
          "JavaObjectCallFuncInt",
          [](const JavaObject* o, const std::string& m, const JavaArgs& a) {
            return JH::JavaObjectCallFuncInt(Need(o), m, Args(a));
          },
          "Calls the object's method with the arguments; an int back.")
      .StaticMethod(
          "JavaObjectCallFuncString",
          [](const JavaObject* o, const std::string& m, const JavaArgs& a) {
            return JH::JavaObjectCallFuncString(Need(o), m, Args(a));
          },
          "Calls the object's method with the arguments; a String back.");
}

}  // namespace

void BindJniHelper(script::LuaEnv& env) {
  auto c = script::BindClass<JniHelper>(env, "JniHelper");
  BindFields(c);
  BindCalls(c);
}

}  // namespace eh::platform
