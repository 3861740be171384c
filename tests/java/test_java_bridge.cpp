// The Java bridge: class handles, method matching, results, fields, errors, references.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "java/JavaObject.h"

namespace eh::java {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Drives the bridge against Java fixture classes in the JVM that the test binary starts, comparing
// results and error texts. Calls start from a class handle, an object made by a constructor, or a
// JavaMethod prepared once from sample arguments, and the C++ argument types decide which Java
// method runs. Mistakes in using the bridge arrive as JavaBridgeError, whose text BridgeError
// extracts, while exceptions thrown by Java code arrive as JavaException. The last tests repeat
// calls from other threads and under a small heap, to show that neither attached threads nor
// references pile up.
JavaObject Fixture() {
  return JavaObject::Class("org.emberhost.test.Fixture");
}

// Runs f and returns the text of the JavaBridgeError it throws. A call that throws nothing yields
// a marker that matches no expected text, so the comparison fails and shows why. Exceptions of
// other types are not caught here.
template <class F>
std::string BridgeError(F&& f) {
  try {
    f();
  } catch (const JavaBridgeError& e) {
    return e.what();
  }
  return "(no JavaBridgeError)";
}

TEST(JavaClassTest, NestedClassesAreNamedWithDollar) {
  EXPECT_EQ(JavaObject::Class("org.emberhost.test.Fixture$Inner").GetStaticInt("DEPTH"), 1);
  JavaObject deeper = JavaObject::Class("org.emberhost.test.Fixture$Inner$Deeper");
  EXPECT_EQ(deeper.GetStaticInt("DEPTH"), 2);
  EXPECT_EQ(deeper.CallStatic<std::string>("where"), "deeper");
  EXPECT_TRUE(deeper.IsClass());
  // A class handle reports the class it stands for, not java.lang.Class.
  EXPECT_EQ(deeper.ClassName(), "org.emberhost.test.Fixture$Inner$Deeper");
  // The JDK's own nested classes resolve the same way.
  EXPECT_FALSE(JavaObject::Class("java.util.Map$Entry").IsNull());
}

TEST(JavaClassTest, AMissingClassIsABridgeErrorNamingIt) {
  EXPECT_EQ(BridgeError([] { JavaObject::Class("org.emberhost.test.Missing"); }),
            "no Java class org.emberhost.test.Missing");
  // The dotted form of a nested class is another class, which does not exist.
  EXPECT_EQ(BridgeError([] { JavaObject::Class("org.emberhost.test.Fixture.Inner"); }),
            "no Java class org.emberhost.test.Fixture.Inner");
}

TEST(JavaCallTest, OverloadsAreChosenByArgumentTypeWithSupertypesAccepted) {
  JavaObject derived = JavaObject::New("org.emberhost.test.Fixture$Derived");
  // An object that is neither a Base nor a CharSequence, so only the Object overload is left for
  // it.
  JavaObject list = Fixture().CallStatic<JavaObject>("list", "a", "b");
  struct Case {
    const char* name;
    JavaValue arg;
    const char* chosen;
  };
  // The fixture's "which" returns the parameter type of the overload that ran. An exact primitive
  // wins over widening and boxing, and among reference types the most specific one that fits wins:
  // derived fits both Base and Object, so Base is chosen. 2.5 finds no primitive overload and ends
  // up boxed in Object.
  const Case cases[] = {
      {"int takes int over long and boxing", int32_t{1}, "int"},
      {"int64 takes long", int64_t{1}, "long"},
      {"bool takes boolean", true, "boolean"},
      {"text takes CharSequence over Object", std::string("x"), "CharSequence"},
      {"a subclass takes its base over Object", derived, "Base"},
      {"any other object takes Object", list, "Object"},
      {"double boxes into Object", 2.5, "Object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // CallStaticWith takes its arguments as a span of JavaValue, so the overload follows from the
    // type each value holds at run time, not from the C++ type at the call.
    EXPECT_EQ(Fixture().CallStaticWith<std::string>("which", std::span(&c.arg, 1)), c.chosen);
  }
  // Single candidates with a wider parameter type.
  EXPECT_EQ(Fixture().CallStatic<std::string>("wide", 5), "long 5");
  EXPECT_EQ(Fixture().CallStatic<std::string>("boxed", 6), "Integer 6");
  EXPECT_EQ(Fixture().CallStatic<std::string>("text", "seven"), "CharSequence seven");
  // A null has no type of its own and fits a reference parameter such as Integer. For a primitive
  // parameter it is an error, as the next test shows.
  EXPECT_EQ(Fixture().CallStatic<std::string>("boxed", nullptr), "Integer null");
}

TEST(JavaCallTest, AnAmbiguousOrMissingMatchNamesClassMethodAndArgumentTypes) {
  JavaObject derived = JavaObject::New("org.emberhost.test.Fixture$Derived");
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* error;
  };
  // The messages print the argument types as the matcher sees them: text as String, an object by
  // its full class name, nullptr as null, and a constructor as <init>. Once a method has been
  // found, a wrong result type is reported with the Java signature instead.
  const Case cases[] = {
      {"two equally specific overloads",
       [&] { Fixture().CallStatic<std::string>("tagged", derived); },
       "ambiguous Java call "
       "org.emberhost.test.Fixture.tagged(org.emberhost.test.Fixture$Derived): "},
      {"crossed parameter orders",
       [&] { Fixture().CallStatic<std::string>("pair", derived, derived); },
       "ambiguous Java call org.emberhost.test.Fixture.pair(org.emberhost.test.Fixture$Derived, "
       "org.emberhost.test.Fixture$Derived): "},
      {"no method of that name", [] { Fixture().CallStatic<int>("absent", 1, "x"); },
       "no Java method org.emberhost.test.Fixture.absent(int, String)"},
      {"wrong argument types", [] { Fixture().CallStatic<int>("add", "1", 2); },
       "no Java method org.emberhost.test.Fixture.add(String, int)"},
      {"text where a primitive is declared", [] { Fixture().CallStatic<int>("length", 3); },
       "no Java method org.emberhost.test.Fixture.length(int)"},
      {"null for a primitive", [] { Fixture().CallStatic<bool>("not", nullptr); },
       "no Java method org.emberhost.test.Fixture.not(null)"},
      {"a static call of an instance method", [] { Fixture().CallStatic<int>("value"); },
       "Java method org.emberhost.test.Fixture.value is not static"},
      {"a result of another type", [] { Fixture().CallStatic<int>("echo", "x"); },
       "Java method org.emberhost.test.Fixture.echo(java.lang.String) returns java.lang.String, "
       "not int"},
      {"no constructor fits", [] { JavaObject::New("org.emberhost.test.Fixture", true); },
       "no Java method org.emberhost.test.Fixture.<init>(boolean)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the start is compared, because the ambiguity messages go on after the colon.
    EXPECT_THAT(BridgeError(c.call), StartsWith(c.error));
  }
}

TEST(JavaCallTest, ResultsOfEveryKind) {
  JavaObject f = Fixture();
  EXPECT_EQ(f.CallStatic<int32_t>("add", 2, 3), 5);
  // 2^40 does not fit in 32 bits, so an argument or result cut down to an int anywhere on the way
  // would fail here.
  EXPECT_EQ(f.CallStatic<int64_t>("twice", int64_t{1} << 40), int64_t{1} << 41);
  EXPECT_EQ(f.CallStatic<bool>("not", false), true);
  EXPECT_DOUBLE_EQ(f.CallStatic<double>("half", 3.0), 1.5);
  EXPECT_EQ(f.CallStatic<std::optional<std::vector<uint8_t>>>("bytes", 3),
            (std::vector<uint8_t>{0, 1, 2}));
  // A null result needs a type that can hold it: an optional becomes nullopt and a JavaObject
  // becomes a null handle, but a plain std::string has no such state, so the call throws.
  EXPECT_EQ(f.CallStatic<std::optional<std::string>>("nothing"), std::nullopt);
  EXPECT_THAT(BridgeError([&] { f.CallStatic<std::string>("nothing"); }),
              HasSubstr("returned null"));
  EXPECT_TRUE(f.CallStatic<JavaObject>("nothing").IsNull());
  EXPECT_EQ(f.CallStatic<std::string>("label"), "built");  // a CharSequence as text
  f.CallStatic("add", 1, 1);                               // a result may be ignored
}

// Calls with only int, long, boolean and double take a shorter way when one method takes
// exactly those kinds; every other call must come out as the general matching makes it.
TEST(JavaCallTest, PrimitiveCallsByNameAndPreparedAgreeWithTheGeneralMatch) {
  JavaObject f = Fixture();
  JavaObject object = JavaObject::New("org.emberhost.test.Fixture", 9);
  struct Case {
    const char* name;
    // Results are compared as double so that one table can hold int, long and double calls; the
    // values are small enough to convert exactly.
    std::function<double()> call;
    double expected;
  };
  // "size" returns 1 from its int overload and 2 from its long one, which shows the one that ran.
  // A result may be widened, as when add's int is read as int64 or double; the failures below show
  // that a long is not narrowed to int.
  const Case cases[] = {
      {"exact kinds", [&] { return f.CallStatic<int>("add", 2, 3); }, 5},
      {"four kinds in order", [&] { return f.CallStatic<double>("mix", 1, int64_t{2}, true, 0.5); },
       3.5},
      {"an int widened to long", [&] { return double(f.CallStatic<int64_t>("twice", 21)); }, 42},
      {"an int result taken as long", [&] { return double(f.CallStatic<int64_t>("add", 2, 3)); },
       5},
      {"an int result taken as double", [&] { return f.CallStatic<double>("add", 2, 3); }, 5},
      {"overloads: int picks int", [&] { return f.CallStatic<int>("size", 7); }, 1},
      {"overloads: int64 picks long", [&] { return f.CallStatic<int>("size", int64_t{7}); }, 2},
      {"an instance method", [&] { return object.Call<int>("value"); }, 9},
      {"prepared, four kinds",
       [&] {
         // The arguments given to Static only choose the overload by their types. The values that
         // reach Java are those passed to Call, hence 3.5 and not a result computed from zeros.
         return JavaMethod::Static(f, "mix", 0, int64_t{0}, false, 0.0)
             .Call<double>(1, int64_t{2}, true, 0.5);
       },
       3.5},
      {"prepared overload int64",
       [&] { return JavaMethod::Static(f, "size", int64_t{0}).Call<int>(int64_t{1}); }, 2},
      {"prepared instance method",
       [&] { return JavaMethod::Instance(object, "value").Call<int>(); }, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(c.call(), c.expected);
  }
  struct Failure {
    const char* name;
    std::function<void()> call;
    const char* error;
  };
  const Failure failures[] = {
      {"a long result taken as int", [&] { f.CallStatic<int>("twice", int64_t{1}); },
       "Java method org.emberhost.test.Fixture.twice(long) returns long, not int"},
      {"a double where an int is declared", [&] { f.CallStatic<int>("add", 1.5, 2); },
       "no Java method org.emberhost.test.Fixture.add(double, int)"},
      {"too few arguments", [&] { f.CallStatic<int>("add", 1); },
       "no Java method org.emberhost.test.Fixture.add(int)"},
      {"an instance call of a static method", [&] { object.Call<int>("add", 1, 2); },
       "Java method org.emberhost.test.Fixture.add is static"},
  };
  for (const Failure& c : failures) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(BridgeError(c.call), StartsWith(c.error));
  }
  // A Java exception on the short way is thrown and cleared like any other.
  JavaMethod divide = JavaMethod::Static(f, "divide", 0, 0);
  // The same division by zero, once looked up by name and once through the prepared method.
  const std::function<int()> throwing[] = {[&] { return f.CallStatic<int>("divide", 1, 0); },
                                           [&] { return divide.Call<int>(1, 0); }};
  for (const auto& call : throwing) {
    try {
      call();
      // Unlike FAIL, this does not leave the test, so the other way of calling is still tried.
      ADD_FAILURE() << "no exception";
    } catch (const JavaException& e) {
      EXPECT_EQ(e.className(), "java.lang.ArithmeticException");
    }
    // The handle that has just thrown must work again at once: 6 / 3 = 2. An exception left
    // pending would spoil this call.
    EXPECT_EQ(divide.Call<int>(6, 3), 2);
  }
}

TEST(JavaCallTest, TextCrossesAsRealUtf8BothWays) {
  // The emoji and the embedded NUL are the telling samples: JNI's modified UTF-8 encodes both
  // differently from standard UTF-8. The NUL text needs its explicit length of 6, since a plain
  // literal would end at "nul".
  const std::string texts[] = {
      "", "plain", "Grüße", "日本語", "emoji \xF0\x9F\x94\xA5 fire", std::string("nul\0in", 6)};
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    EXPECT_EQ(Fixture().CallStatic<std::string>("echo", t), t);
  }
  // A four-byte character is one surrogate pair: two UTF-16 units in Java.
  EXPECT_EQ(Fixture().CallStatic<int>("length", "\xF0\x9F\x94\xA5"), 2);
  // Bytes that are not UTF-8 arrive as U+FFFD rather than breaking the VM.
  EXPECT_EQ(Fixture().CallStatic<std::string>("echo", "a\xFF"), "a\xEF\xBF\xBD");
}

TEST(JavaObjectTest, ConstructorsAndInstanceCallsByArgumentType) {
  // The constructor is picked by argument type like any overload: text sets the name and an int
  // sets the value.
  JavaObject named = JavaObject::New("org.emberhost.test.Fixture", "ann");
  JavaObject numbered = JavaObject::New("org.emberhost.test.Fixture", 9);
  JavaObject plain = JavaObject::New("org.emberhost.test.Fixture");
  EXPECT_EQ(named.GetString("name"), "ann");
  EXPECT_EQ(numbered.CallWith<int>("value", {}), 9);
  // JavaObject::String makes a Java string that is passed as an object handle, and it fits the
  // same parameter as C++ text would.
  EXPECT_EQ(plain.Call<std::string>("greet", JavaObject::String("bob")), "default greets bob");
  EXPECT_EQ(named.ClassName(), "org.emberhost.test.Fixture");
  // Statics through an object handle are its class's.
  EXPECT_EQ(named.GetStaticInt("counter"), 7);
  // An instance call on a class handle reaches the java.lang.Class object.
  EXPECT_EQ(Fixture().Call<std::string>("getName"), "org.emberhost.test.Fixture");
}

TEST(JavaObjectTest, FieldsOfEveryKind) {
  JavaObject f = Fixture();
  EXPECT_EQ(f.GetStaticInt("counter"), 7);
  EXPECT_EQ(f.GetStaticString("title"), "static title");
  // A null text field reads as nullopt, because the field getters for text return an optional.
  EXPECT_EQ(f.GetStaticString("none"), std::nullopt);
  JavaObject kept = f.GetStatic("instance");
  EXPECT_EQ(kept.GetString("name"), "kept");
  EXPECT_EQ(kept.GetInt("value"), 42);
  // Two kinds of null are kept apart: a null array is nullopt, while a null element is a null
  // handle inside the vector. The elements are plain object handles, so the boxed 2 is read by
  // calling intValue.
  auto items = kept.GetArray("items");
  // This and the size check are fatal because the lines below dereference the optional and index
  // up to 2.
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].Call<std::string>("toString"), "a");
  EXPECT_EQ((*items)[1].Call<int>("intValue"), 2);
  EXPECT_TRUE((*items)[2].IsNull());
  EXPECT_EQ(kept.GetArray("noItems"), std::nullopt);

  // The field getters report a wrong type, an instance field read as static and a non-public field
  // with a text of its own each, naming the class and the field.
  EXPECT_EQ(BridgeError([&] { f.GetStaticInt("title"); }),
            "Java field org.emberhost.test.Fixture.title is java.lang.String, not int");
  EXPECT_EQ(BridgeError([&] { f.GetStaticInt("value"); }),
            "Java field org.emberhost.test.Fixture.value is not static");
  EXPECT_EQ(BridgeError([&] { kept.GetInt("hidden"); }),
            "no public Java field org.emberhost.test.Fixture.hidden");
  EXPECT_EQ(
      BridgeError([&] { kept.GetArray("name"); }),
      "Java field org.emberhost.test.Fixture.name is java.lang.String, not an array of objects");
}

