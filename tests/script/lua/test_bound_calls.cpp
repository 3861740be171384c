// Every way of binding a callable gives the same behaviour to scripts (results, argument
// errors naming the member, host exceptions as script errors), and every way the host calls
// into scripts leaves the stack as it found it, whatever the outcome.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "script/lua/Lua.h"
#include "tests/script/lua/ScriptError.h"

namespace eh::script {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Property;
using ::testing::StartsWith;
using ::testing::StrEq;
using ::testing::Throws;
using ::testing::ThrowsMessage;

struct Gauge : std::enable_shared_from_this<Gauge> {
  int level = 0;
  int Raise(int by) {
    if (by < 0) throw std::runtime_error("gauge cannot go down");
    return level += by;
  }
};

int Scaled(int v) {
  if (v < 0) throw std::runtime_error("negative scale");
  return v * 10;
}
int RaiseFree(Gauge& g, int by) {
  return g.Raise(by);
}

// A host type no environment binds: pushing it fails with a C++ exception.
struct Unbound {
  int x = 0;
};

// Stateless callables are made afresh per call instead of being stored; lambdas with
// captures and pointers passed at run time are stored.
static_assert(detail::kStateless<decltype([](int v) { return v; })>);
static_assert(detail::kStateless<detail::FixedFn<&Scaled>>);
static_assert(!detail::kStateless<int (*)(int)>);

class BoundCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int factor = 10;
    env_.SetFunction("lambda", [](int v) {
      if (v < 0) throw std::runtime_error("negative scale");
      return v * 10;
    });
    env_.SetFunction("capturing", [factor](int v) {
      if (v < 0) throw std::runtime_error("negative scale");
      return v * factor;
    });
    env_.SetFunction("pointer", &Scaled);
    env_.SetFunction<&Scaled>("fixed");
    BindClass<Gauge>(env_, "hud.Gauge")
        .Constructor<>()
        .StaticMethod("Lambda",
                      [](int v) {
                        if (v < 0) throw std::runtime_error("negative scale");
                        return v * 10;
                      })
        .StaticMethod("Pointer", &Scaled)
        .StaticMethod<&Scaled>("Fixed")
        .Method("Raise", &Gauge::Raise)
        .Method<&Gauge::Raise>("FixedRaise")
        .Method<&RaiseFree>("FixedFreeRaise")
        .Method("LambdaRaise", [](Gauge& g, int by) { return g.Raise(by); })
        .Meta("__call", [](Gauge& g, int by) { return g.Raise(by); });
  }
  std::function<void()> Run(const std::string& code) { return testing::Chunk(env_, code); }
  LuaEnv env_;
};

