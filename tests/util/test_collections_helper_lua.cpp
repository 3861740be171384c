// CollectionsHelper, Helper and TweenExtensions as scripts call them.
#include <gmock/gmock.h>

#include "tests/engine/SceneScriptFixture.h"
#include "util/lua/UtilBinding.h"

namespace eh::util {
namespace {

using ::testing::ElementsAre;

class CollectionsLua : public engine::testing::SceneScriptTest {
 protected:
  // The bindings are registered before the base fixture sets up, so they are in place for whatever
  // that set-up prepares.
  void SetUp() override {
    RegisterUtilBindings();
    SceneScriptTest::SetUp();
  }
};

// The Lua side keeps the rules of the C++ helpers, with nil where those give a default value.
// RemoveUntil changes the caller's own table, and on an empty one it must not call the predicate,
// which would raise "asked".
TEST_F(CollectionsLua, ThePartsEdgeCases) {
  // Each `code` is a chunk of its own that shares no locals with the others. In the case giving
  // "3,4 2,3,4 3", MoveNext has taken the 2, so joining the enumerator gives only 3,4, while
  // Iterate and ToTable start afresh and find all three matches.
  struct Case {
    const char* code;
    const char* want;
  } cases[] = {
      {"local l = {1, 2, 5, 1} CollectionsHelper.RemoveUntil(l, function(v) return v < 3 end)"
       " return table.concat(l, ',') .. '#' .. #l",
       "5,1#2"},
      {"local l = {1, 2} CollectionsHelper.RemoveUntil(l, function(v) return v < 3 end) return #l",
       "0"},
      {"local l = {} CollectionsHelper.RemoveUntil(l, function() error('asked') end) return #l",
       "0"},
      {"local m = {a = 1} return tostring(CollectionsHelper.SafeAdd(m, 'a', 2)) .. m.a", "false1"},
      {"local m = {} return tostring(CollectionsHelper.SafeAdd(m, 'b', 2)) .. m.b", "true2"},
      {"return tostring(CollectionsHelper.TryGetValue({}, 'x'))", "nil"},
      {"return CollectionsHelper.JoinToString({'a', 'b', 'c'}, ', ')", "a, b, c"},
      {"return '[' .. CollectionsHelper.JoinToString({}, ', ') .. ']'", "[]"},
      {"return CollectionsHelper.JoinToString({1, true, 2.5}, '|')", "1|true|2.5"},
      {"local i = 0 return CollectionsHelper.JoinToString(function() i = i + 1 if i <= 3 then "
       "return i end end, '-')",
       "1-2-3"},
      {"local p = {{'x', 3}, {'y', 5}, {'z', 5}}"
       " return CollectionsHelper.MaxElement(p, function(e) return e[2] end)[1]",
       "y"},
      {"local p = {{'x', 3}, {'y', 1}, {'z', 1}}"
       " return CollectionsHelper.MinElement(p, function(e) return e[2] end)[1]",
       "y"},
      {"return tostring(CollectionsHelper.MaxElement({}, function(e) return e end))", "nil"},
      {"local n = 0 CollectionsHelper.MaxElement({1, 2, 3}, function(e) n = n + 1 return e end) "
       "return n",
       "4"},
      {"local l = {1, 2, 3, 4} local calls = 0"
       " local f = CollectionsHelper.FindAll(l, function(v) calls = calls + 1 return v % 2 == 0 "
       "end)"
       " local before = calls local a = CollectionsHelper.JoinToString(f, ',')"
       " l[5] = 6 table.remove(l, 2)"
       " return before .. ' ' .. a .. ' ' .. CollectionsHelper.JoinToString(f, ',')",
       "0 2,4 4,6"},
      {"local f = CollectionsHelper.FindAll({1, 2, 3, 4}, function(v) return v > 1 end)"
       " local e = f:GetEnumerator() e:MoveNext()"
       " local r = CollectionsHelper.JoinToString(e, ',')"  // consumes from where it stands
       " local s = {} for v in f:Iterate() do s[#s + 1] = v end"
       " return r .. ' ' .. table.concat(s, ',') .. ' ' .. #f:ToTable()",
       "3,4 2,3,4 3"},
      {"local ok, err = pcall(function() CollectionsHelper.FindAll({1}, function() return true "
       "end):GetEnumerator():Reset() end)"
       " return tostring(ok) .. ' ' .. tostring(err:find('not supported') ~= nil)",
       "false true"},
      {"return tostring(Helper.InvokeFunc(nil, 1, 2))", "nil"},
      {"Helper.InvokeAction(nil, 1, 2, 3, 4) return 'ok'", "ok"},
      {"local s = 0 Helper.InvokeAction(function(a, b, c, d) s = a + b + c + d end, 1, 2, 3, 4) "
       "return s",
       "10"},
      {"return Helper.InvokeFunc(function(a, b) return a .. b end, 'x', 'y')", "xy"},
  };
  // For the lazy FindAll, `before` is 0 because no item has been tested yet. After 6 is appended
  // and the second item removed, the table is {1, 3, 4, 6}, and the same result then joins to
  // "4,6".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Results are compared as text, so a count has to come back as an integer: "4", not "4.0".
    EXPECT_EQ(Eval<std::string>(c.code), c.want);
  }
}

// The callback sees exactly the arguments given: trailing nils count when passed and
// are not made up when left out.
TEST_F(CollectionsLua, HelperPassesExactlyTheArgumentsGiven) {
  // `args` begins with its own comma, so it can be pasted straight after the callback; empty text
  // then means no arguments at all.
  struct Case {
    const char* name;
    const char* args;  // after the callback
    const char* want;  // select('#', ...) and the values
  } cases[] = {
      {"none", "", "0"},
      {"one", ", 1", "1 1"},
      {"two", ", 1, 'b'", "2 1 b"},
      {"three", ", 1, 2, 3", "3 1 2 3"},
      {"four", ", 1, 2, 3, 4", "4 1 2 3 4"},
      {"a nil given", ", nil", "1 nil"},
      {"nils between and after", ", nil, 2, nil", "3 nil 2 nil"},
      {"four nils", ", nil, nil, nil, nil", "4 nil nil nil nil"},
  };
  // select('#', ...) counts trailing nils, which the length of a table would not do reliably. The
  // extra parentheses around select(i, ...) cut its results to the one value wanted. For nil, 2,
  // nil the text is "3 nil 2 nil".
  const std::string show =
      "local function show(...) local t = {select('#', ...)}"
      " for i = 1, select('#', ...) do t[#t + 1] = tostring((select(i, ...))) end"
      " return table.concat(t, ' ') end ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The action's result is not used, so its callback stores the text in `got`; InvokeFunc below
    // returns the text itself.
    const std::string action =
        "local got Helper.InvokeAction(function(...) got = show(...) end" + std::string(c.args);
    EXPECT_EQ(Eval<std::string>(show + action + ") return got"), c.want);
    EXPECT_EQ(Eval<std::string>(show + "return Helper.InvokeFunc(show" + std::string(c.args) + ")"),
              c.want);
  }
  // Four arguments is the limit from Lua: a fifth raises an error and is not silently dropped.
  EXPECT_THAT([&] { Run("Helper.InvokeAction(print, 1, 2, 3, 4, 5)"); },
              ::testing::Throws<std::exception>());
}