TEST(JavaObjectTest, ANullHandleIsAnErrorOnEveryUse) {
  JavaObject null = Fixture().CallStatic<JavaObject>("nothing");
  ASSERT_TRUE(null.IsNull());
  EXPECT_THAT(BridgeError([&] { null.Call<int>("hashCode"); }),
              StartsWith("Java call on a null handle"));
  // The field name plays no part: a null handle has no class to search, so the error comes before
  // any lookup.
  EXPECT_THAT(BridgeError([&] { null.GetStaticInt("SDK_INT"); }),
              StartsWith("Java call on a null handle"));
  EXPECT_THAT(BridgeError([&] { null.GetArray("items"); }),
              StartsWith("Java call on a null handle"));
  // Comparing is the exception to the rule: SameObject accepts null handles, and two of them count
  // as the same object.
  EXPECT_TRUE(null.SameObject(JavaObject()));
}

TEST(JavaObjectTest, HandlesToOneObjectAreDistinctButTheSameObject) {
  JavaObject a = Fixture().GetStatic("instance");
  JavaObject b = Fixture().GetStatic("instance");
  // Each read of the field makes a reference of its own, so the raw reference values differ
  // although the object is one. Use SameObject, not get(), to compare identity.
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(a.SameObject(b));
  EXPECT_FALSE(a.SameObject(JavaObject::New("org.emberhost.test.Fixture")));
}