TEST_F(BoundCallTest, EveryBindingFormBehavesAlike) {
  struct Case {
    const char* name;
    const char* call;  // a call expression taking one argument, appended as "(arg)"
    const char* shownAs;
    int result;  // of calling it with 2 on a fresh gauge
  };
  const Case cases[] = {
      {"capture-less lambda", "lambda", "lambda", 20},
      {"capturing lambda", "capturing", "capturing", 20},
      {"function pointer", "pointer", "pointer", 20},
      {"function as template argument", "fixed", "fixed", 20},
      {"static capture-less lambda", "hud.Gauge.Lambda", "hud.Gauge.Lambda", 20},
      {"static function pointer", "hud.Gauge.Pointer", "hud.Gauge.Pointer", 20},
      {"static function as template argument", "hud.Gauge.Fixed", "hud.Gauge.Fixed", 20},
      {"member pointer", "hud.Gauge():Raise", "hud.Gauge.Raise", 2},
      {"member as template argument", "hud.Gauge():FixedRaise", "hud.Gauge.FixedRaise", 2},
      {"free function on the object as template argument", "hud.Gauge():FixedFreeRaise",
       "hud.Gauge.FixedFreeRaise", 2},
      {"capture-less lambda on the object", "hud.Gauge():LambdaRaise", "hud.Gauge.LambdaRaise", 2},
      {"capture-less lambda as metamethod", "hud.Gauge()", "hud.Gauge.__call", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string call = c.call;
    EXPECT_EQ(env_.Eval<int>("return " + call + "(2)"), c.result);
    EXPECT_THAT(
        Run(call + "('x')"),
        ThrowsMessage<LuaError>(StrEq(std::string("[string \"t\"]:1: bad argument #1 to '") +
                                      c.shownAs + "' (integer expected, got string)")));
    // The host exception is a script error: catchable by pcall, with its text.
    env_.DoString("ok, err = pcall(function() return " + call + "(-1) end)");
    EXPECT_FALSE(env_.GetGlobal<bool>("ok"));
    EXPECT_THAT(env_.GetGlobal<std::string>("err"),
                ::testing::AnyOf("[string \"chunk\"]:1: negative scale",
                                 "[string \"chunk\"]:1: gauge cannot go down"));
    EXPECT_EQ(lua_gettop(env_.State()), 0);
  }
  // A stateless method still checks its object.
  EXPECT_THAT(Run("hud.Gauge().LambdaRaise(1, 2)"),
              ThrowsMessage<LuaError>(StrEq("[string \"t\"]:1: bad self to 'hud.Gauge.LambdaRaise' "
                                            "(hud.Gauge expected, got number)")));
}

// Scripts keep the debug library, so they can replace the upvalues of any bound function
// and metamethod. Whatever they put there, a call raises a script error and never reaches
// host memory through a wrong pointer.
TEST(ReplacedUpvalueTest, CallsRaiseInsteadOfCrashing) {
  struct Case {
    const char* name;
    const char* target;  // the function whose upvalue is replaced
    int upvalue;
    const char* call;  // what uses it afterwards
  };
  const Case cases[] = {
      {"stored callable", "capturing", 1, "capturing(1)"},
      {"stored function pointer", "hud.Gauge.Pointer", 1, "hud.Gauge.Pointer(1)"},
      {"stored member pointer", "g.Raise", 1, "g:Raise(1)"},
      {"overload set", "g.Set", 1, "g:Set(1)"},
      {"overload forms", "g.Set", 3, "g:Set(1, 2)"},
      {"constructor set", "classMeta.__call", 1, "hud.Gauge()"},
      {"constructor forms", "classMeta.__call", 3, "hud.Gauge()"},
      {"instance index", "meta.__index", 1, "return g.Level"},
      {"instance newindex", "meta.__newindex", 1, "g.Level = 3"},
      {"static index", "getmetatable(classMeta.__index).__index", 1, "return hud.Gauge.Scale"},
      {"static newindex", "classMeta.__newindex", 1, "hud.Gauge.Scale = 3"},
      {"static newindex methods", "classMeta.__newindex", 3, "hud.Gauge.Pointer = 3"},
      {"global lookup", "getmetatable(_G).__index", 1, "return NoSuchGlobalAnywhere"},
      {"name", "capturing", 2, "capturing('x')"},
      {"host function handed back", "hostFnArg", 1, "hostFn(hostFnArg)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int r = 1; r <= 5; ++r) {
      SCOPED_TRACE(r);
      LuaEnv env;  // a fresh environment per replacement, as each one breaks its target
      env.SetFunction("capturing", [r](int v) { return v * r; });
      env.SetFunction("pointer", &Scaled);
      env.SetFunction("hostFn", [](std::function<int(int)> f) { return f(1); });
      env.SetGlobal("hostFnArg", std::function<int(int)>([](int v) { return v; }));
      BindClass<Gauge>(env, "hud.Gauge")
          .Constructor<>()
          .StaticMethod("Pointer", &Scaled)
          .Method("Raise", &Gauge::Raise)
          .Property(
              "Level", [](const Gauge& g) { return g.level; }, [](Gauge& g, int v) { g.level = v; })
          .StaticProperty(
              "Scale", [] { return 10; }, [](int) {})
          .Overloads(
              "Set", [](Gauge& g, int v) { g.level = v; },
              [](Gauge& g, int a, int b) { g.level = a + b; });
      env.DoString(std::string(R"(
        g = hud.Gauge()
        meta = getmetatable(g)
        classMeta = getmetatable(hud.Gauge)
        local replacements = {select(2, debug.getupvalue(pointer, 1)), hud.Gauge(), {}, 'x', 42}
        debug.setupvalue()") +
                   c.target + ", " + std::to_string(c.upvalue) + ", replacements[" +
                   std::to_string(r) + "])");
      // Refused with a script error, or run when the replacement happens to fit (the same
      // kind of callable): either way the host is still standing.
      try {
        env.DoString(c.call, "t");
      } catch (const LuaError&) {
      }
      EXPECT_EQ(env.Eval<int>("return pointer(3)"), 30);
      EXPECT_EQ(lua_gettop(env.State()), 0);
    }
  }
}

// How the host reaches a script function: directly, through a callback, as a method of a
// table, or by assigning a field (which may run a __newindex written in Lua; this one keeps
// the field absent and leaves the result in the global `last`).
enum class Via { Function, Callback, Method, SetField };

class HostCallTest : public ::testing::TestWithParam<Via> {
 public:
  void SetUp() override {
    env_.DoString(R"(
      obj = {}
      function obj.Run(self, v)
        if v == 'fail' then error('script failed') end
        if v == 'word' then return 'not a number' end
        return 7
      end
      setmetatable(obj, {__newindex = function(t, k, v) last = t.Run(t, v) end})
    )");
    obj_ = env_.GetGlobal<LuaTable>("obj");
    fn_ = obj_.Get<LuaFunction>("Run");
    cb_ = obj_.Get<std::function<int(LuaTable, std::string)>>("Run");
  }
  // Calls Run(obj, arg); answers its result.
  template <class A>
  int CallWith(A&& arg) {
    switch (GetParam()) {
      case Via::Function:
        return fn_.Call<int>(obj_, std::forward<A>(arg));
      case Via::Callback:
        if constexpr (std::is_convertible_v<A, std::string>)
          return cb_(LuaTable(obj_.Clone()), arg);
        throw std::logic_error("callback takes strings only");
      case Via::Method:
        return obj_.CallMethod<int>("Run", std::forward<A>(arg));
      case Via::SetField:
        obj_.Set("result", std::forward<A>(arg));
        return env_.GetGlobal<int>("last");
    }
    return -1;
  }
  LuaEnv env_;
  LuaTable obj_;
  LuaFunction fn_;
  std::function<int(LuaTable, std::string)> cb_;
};

// Runs the outcomes at the top level and again from inside a host function that a script
// called, where the stack below is not empty; each must leave the stack where it was.
TEST_P(HostCallTest, EveryOutcomeLeavesTheStackBalanced) {
  struct Case {
    const char* name;
    std::function<void(HostCallTest&)> run;
  };
  const Case cases[] = {
      {"result", [](HostCallTest& t) { EXPECT_EQ(t.CallWith(std::string("ok")), 7); }},
      {"script error",
       [](HostCallTest& t) {
         EXPECT_THAT(
             [&] { t.CallWith(std::string("fail")); },
             Throws<LuaError>(AllOf(
                 Property(&LuaError::Message, HasSubstr("script failed")),
                 Property(&LuaError::Traceback, AllOf(StartsWith("stack traceback:"),
                                                      HasSubstr("[string \"chunk\"]:4: in "))))));
       }},
      {"result of the wrong kind",
       [](HostCallTest& t) {
         if (t.GetParam() == Via::SetField) return;  // the field read reports it instead
         EXPECT_THAT([&] { t.CallWith(std::string("word")); },
                     ThrowsMessage<ConversionError>(
                         StrEq("bad result from script function (integer expected, got string)")));
       }},
      {"argument that cannot cross",
       [](HostCallTest& t) {
         if (t.GetParam() == Via::Callback) return;  // its parameters are fixed strings
         EXPECT_THAT(
             [&] { t.CallWith(Unbound{}); },
             ThrowsMessage<std::runtime_error>(HasSubstr("is not bound in this environment")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lua_State* L = env_.State();
    c.run(*this);
    EXPECT_EQ(lua_gettop(L), 0);
    // Nested: a script calls the host, which calls the script again.
    int depthInside = -1;
    bool ran = false;
    env_.SetFunction("reenter", [&](int a, int b) {
      int before = lua_gettop(L);
      c.run(*this);
      depthInside = lua_gettop(L) - before;
      ran = true;
      return a + b;
    });
    EXPECT_EQ(env_.Eval<int>("local x, y = 1, 2 return reenter(x, y)"), 3);
    EXPECT_TRUE(ran);
    EXPECT_EQ(depthInside, 0);
    EXPECT_EQ(lua_gettop(L), 0);
  }
}

std::string PathName(const ::testing::TestParamInfo<Via>& info) {
  switch (info.param) {
    case Via::Function:
      return "Function";
    case Via::Callback:
      return "Callback";
    case Via::Method:
      return "Method";
    case Via::SetField:
      return "SetField";
  }
  return "?";
}

INSTANTIATE_TEST_SUITE_P(Paths, HostCallTest,
                         ::testing::Values(Via::Function, Via::Callback, Via::Method,
                                           Via::SetField),
                         PathName);

}  // namespace
}  // namespace eh::script
