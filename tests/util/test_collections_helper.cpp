// CollectionsHelper and Helper for host code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "util/CollectionsHelper.h"

namespace eh::util {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Items go from the front while the predicate holds. In {1, 2, 5, 1} the 5 ends the run at the
// third call, and the last 1 stays although it would pass.
TEST(CollectionsHelperTest, RemoveUntilCutsOneRunFromTheFront) {
  struct Case {
    std::vector<int> in, out;
    int calls;  // the predicate stops being asked at its first false answer
  } cases[] = {{{1, 2, 5, 1}, {5, 1}, 3}, {{1, 2}, {}, 2}, {{}, {}, 0}, {{7, 1}, {7, 1}, 1}};
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    int calls = 0;
    // The comma operator counts the call first and then gives the answer v < 3.
    CollectionsHelper::RemoveUntil(c.in, [&](int v) { return ++calls, v < 3; });
    EXPECT_EQ(c.in, c.out);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(CollectionsHelperTest, MapsAndText) {
  std::map<std::string, int> m{{"a", 1}};
  // A key already present is refused and its value kept: "a" stays 1.
  EXPECT_FALSE(CollectionsHelper::SafeAdd(m, "a", 2));
  EXPECT_EQ(m["a"], 1);
  EXPECT_TRUE(CollectionsHelper::SafeAdd(m, "b", 3));
  EXPECT_EQ(CollectionsHelper::TryGetValue(m, "b"), 3);
  // A missing key gives the value type's default, here 0 and, for pointers, null.
  EXPECT_EQ(CollectionsHelper::TryGetValue(m, "zz"), 0);
  std::map<int, std::string*> pm;
  EXPECT_EQ(CollectionsHelper::TryGetValue(pm, 1), nullptr);

  std::vector<std::string> abc{"a", "b", "c"};
  EXPECT_EQ(CollectionsHelper::JoinToString(abc, ", "), "a, b, c");
  // Separators stand only between items: three letters and two separators of two characters make
  // 7.
  EXPECT_EQ(CollectionsHelper::JoinToString(abc, ", ").size(), 7u);
  EXPECT_EQ(CollectionsHelper::JoinToString(std::vector<int>{}, ","), "");
  EXPECT_EQ(CollectionsHelper::JoinToString(std::vector<double>{1.5, 2}, ";"), "1.5;2");
  std::string s = "x";
  // Pointers are joined by the text they point to. A null one adds no text but keeps its place,
  // hence the two dashes in a row.
  EXPECT_EQ(CollectionsHelper::JoinToString(std::vector<std::string*>{&s, nullptr, &s}, "-"),
            "x--x");
  auto it = abc.begin() + 1;  // the iterator form, from where it stands
  EXPECT_EQ(CollectionsHelper::JoinToString(it, abc.end(), "+"), "b+c");
}

TEST(CollectionsHelperTest, MaxAndMinKeepTheFirstOfEqualKeys) {
  using P = std::pair<std::string, int>;
  int calls = 0;
  auto key = [&](const P& p) { return ++calls, p.second; };
  EXPECT_EQ(CollectionsHelper::MaxElement(std::vector<P>{{"x", 3}, {"y", 5}, {"z", 5}}, key),
            P("y", 5));
  // Two elements follow the first, so 2 x 2 = 4 calls. A costly or stateful key function feels
  // this.
  EXPECT_EQ(calls, 4);  // twice per element after the first
  EXPECT_EQ(CollectionsHelper::MinElement(std::vector<P>{{"x", 3}, {"y", 1}, {"z", 1}}, key),
            P("y", 1));
  // With no elements the result is the default value, and the key function, which would
  // dereference its argument, is not called.
  EXPECT_EQ(CollectionsHelper::MaxElement(std::vector<std::string*>{},
                                          [](std::string* p) { return p->size(); }),
            nullptr);
}

// The result of FindAll reads the source list anew each time, so the list has to stay alive as
// long as the result is used.
TEST(CollectionsHelperTest, FindAllIsLazyAndEveryEnumerationStartsAfresh) {
  std::list<int> src{1, 2, 3, 4};
  int calls = 0;
  auto even = CollectionsHelper::FindAll(src, [&](int v) { return ++calls, v % 2 == 0; });
  EXPECT_EQ(calls, 0);
  EXPECT_THAT(std::vector<int>(even.begin(), even.end()), ElementsAre(2, 4));
  // The same `even` now gives 4 and 6, which shows that it keeps no copy of the earlier matches.
  src.push_back(6);
  src.remove(2);
  EXPECT_THAT(std::vector<int>(even.begin(), even.end()), ElementsAre(4, 6));
  auto e1 = even.GetEnumerator(), e2 = even.GetEnumerator();
  ASSERT_TRUE(e1.MoveNext());
  ASSERT_TRUE(e1.MoveNext());
  ASSERT_TRUE(e2.MoveNext());
  EXPECT_EQ(e1.Current(), 6);
  EXPECT_EQ(e2.Current(), 4);  // independent
  EXPECT_FALSE(e1.MoveNext());
  // An enumerator runs forward once; to start over, get a new one from GetEnumerator.
  EXPECT_THROW(e1.Reset(), std::logic_error);
}

TEST(HelperTest, UnsetCallbacksAreSkippedAndGiveDefaults) {
  std::function<void(int, int, int, int)> none4;
  // Calling an empty std::function directly would throw std::bad_function_call; the helper skips
  // it.
  Helper::InvokeAction(none4, 1, 2, 3, 4);
  std::function<int()> noneInt;
  EXPECT_EQ(Helper::InvokeFunc(noneInt), 0);
  std::function<std::string(int, const char*)> noneText;
  EXPECT_EQ(Helper::InvokeFunc(noneText, 1, "a"), "");
  int sum = 0;
  Helper::InvokeAction(std::function<void(int, int)>([&](int a, int b) { sum = a + b; }), 2, 3);
  EXPECT_EQ(sum, 5);
  // Mixed argument types arrive unchanged: 1 + 0.5 + 1 + 1 = 3.5, where '\1' is the character with
  // value 1.
  EXPECT_EQ(Helper::InvokeFunc([](int a, double b, char c, int d) { return a + b + c + d; }, 1, 0.5,
                               '\1', 1),
            3.5);
  EXPECT_THROW(Helper::InvokeAction(std::function<void()>([] { throw std::runtime_error("x"); })),
               std::runtime_error);  // failures pass through
}

}  // namespace
}  // namespace eh::util