TEST(JavaExceptionTest, AJavaExceptionBecomesAHostErrorAndNeverStaysPending) {
  try {
    Fixture().CallStatic("fail", "broken");
    FAIL() << "no exception";
  } catch (const JavaException& e) {
    EXPECT_EQ(e.className(), "java.lang.IllegalStateException");
    EXPECT_EQ(e.message(), "broken");
    // The trace starts with the exception's class and message, and its first frame is the Java
    // method that threw.
    EXPECT_THAT(
        e.stackTrace(),
        StartsWith(
            "java.lang.IllegalStateException: broken\n\tat org.emberhost.test.Fixture.fail"));
    EXPECT_EQ(std::string(e.what()), e.stackTrace());
    EXPECT_EQ(e.throwable()->ClassName(), "java.lang.IllegalStateException");
  }
  // The next call works: nothing was left pending (-Xcheck:jni would also report it).
  EXPECT_EQ(Fixture().CallStatic<int>("add", 1, 2), 3);

  try {
    Fixture().CallStatic<int>("failNested", "inner");
    FAIL() << "no exception";
  } catch (const JavaException& e) {
    // The class and message are those of the outermost exception; the cause appears only in the
    // stack trace text.
    EXPECT_EQ(e.className(), "java.lang.RuntimeException");
    EXPECT_EQ(e.message(), "outer");
    EXPECT_THAT(e.stackTrace(), HasSubstr("Caused by: java.lang.IllegalStateException: inner"));
  }
  // A constructor's and a class initialiser's exceptions travel the same way.
  EXPECT_THROW(JavaObject::New("java.util.ArrayList", -1), JavaException);
}

