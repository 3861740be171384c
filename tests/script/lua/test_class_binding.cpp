/*
 * Binds small C++ types into a Lua environment and checks what scripts get back: values, object
 * identity, lifetimes, overload choice and the exact text of errors. The fixture binds its types
 * before each of its tests; a test then runs Lua chunks and compares either the returned value or
 * the message of the thrown LuaError. The registry tests build their own environments instead.
 * They add binders to BindingRegistry, which outlives a single LuaEnv, so a binder has to be added
 * before the environment that should see it and removed before the test ends. The variable gLimit
 * is likewise shared between tests and must be put back after a change.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/Engine.h"
#include "script/lua/Lua.h"
#include "tests/script/lua/EngineCore.h"
#include "tests/script/lua/ScriptError.h"

namespace eh::script {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Deriving from enable_shared_from_this lets Self() hand out a pointer that shares ownership with
// the one the script already holds. It needs an object owned by a shared_ptr; on a plain stack
// Counter, shared_from_this() throws bad_weak_ptr.
struct Counter : std::enable_shared_from_this<Counter> {
  explicit Counter(int start = 0) : value(start) {}
  int value;
  std::string label;
  void Add(int n) { value += n; }
  int Value() const { return value; }
  void SetValue(int v) { value = v; }
  // Throws on each call, so tests can follow a C++ exception into Lua and see which script line it
  // is reported at.
  void CopyFile(const std::string&, const std::string&) {
    throw std::runtime_error("destination exists");
  }
  std::shared_ptr<Counter> Self() { return shared_from_this(); }
  // The leading "2:" or "4:" tells which overload ran, so ShowAlert('t', 'm') giving "2:tm" proves
  // the two-argument form was picked.
  static std::string Alert(const std::string& t, const std::string& m) { return "2:" + t + m; }
  static std::string Alert4(const std::string& t, const std::string& m, const std::string& ok,
                            const std::string& cancel) {
    return "4:" + t + m + ok + cancel;
  }
  // The sign exposes the value that arrived for the bool: Kill(3, false) gives "3-" and Kill(4,
  // true) gives "4+".
  std::string Kill(int id, bool complete) { return std::to_string(id) + (complete ? "+" : "-"); }
  // An empty optional shows as "none", which keeps an omitted argument apart from a string the
  // script passed.
  std::string Show(const std::string& place, std::optional<std::string> from) {
    return place + "/" + from.value_or("none");
  }
};

// Bound by address as the static field Limit, so a script assignment writes this variable itself.
// It lives as long as the process, not the fixture, and a test that changes it must restore 3.
int gLimit = 3;

// A class with a single constructor.
struct Tally : std::enable_shared_from_this<Tally> {
  // The value -1 marks an object built without arguments, since the tests pass positive numbers to
  // the other constructor.
  Tally() : n(-1) {}
  explicit Tally(int start) : n(start) {}
  int n;
  std::shared_ptr<Tally> Self() { return shared_from_this(); }
};

// The virtual destructor makes the type polymorphic, so the real class of an object can be found
// through an Animal pointer. The tests rely on this when a Dog is returned as an Animal.
struct Animal {
  virtual ~Animal() = default;
  std::string Name() const { return "animal"; }
};
struct Dog : Animal {
  std::string Bark() const { return "woof"; }
};

// GoogleTest creates a new fixture object for each test, so globals and extra constructors added
// by one test do not reach the next through env_.
class ClassBindingTest : public ::testing::Test {
 protected:
  // Counter gets three ways to be constructed: no argument, an integer, or a string through the
  // factory. Members come in both writable and read-only kinds because the misuse test needs one
  // of each to refuse or accept an assignment.
  void SetUp() override {
    BindClass<Counter>(env_, "network.Counter")
        .Constructor<>()
        .Constructor<int>()
        .Method("Add", &Counter::Add)
        .Method("CopyFile", &Counter::CopyFile)
        .Method("Self", &Counter::Self)
        .Method("Kill", &Counter::Kill)
        .Method("Show", &Counter::Show)
        .Method("Twice", [](Counter& c) { return c.value * 2; })
        .Property("Value", &Counter::Value, &Counter::SetValue)
        .Property("Doubled", [](const Counter& c) { return c.value * 2; })
        .Field("label", &Counter::label)
        .StaticOverloads("ShowAlert", &Counter::Alert, &Counter::Alert4)
        .StaticProperty("Version", [] { return std::string("1.0.43"); })
        .StaticField("Limit", &gLimit)
        .StaticMethod("Sum", [](int a, int b) { return a + b; })
        .Constant("Max", 99)
        // Forms with the same count of arguments, told apart by type.
        .StaticOverloads(
            "Describe", [](int64_t) { return std::string("integer"); },
            [](const std::string&) { return std::string("text"); },
            [](const Counter& c) { return "counter " + std::to_string(c.value); },
            [](int64_t a, int64_t b) { return "pair " + std::to_string(a + b); })
        .Overloads(
            "Put", [](Counter& c, int v) { c.value = v; },
            [](Counter& c, const std::string& l) { c.label = l; })
        .Factory([](const std::string& label) {
          // Starting from -1 sets the factory's object apart from a default Counter, whose value
          // is 0. A string argument leads here: network.Counter('x') has the label "x".
          auto c = std::make_shared<Counter>(-1);
          c->label = label;
          return c;
        });
    // Only the int constructor is bound here, although the type also has a default one.
    // OneConstructorOrSeveral adds the second later and compares the behaviour before and after.
    BindClass<Tally>(env_, "hud.Tally")
        .Constructor<int>()
        .Method("Self", &Tally::Self)
        .Property("n", [](const Tally& t) { return t.n; });
    BindClass<Animal>(env_, "Animal").Method("Name", &Animal::Name);
    // Base<Animal> is what lets a Dog in a script answer Name(), which is bound on Animal alone.
    BindClass<Dog>(env_, "Dog").Base<Animal>().Method("Bark", &Dog::Bark);
    // The declared return type is Animal while the object is a Dog. Scripts can still call Bark()
    // on the result, and errors name it as Dog, so the binding goes by the object's real type.
    env_.SetFunction("makeAnimal",
                     []() -> std::shared_ptr<Animal> { return std::make_shared<Dog>(); });
    env_.SetFunction("nameOf", [](const Animal& a) { return a.Name(); });
  }
  // Returns a callable because ThrowsMessage has to make the call itself to catch the exception.
  // Errors from these chunks carry the chunk name "t", hence the [string "t"] prefix in the
  // expected texts.
  std::function<void()> Run(const std::string& code) { return testing::Chunk(env_, code); }
  LuaEnv env_;
};

TEST_F(ClassBindingTest, MembersStaticsAndConstructors) {
  // Each line uses another kind of access: the constructor sets 5, Add makes it 7, and the
  // property is read and written back as 8. The field label is set directly.
  env_.DoString(R"(
    c = network.Counter(5)
    c:Add(2)
    c.Value = c.Value + 1
    c.label = 'hits'
  )");
  // The host receives a pointer to the object the script built, so the checks below read the
  // script's own changes.
  auto c = env_.GetGlobal<std::shared_ptr<Counter>>("c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->value, 8);
  EXPECT_EQ(c->label, "hits");
  // Doubled and Twice each give 8 * 2 = 16, one as a property and one as a method, for a sum of
  // 32.
  EXPECT_EQ(env_.Eval<int>("return c.Doubled + c:Twice()"), 32);
  EXPECT_EQ(env_.Eval<int>("return network.Counter().Value"), 0);
  EXPECT_EQ(env_.Eval<std::string>("return network.Counter.Version"), "1.0.43");
  EXPECT_EQ(env_.Eval<int>("return network.Counter.Max"), 99);
  // Reading an unknown member yields nil, as with a plain Lua table, while assigning to one is an
  // error, as the misuse test shows.
  EXPECT_TRUE(env_.Eval<bool>("return c.NoSuchMember == nil"));
  // Only the prefix is compared; the rest of the text is left open because it need not be the same
  // from run to run.
  EXPECT_THAT(env_.Eval<std::string>("return tostring(c)"),
              ::testing::StartsWith("network.Counter: "));
}

TEST_F(ClassBindingTest, MisuseIsAScriptError) {
  struct Case {
    const char* name;
    const char* code;
    const char* error;
  };
  // Argument numbers leave out self: in Add('x') called with a colon, the string is argument #1.
  // With a dot, c.Add(1) puts the number in the place of self, so the message speaks of a bad self
  // and not of a bad argument.
  const Case cases[] = {
      {"read-only property", "network.Counter().Doubled = 1",
       "[string \"t\"]:1: property 'Doubled' of network.Counter is read-only"},
      {"assign a method", "network.Counter().Add = 1",
       "[string \"t\"]:1: cannot assign to method 'Add' of network.Counter"},
      {"unknown member", "network.Counter().Nope = 1",
       "[string \"t\"]:1: network.Counter has no member 'Nope'"},
      {"read-only static", "network.Counter.Version = 'x'",
       "[string \"t\"]:1: property 'Version' of network.Counter is read-only"},
      {"assign a static method", "network.Counter.Sum = 1",
       "[string \"t\"]:1: cannot assign to method 'Sum' of network.Counter"},
      {"assign an overloaded static method", "network.Counter.ShowAlert = print",
       "[string \"t\"]:1: cannot assign to method 'ShowAlert' of network.Counter"},
      {"assign a constant", "network.Counter.Max = 1",
       "[string \"t\"]:1: cannot assign to constant 'Max' of network.Counter"},
      {"add a static member", "network.Counter.Extra = 1",
       "[string \"t\"]:1: network.Counter has no member 'Extra'"},
      {"dot instead of colon", "local c = network.Counter() c.Add(1)",
       "[string \"t\"]:1: bad self to 'network.Counter.Add' (network.Counter expected, got "
       "number)"},
      {"bad argument", "network.Counter():Add('x')",
       "[string \"t\"]:1: bad argument #1 to 'network.Counter.Add' (integer expected, got string)"},
      {"bad property value", "network.Counter().Value = {}",
       "[string \"t\"]:1: bad value for 'network.Counter.Value' (integer expected, got table)"},
      {"wrong object type", "network.Counter().Add(makeAnimal(), 1)",
       "[string \"t\"]:1: bad self to 'network.Counter.Add' (network.Counter expected, got Dog)"},
  };
  // SCOPED_TRACE adds the case name to a failure inside the loop, which is the way to tell which
  // row failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // StrEq compares the whole message, so the position prefix, the class name and the wording are
    // all fixed by these rows. Rewording an error in the binding code means changing the table
    // too.
    EXPECT_THAT(Run(c.code), ThrowsMessage<LuaError>(StrEq(c.error)));
  }
  // The refused assignments left the members as they were; a static field stays writable.
  EXPECT_EQ(env_.Eval<int>("return network.Counter.Sum(1, 2) + network.Counter.Max"), 102);
  EXPECT_EQ(env_.Eval<std::string>("return network.Counter.ShowAlert('t', 'm')"), "2:tm");
  // Read and write both go through the bound address: 3 + 4 = 7 must show up in the C++ variable.
  env_.DoString("network.Counter.Limit = network.Counter.Limit + 4");
  EXPECT_EQ(gLimit, 7);
  // Without this reset, a later test or a repeated run in the same process would start from 7.
  gLimit = 3;
}

TEST_F(ClassBindingTest, OverloadsAndOmittedTrailingArguments) {
  EXPECT_EQ(env_.Eval<std::string>("return network.Counter.ShowAlert('t', 'm')"), "2:tm");
  EXPECT_EQ(env_.Eval<std::string>("return network.Counter.ShowAlert('t', 'm', 'ok', 'no')"),
            "4:tmokno");
  // Three arguments pick the larger form, which wants its fourth.
  EXPECT_THAT(Run("network.Counter.ShowAlert('t', 'm', 'ok')"),
              ThrowsMessage<LuaError>(
                  StrEq("[string \"t\"]:1: bad argument #4 to 'network.Counter.ShowAlert' (string "
                        "expected, got no value)")));
  // The missing bool reaches Kill as false, so the first call gives "3-" and the second "4+".
  EXPECT_EQ(
      env_.Eval<std::string>("local c = network.Counter() return c:Kill(3) .. c:Kill(4, true)"),
      "3-4+");
  // The missing string arrives as an empty optional, giving "shop/none"; the second call gives
  // "shop/x", and the two are joined without a separator.
  EXPECT_EQ(env_.Eval<std::string>(
                "local c = network.Counter() return c:Show('shop') .. c:Show('shop', 'x')"),
            "shop/noneshop/x");
}

TEST_F(ClassBindingTest, OverloadsPickByCountThenByType) {
  struct Case {
    const char* name;
    const char* code;
    const char* result;  // or, with error set, the script error
    // Defaults to false so that rows expecting a plain result can leave it out.
    bool error = false;
  };
  // The number of arguments narrows the forms first, then their types. Describe(1, 2) can only be
  // the pair form and gives 1 + 2 = 3, while 3 and '3' both have one argument and are told apart
  // by type. When no form fits, the message names what the first form with that count wanted, here
  // an integer. An overloaded name reports "takes at most", a single form just "takes", and for
  // methods self is not counted.
  const Case cases[] = {
      {"integer", "return network.Counter.Describe(3)", "integer"},
      {"text", "return network.Counter.Describe('3')", "text"},
      {"host object", "return network.Counter.Describe(network.Counter(4))", "counter 4"},
      {"two arguments", "return network.Counter.Describe(1, 2)", "pair 3"},
      // No exact match: the first form that takes the value with Lua's conversions.
      {"fraction converts to text", "return network.Counter.Describe(2.5)", "text"},
      {"no form takes the type", "network.Counter.Describe({})",
       "[string \"t\"]:1: bad argument #1 to 'network.Counter.Describe' (integer expected, got "
       "table)",
       true},
      {"more arguments than any form", "network.Counter.Describe(1, 2, 3)",
       "[string \"t\"]:1: too many arguments to 'network.Counter.Describe' (3 given, takes at most "
       "2)",
       true},
      {"method forms",
       "local c = network.Counter() c:Put(5) c:Put('five') return c.label .. c.Value", "five5"},
      {"method given too many", "network.Counter():Put(1, 2)",
       "[string \"t\"]:1: too many arguments to 'network.Counter.Put' (2 given, takes at most 1)",
       true},
      {"constructor forms", "return network.Counter('x').label .. network.Counter(7).Value", "x7"},
      {"single form given too many", "network.Counter():Add(1, 2)",
       "[string \"t\"]:1: too many arguments to 'network.Counter.Add' (2 given, takes 1)", true},
      {"static single form given too many", "network.Counter.Sum(1, 2, 3)",
       "[string \"t\"]:1: too many arguments to 'network.Counter.Sum' (3 given, takes 2)", true},
      {"function given too many", "nameOf(makeAnimal(), 1)",
       "[string \"t\"]:1: too many arguments to 'nameOf' (2 given, takes 1)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One table serves both outcomes: error rows compare the thrown message, the others the
    // returned string. The unbraced if and else work because GoogleTest's macros guard against a
    // dangling else.
    if (c.error)
      EXPECT_THAT(Run(c.code), ThrowsMessage<LuaError>(StrEq(c.result)));
    else
      EXPECT_EQ(env_.Eval<std::string>(c.code), c.result);
  }
}

int Twice(int v) {
  return v * 2;
}

// A function without state bound under two names: each keeps its own in errors.
TEST_F(ClassBindingTest, OneFunctionUnderTwoNames) {
  // The function is a template argument here, not a stored callable, so the two bindings share the
  // same code. The name in an error must therefore come from the binding and not from the
  // function.
  env_.SetFunction<&Twice>("twice");
  env_.SetFunction<&Twice>("double");
  struct Case {
    const char* name;
    const char* code;
    const char* error;
  };
  const Case cases[] = {
      {"first name", "twice(1, 2)",
       "[string \"t\"]:1: too many arguments to 'twice' (2 given, takes 1)"},
      {"second name", "double('x')",
       "[string \"t\"]:1: bad argument #1 to 'double' (integer expected, got string)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Run(c.code), ThrowsMessage<LuaError>(StrEq(c.error)));
  }
  // Both names still work after the failed calls: 4 + 6 = 10.
  EXPECT_EQ(env_.Eval<int>("return twice(2) + double(3)"), 10);
}

// A class with one constructor has it called directly; a second one brings the
// dispatcher in. Either way the script sees the same results and messages.
TEST_F(ClassBindingTest, OneConstructorOrSeveral) {
  struct Case {
    const char* name;
    const char* code;
    const char* result;  // or, with error set, the script error
    bool error = false;
  };
  // Results are compared as strings, which is why numbers and booleans go through tostring. A bad
  // or missing argument is reported against 'hud.Tally.new', whereas too many arguments are
  // reported against 'hud.Tally'.
  const Case cases[] = {
      {"constructs", "return tostring(hud.Tally(4).n)", "4"},
      {"keeps its identity", "local t = hud.Tally(1) return tostring(rawequal(t:Self(), t))",
       "true"},
      {"bad argument", "hud.Tally('x')",
       "[string \"t\"]:1: bad argument #1 to 'hud.Tally.new' (integer expected, got string)", true},
      {"missing argument", "hud.Tally()",
       "[string \"t\"]:1: bad argument #1 to 'hud.Tally.new' (integer expected, got no value)",
       true},
      {"too many arguments", "hud.Tally(1, 2)",
       "[string \"t\"]:1: too many arguments to 'hud.Tally' (2 given, takes at most 1)", true},
  };
  // The first pass runs with the int constructor alone, the second with the default one added at
  // the end of the first. Both use the same table, so a difference between the two paths shows as
  // a failure in one pass only.
  for (int forms = 1; forms <= 2; ++forms) {
    SCOPED_TRACE(forms);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // With the default constructor bound, hud.Tally() succeeds and makes an object with n = -1,
      // so the error this row expects no longer applies.
      if (forms == 2 && std::string(c.name) == "missing argument")
        continue;  // the second form takes none
      if (c.error)
        EXPECT_THAT(Run(c.code), ThrowsMessage<LuaError>(StrEq(c.result)));
      else
        EXPECT_EQ(env_.Eval<std::string>(c.code), c.result);
    }
    // Binding the same name again extends the class: the int constructor and the property n from
    // SetUp keep working in the second pass.
    if (forms == 1) BindClass<Tally>(env_, "hud.Tally").Constructor<>();
  }
  // Uses both constructors in one expression: -1 * 10 + 3 = -7.
  EXPECT_EQ(env_.Eval<int>("return hud.Tally().n * 10 + hud.Tally(3).n"), -7);
  // The Lua stack must be empty again after the calls above, failed ones included; a leftover
  // value would mean some path did not clean up after itself.
  EXPECT_EQ(lua_gettop(env_.State()), 0);
}

// Host errors read like Lua's own error(): the position of the script line that made the
// call, then the text. An error that came out of script code keeps its own position.
TEST_F(ClassBindingTest, HostErrorsCarryTheCallersPosition) {
  // Takes a Lua function as a std::function and calls it at once, so an error inside it has to
  // cross from script to host and back to script.
  env_.SetFunction("callBack", [](std::function<void()> f) { f(); });
  struct Case {
    const char* name;
    const char* code;
    const char* error;
  };
  const Case cases[] = {
      {"method", "local c = network.Counter()\n\nc:CopyFile('a', 'b')",
       "[string \"t\"]:3: destination exists"},
      {"argument", "local x = 1\nnetwork.Counter.Sum(x, {})",
       "[string \"t\"]:2: bad argument #2 to 'network.Counter.Sum' (integer expected, got table)"},
      {"inside a function",
       "local function f()\n  return network.Counter():CopyFile('a', 'b')\nend\nf()",
       "[string \"t\"]:2: destination exists"},
      {"script error through the host", "callBack(function()\n  error('inner')\nend)",
       "[string \"t\"]:2: inner"},
      {"host error through the host",
       "callBack(function()\n\n  network.Counter():CopyFile('a', 'b')\nend)",
       "[string \"t\"]:3: destination exists"},
      // Like pcall(error, 'x'): called straight from a C function, there is no line to show.
      {"called by pcall", "local ok, e = pcall(network.Counter.Sum, 1, {})\nerror(e, 0)",
       "bad argument #2 to 'network.Counter.Sum' (integer expected, got table)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Run(c.code), ThrowsMessage<LuaError>(StrEq(c.error)));
  }
}

TEST_F(ClassBindingTest, HostErrorBecomesCatchableScriptError) {
  // The prefix is [string "chunk"] here because the code runs through DoString and not through
  // Run.
  env_.DoString("ok, err = pcall(function() network.Counter():CopyFile('a', 'b') end)");
  EXPECT_FALSE(env_.GetGlobal<bool>("ok"));
  EXPECT_EQ(env_.GetGlobal<std::string>("err"), "[string \"chunk\"]:1: destination exists");
  // Uncaught, it reaches the host as a LuaError with the same text.
  EXPECT_THAT(Run("network.Counter():CopyFile('a', 'b')"),
              ThrowsMessage<LuaError>(StrEq("[string \"t\"]:1: destination exists")));
}

TEST_F(ClassBindingTest, ObjectsKeepTheirIdentity) {
  auto c = std::make_shared<Counter>(1);
  env_.SetGlobal("c", c);
  env_.SetGlobal("c2", c);
  // rawequal ignores any __eq metamethod, so it proves that the same userdata comes back each
  // time, and not merely one that compares equal.
  EXPECT_TRUE(env_.Eval<bool>("return rawequal(c, c2) and rawequal(c:Self(), c)"));
  EXPECT_EQ(env_.GetGlobal<std::shared_ptr<Counter>>("c"), c);
  EXPECT_EQ(env_.GetGlobal<Counter*>("c2"), c.get());
  // Scripts keep the object alive while they hold it.
  std::weak_ptr<Counter> weak = c;
  // Drops the last host reference; from here on only the Lua side owns the object, and the weak
  // pointer shows whether it still does.
  c.reset();
  env_.FullGc();
  EXPECT_FALSE(weak.expired());
  // Both globals refer to one userdata, so clearing just one of them would keep the Counter alive
  // through the collection.
  env_.DoString("c, c2 = nil, nil");
  env_.FullGc();
  EXPECT_TRUE(weak.expired());
}

// Constructed objects join the identity lookup late, in batches, past collections that
// leave gaps among them; each still comes back as its own userdata, and none is kept.
TEST_F(ClassBindingTest, ConstructedObjectsKeepTheirIdentity) {
  // Every third of 1500 objects is kept, which makes 500. The collections at 400, 800 and 1200 can
  // free the objects in between, so kept and dead ones are mixed when lookups happen.
  env_.DoString(R"(
    kept = {}
    for i = 1, 1500 do
      local t = hud.Tally(i)
      if i % 3 == 0 then kept[#kept + 1] = t end
      if i % 400 == 0 then collectgarbage() end
    end
  )");
  // Comparing n as well as identity catches a lookup that returns some other Tally. All 500 kept
  // objects must pass.
  EXPECT_EQ(env_.Eval<int>(R"(
    local same = 0
    for _, t in ipairs(kept) do
      if rawequal(t:Self(), t) and t:Self().n == t.n then same = same + 1 end
    end
    return same
  )"),
            500);
  // The shared_ptr returned by Eval is a temporary that is gone after this statement, so last does
  // not keep the object alive and only the table kept does.
  std::weak_ptr<Tally> last = env_.Eval<std::shared_ptr<Tally>>("return kept[#kept]");
  env_.DoString("kept = nil");
  env_.FullGc();
  EXPECT_TRUE(last.expired());
}

TEST_F(ClassBindingTest, SubclassesShowTheirOwnAndBaseMembers) {
  // Bark comes from Dog and Name from its base. nameOf takes a const Animal&, so the Dog must also
  // convert to its base when passed as an argument.
  EXPECT_EQ(
      env_.Eval<std::string>("local a = makeAnimal() return a:Bark() .. a:Name() .. nameOf(a)"),
      "woofanimalanimal");
}

TEST(EngineObjectBindingTest, DestroyedObjectsAreSafe) {
  // Has to come before the LuaEnv is built, so that the new environment gets the engine classes.
  RegisterEngineBindings();
  engine::Engine engine(engine::EngineConfig{});
  LuaEnv env;
  auto obj = engine.CreateSceneObjectPtr("Hotfix");
  env.SetGlobal("obj", obj);
  EXPECT_EQ(env.Eval<std::string>("return obj.Name"), "Hotfix");
  EXPECT_TRUE(env.Eval<bool>("return obj:IsAlive() and obj.Transform:IsAlive()"));
  // Keeps the Transform in a global of its own, so the script still holds it after the scene
  // object is destroyed.
  env.DoString("tr = obj.Transform");
  engine.Destroy(*obj);
  engine.Step(0.016);
  // The host lets go of its pointer too, while the script's obj and tr remain. IsAlive() still
  // answers on them and returns false, but other members raise an error that names the destroyed
  // type.
  obj.reset();
  EXPECT_FALSE(env.Eval<bool>("return obj:IsAlive()"));
  EXPECT_FALSE(env.Eval<bool>("return tr:IsAlive()"));
  EXPECT_THAT(
      testing::Chunk(env, "return tr.Owner"),
      ThrowsMessage<LuaError>(StrEq("[string \"t\"]:1: attempt to use a destroyed Transform")));
  EXPECT_THAT(
      testing::Chunk(env, "obj:SetActive(false)"),
      ThrowsMessage<LuaError>(StrEq("[string \"t\"]:1: attempt to use a destroyed SceneObject")));
}

// The binding below returns n + 1, so reading 42 shows that the bound getter ran.
struct LazyThing {
  int n = 41;
};

TEST(BindingRegistryTest, PreparedAndLazyClassesReachEveryEnvironment) {
  int lazyRuns = 0;
  BindingRegistry::Add("test.prepared", [](LuaEnv& env) { env.SetGlobal("preparedMark", 7); });
  // The binder captures lazyRuns by reference, so it must be removed from the registry before this
  // test returns and the counter is gone.
  BindingRegistry::AddLazy<LazyThing>("util.LazyThing", [&](LuaEnv& env) {
    ++lazyRuns;
    BindClass<LazyThing>(env, "util.LazyThing")
        .Constructor<>()
        .Property("n", [](const LazyThing& t) { return t.n + 1; });
  });
  {
    LuaEnv env;
    EXPECT_EQ(env.GetGlobal<int>("preparedMark"), 7);
    // Building the environment ran the ordinary binder but not the lazy one, which waits until the
    // class is first used.
    EXPECT_EQ(lazyRuns, 0);
    EXPECT_EQ(env.Eval<int>("return util.LazyThing().n"), 42);
    EXPECT_EQ(env.Eval<int>("return util.LazyThing().n"), 42);
    // The second use finds the class already bound in this environment and does not run the binder
    // again.
    EXPECT_EQ(lazyRuns, 1);
    // Names that nobody registered read as nil, both at the top level and inside a namespace that
    // holds a lazy class.
    EXPECT_TRUE(env.Eval<bool>("return NoSuchClass == nil and util.Nope == nil"));
  }
  {
    // A host object of a lazy class crossing first binds it too.
    LuaEnv env;
    // Bindings belong to one environment, so this new one runs the binder again and the count goes
    // from 1 to 2. Passing the object in is enough; no script has named the class yet.
    env.SetGlobal("thing", std::make_shared<LazyThing>());
    EXPECT_EQ(lazyRuns, 2);
    EXPECT_EQ(env.Eval<int>("return thing.n"), 42);
  }
  {
    LuaEnv bare(LuaEnv::Bindings::None);
    // Reading into an optional turns a nil global into nullopt, which shows that the binder was
    // skipped.
    EXPECT_EQ(bare.GetGlobal<std::optional<int>>("preparedMark"), std::nullopt);
  }
  BindingRegistry::Remove("test.prepared");
  BindingRegistry::Remove("util.LazyThing");
}

// Core binders run in every environment, also one without the registered bindings, and
// before every other binder (added earlier or not), which may rest on what they bound.
TEST(BindingRegistryTest, CoreBindersRunFirstInEveryEnvironment) {
  // Added before the core binder on purpose. It stores the coreMark it finds, so preparedSaw is 3
  // if the core binder ran first and 0 if it ran later.
  BindingRegistry::Add("test.prepared", [](LuaEnv& env) {
    env.SetGlobal("preparedSaw", env.GetGlobal<std::optional<int>>("coreMark").value_or(0));
  });
  BindingRegistry::AddCore("test.core", [](LuaEnv& env) { env.SetGlobal("coreMark", 3); });
  struct Case {
    const char* name;
    LuaEnv::Bindings bindings;
    std::optional<int> preparedSaw;
  };
  // In the second row nullopt, not 0, is expected: the ordinary binder must not run at all there,
  // while coreMark is still 3.
  const Case cases[] = {
      {"registered bindings", LuaEnv::Bindings::Registered, 3},
      {"no registered bindings", LuaEnv::Bindings::None, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LuaEnv env(c.bindings);
    EXPECT_EQ(env.GetGlobal<std::optional<int>>("coreMark"), 3);
    EXPECT_EQ(env.GetGlobal<std::optional<int>>("preparedSaw"), c.preparedSaw);
  }
  BindingRegistry::Remove("test.prepared");
  BindingRegistry::Remove("test.core");
  // An environment built after the removal must no longer have the mark.
  LuaEnv after(LuaEnv::Bindings::None);
  EXPECT_EQ(after.GetGlobal<std::optional<int>>("coreMark"), std::nullopt);
}

struct LazyTop {
  int n = 5;
};
struct LazyDeep {
  int n = 6;
};

// Classes scripts may name are real globals (a namespace's classes bound behind its
// table): pairs(_G) lists them, and a script that puts its own strict-globals metatable
// on _G still finds them.
TEST(BindingRegistryTest, LazyClassesAreRealGlobals) {
  // The callback receives a builder for the class and adds members to it; the name and type are
  // given once, in the call itself.
  AddLazyClass<LazyTop>("LazyTop", [](auto& c) {
    c.Constructor().Property("n", [](const LazyTop& t) { return t.n; });
  });
  AddLazyClass<LazyDeep>("lazyns.LazyDeep", [](auto& c) {
    c.Constructor().Property("n", [](const LazyDeep& t) { return t.n; });
  });
  struct Case {
    const char* name;
    const char* chunk;
    int result;
  };
  // The first row counts two keys, LazyTop and the table lazyns; the class inside the namespace is
  // not a key of _G. In the strict rows __index raises an error for a missing key, so the results
  // 5 and 6 are possible only if the names are found without that fallback.
  const Case cases[] = {
      {"listed by pairs",
       "local seen = 0\n"
       "for k in pairs(_G) do if k == 'LazyTop' or k == 'lazyns' then seen = seen + 1 end end\n"
       "return seen",
       2},
      {"top-level class under a strict _G",
       "setmetatable(_G, {__index = function(_, k) error(\"variable '\" .. k .. \"' is not "
       "declared\", 2) end})\n"
       "return LazyTop().n",
       5},
      {"namespaced class under a strict _G",
       "setmetatable(_G, {__index = function(_, k) error(\"variable '\" .. k .. \"' is not "
       "declared\", 2) end})\n"
       "return lazyns.LazyDeep().n",
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a fresh environment, because the metatable set on _G would still be there for
    // the next one.
    LuaEnv env;
    EXPECT_EQ(env.Eval<int>(c.chunk), c.result);
  }
  BindingRegistry::Remove("LazyTop");
  BindingRegistry::Remove("lazyns.LazyDeep");
}

struct NamedThing {
  int n = 41;
  int Scaled(int by) const { return n * by; }
};
// Bound as the documented base of NamedDerived; it has no members of its own to show.
struct NamedBase {
  virtual ~NamedBase() = default;
};
struct NamedDerived : NamedBase {};

// A lazy class named once binds on first use, and the reference a documented
// environment records has its kinds, types and descriptions.
TEST(BindingRegistryTest, AddLazyClassBindsOnFirstUseAndDocumentsItself) {
  BindingRegistry::Add("test.base",
                       [](LuaEnv& env) { BindClass<NamedBase>(env, "util.NamedBase"); });
  // Without a callback the class has no members; the second template argument supplies its base.
  AddLazyClass<NamedDerived, NamedBase>("util.NamedDerived");
  AddLazyClass<NamedThing>("util.Named", [](auto& c) {
    c.Constructor("Makes one.")
        .Property(
            "n", [](const NamedThing& t) { return t.n + 1; }, "n plus one.")
        .Overloads(
            "Times", "n times the factor, or twice.", [](const NamedThing& t) { return t.n * 2; },
            &NamedThing::Scaled)
        .Field("Raw", &NamedThing::n, "The stored number.");
  });
  {
    LuaEnv env;
    EXPECT_EQ(env.Eval<int>("return util.Named().n"), 42);
    // Times() without arguments takes the lambda, 41 * 2 = 82, and Times(3) takes Scaled, 41 * 3 =
    // 123.
    EXPECT_EQ(env.Eval<int>("return util.Named():Times() + util.Named():Times(3)"), 82 + 123);
    // A host object is the first use of this class, so passing it in must bind it even though no
    // script names util.NamedDerived.
    env.SetGlobal("d", std::make_shared<NamedDerived>());
    EXPECT_TRUE(env.Eval<bool>("return d ~= nil"));
  }
  // Builds the reference from the binders registered at this moment, so the Remove calls have to
  // stay below it.
  const ApiDocs docs = CollectApi();
  const auto& classes = docs.Classes();
  ASSERT_TRUE(classes.count("util.Named"));
  const ApiClass& named = classes.at("util.Named");
  EXPECT_TRUE(named.lazy);
  // The two Times forms count as one member, which leaves four. As an ASSERT it also stops the
  // test before the loop below could index past the end of cases.
  ASSERT_EQ(named.members.size(), 4u);
  struct Case {
    const char* kind;
    const char* type;
    bool writable;
    const char* description;
  };
  // Rows follow the order in which the members were bound, since they are matched by index. The
  // property has only a getter and is not writable, while the field can be assigned.
  const Case cases[] = {
      {"constructor", "", false, "Makes one."},
      {"property", "integer", false, "n plus one."},
      {"method", "", false, "n times the factor, or twice."},
      {"field", "integer", true, "The stored number."},
  };
  for (size_t i = 0; i < named.members.size(); ++i) {
    SCOPED_TRACE(named.members[i].name);
    EXPECT_EQ(named.members[i].kind, cases[i].kind);
    EXPECT_EQ(named.members[i].type, cases[i].type);
    EXPECT_EQ(named.members[i].writable, cases[i].writable);
    EXPECT_EQ(named.members[i].description, cases[i].description);
  }
  ASSERT_EQ(named.members[0].forms.size(), 1u);
  EXPECT_EQ(named.members[0].forms[0].result, "util.Named");
  // Forms keep their order too: index 1 is Scaled, whose parameter list holds just the integer and
  // leaves out the object it is called on.
  ASSERT_EQ(named.members[2].forms.size(), 2u);
  EXPECT_THAT(named.members[2].forms[1].params, ::testing::ElementsAre("integer"));
  EXPECT_EQ(named.members[2].forms[1].result, "integer");
  ASSERT_TRUE(classes.count("util.NamedDerived"));
  EXPECT_THAT(classes.at("util.NamedDerived").bases, ::testing::ElementsAre("util.NamedBase"));
  EXPECT_THAT(docs.Annotations(),
              ::testing::HasSubstr("---@class util.NamedDerived: util.NamedBase\n"));
  EXPECT_THAT(docs.Markdown(),
              ::testing::HasSubstr("| `Raw` | field |  | integer | The stored number. |"));
  BindingRegistry::Remove("test.base");
  BindingRegistry::Remove("util.NamedDerived");
  BindingRegistry::Remove("util.Named");
}

struct TargetThing {};
struct NestedTargetThing {};

// Classes bound inside a platform scope are marked as bound only on those targets, in
// both reference files; the marks end with the scope (nested scopes restore the outer).
TEST(BindingRegistryTest, PlatformScopeMarksTheClassesBoundInsideIt) {
  BindingRegistry::Add("test.targets", [](LuaEnv& env) {
    BindClass<NamedBase>(env, "util.EveryTarget");
    {
      // The marks last as long as this object, so it needs a name; a temporary would be destroyed
      // at the end of the statement, before any class is bound.
      const ApiPlatformScope only(env, {"android-sim"});
      BindClass<TargetThing>(env, "util.OneTarget");
      {
        const ApiPlatformScope nested(env, {"android-sim", "standalone"});
        BindClass<NestedTargetThing>(env, "util.TwoTargets");
      }
      // Bound after the nested scope has closed, so it must carry android-sim alone again.
      BindClass<NamedThing>(env, "util.OneTargetAgain");
    }
    BindClass<NamedDerived>(env, "util.EveryTargetAgain");
  });
  {
    LuaEnv plain;  // records nothing: the scope has no docs to mark
    // The marks affect the reference only: the class is bound in this environment as usual,
    // whatever its listed targets are.
    EXPECT_TRUE(plain.Eval<bool>("return util.OneTarget ~= nil"));
  }
  const ApiDocs docs = CollectApi();
  // Can go right after the collection because docs holds what was recorded, and the checks below
  // read only from it.
  BindingRegistry::Remove("test.targets");
  struct Case {
    const char* name;
    std::vector<std::string> platforms;
    const char* markdown;     // what follows the heading
    const char* annotations;  // what the class line is preceded by
  };
  // Unmarked classes are checked by what touches their heading: "No members" follows directly, and
  // a blank line stands right before the class line, so a stray platform line would break the
  // match. The newline after util.OneTarget keeps it from matching util.OneTargetAgain.
  const Case cases[] = {
      {"util.EveryTarget",
       {},
       "## util.EveryTarget\n\nNo members",
       "\n\n---@class util.EveryTarget\n"},
      {"util.OneTarget",
       {"android-sim"},
       "## util.OneTarget\n\nPlatforms: android-sim.\n\n",
       "\n---Platforms: android-sim.\n---@class util.OneTarget\n"},
      {"util.TwoTargets",
       {"android-sim", "standalone"},
       "## util.TwoTargets\n\nPlatforms: android-sim, standalone.\n\n",
       "\n---Platforms: android-sim, standalone.\n---@class util.TwoTargets\n"},
      {"util.OneTargetAgain",
       {"android-sim"},
       "## util.OneTargetAgain\n\nPlatforms: android-sim.\n\n",
       "\n---Platforms: android-sim.\n---@class util.OneTargetAgain\n"},
      {"util.EveryTargetAgain",
       {},
       "## util.EveryTargetAgain\n\nNo members",
       "\n\n---@class util.EveryTargetAgain"},
  };
  const std::string md = docs.Markdown(), lua = docs.Annotations();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stops here if the class was not recorded, since at() on a missing name would throw.
    ASSERT_TRUE(docs.Classes().count(c.name));
    EXPECT_EQ(docs.Classes().at(c.name).platforms, c.platforms);
    EXPECT_THAT(md, ::testing::HasSubstr(c.markdown));
    EXPECT_THAT(lua, ::testing::HasSubstr(c.annotations));
  }
}

}  // namespace
}  // namespace eh::script