// Number ids and string ids are kept apart: 5 and "5" name two different tweens here, and killing
// the first leaves the second running.
TEST_F(CollectionsLua, TweenIdentifiersFromScripts) {
  // Passing true to IsTweeningNumgberId makes a paused tween count as not tweening. Killing an
  // unknown id returns 0. Killing id 5 with true returns 1 and first completes the tween; x is
  // read after that call in the same expression, so it shows the end value, 1.0.
  Run(R"(
    local x = 0
    local t = Tweens.Number(0, 1, 1, function(v) x = v end):SetNumberId(5)
    TweenExtensions.SetStringId(Tweens.Number(0, 1, 1, function() end), "5")
    Record(tostring(TweenExtensions.IsTweeningNumgberId(5)) .. " " .. tostring(TweenExtensions.IsTweeningStringId("5")))
    t:Pause()
    Record(tostring(TweenExtensions.IsTweeningNumgberId(5, true)))
    Record(TweenExtensions.KillNumgberId(9) .. " " .. TweenExtensions.KillNumgberId(5, true) .. " " .. x)
    Record(TweenExtensions.KillStringId("5") .. " " .. tostring(TweenExtensions.IsTweeningStringId("5")))
  )");
  EXPECT_THAT(records_, ElementsAre("true true", "false", "0 1 1.0", "1 false"));
}

}  // namespace
}  // namespace eh::util