TEST(JavaThreadTest, ThreadsAttachOnFirstUseAndDetachWhenTheyEnd) {
  // A plain int is enough: the thread writes it and this one reads it only after join.
  int answer = 0;
  std::thread t([&] { answer = Fixture().CallStatic<int>("add", 20, 22); });
  t.join();
  EXPECT_EQ(answer, 42);
  // The host names the threads it attaches "emberhost"; once ended, none is left.
  EXPECT_EQ(Fixture().CallStatic<int>("threadsNamed", "emberhost"), 0);

  // Eight threads attach at about the same time and make 100 calls each. The count read after the
  // joins must be 0 again, so detaching has to be complete by the time a thread has ended.
  std::vector<std::thread> many;
  for (int i = 0; i < 8; ++i)
    many.emplace_back([] {
      for (int k = 0; k < 100; ++k) Fixture().CallStatic<std::string>("echo", "x");
    });
  for (auto& m : many) m.join();
  EXPECT_EQ(Fixture().CallStatic<int>("threadsNamed", "emberhost"), 0);
}

// With a 64 MiB heap, 4000 blocks of 256 KiB (1 GiB) only fit if every one is let go:
// a local or global reference left behind would keep them alive until OutOfMemoryError.
TEST(JavaReferenceTest, CallsInALoopLeaveNoReferencesBehind) {
  static constexpr int kRounds = 4000;
  static constexpr int kBlock = 256 * 1024;
  // Each round covers three ways a reference can arise: an object handle, a byte array copied into
  // a vector, and text passed in and returned. The ASSERT inside leaves only the lambda, not the
  // test.
  auto loop = [] {
    JavaObject f = Fixture();
    for (int i = 0; i < kRounds; ++i) {
      JavaObject blob = f.CallStatic<JavaObject>("newBlob", kBlock);  // a handle, dropped at once
      auto bytes = f.CallStatic<std::optional<std::vector<uint8_t>>>("blob", 16);
      ASSERT_TRUE(bytes.has_value());
      (void)f.CallStatic<std::string>("echo", "text argument and result");
    }
  };
  // Running out of heap would surface as an exception from one of the calls, so finishing without
  // a throw is the proof.
  ASSERT_NO_THROW(loop());
  // The same on an attached thread, whose locals would otherwise live until it detaches.
  std::string error;
  // An exception that left the thread function would end the whole process, so its text is carried
  // out in error and checked after join.
  std::thread t([&] {
    try {
      loop();
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  t.join();
  EXPECT_EQ(error, "");
}

TEST(JavaMethodTest, APreparedMethodChecksItsArgumentsAndCalls) {
  // The two zeros stand for "int, int" and are never added.
  JavaMethod add = JavaMethod::Static(Fixture(), "add", 0, 0);
  EXPECT_EQ(add.Call<int>(40, 2), 42);
  // The method is already fixed, so a wrong argument is refused against that one signature, with a
  // different text from the "no Java method" of a search by name.
  EXPECT_THAT(BridgeError([&] { add.Call<int>("x", 2); }), HasSubstr("does not take"));
  EXPECT_THAT(BridgeError([&] { add.Call<bool>(1, 2); }), HasSubstr("returns int, not bool"));
  add.Call(1, 2);  // a result may be ignored
  // Primitive arguments that need widening or boxing take the general path.
  EXPECT_EQ(JavaMethod::Static(Fixture(), "wide", int64_t{0}).Call<std::string>(7), "long 7");
  // The int 21 has to be widened to long first, while the int64 on the next line matches as it is.
  // Both must give 42.
  EXPECT_EQ(JavaMethod::Static(Fixture(), "twice", int64_t{0}).Call<int64_t>(21), 42);
  EXPECT_EQ(JavaMethod::Static(Fixture(), "twice", int64_t{0}).Call<int64_t>(int64_t{21}), 42);
  EXPECT_EQ(JavaMethod::Static(Fixture(), "not", true).Call<bool>(true), false);
  // The Java object is a temporary that is gone after this statement, so the prepared method must
  // hold it itself; the "cy" in the answer shows that it does.
  JavaMethod greet =
      JavaMethod::Instance(JavaObject::New("org.emberhost.test.Fixture", "cy"), "greet", "");
  EXPECT_EQ(greet.Call<std::string>("dee"), "cy greets dee");
}

}  // namespace
}  // namespace eh::java
