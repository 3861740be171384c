// Handle closes what it holds exactly once, whichever way ownership ends, and never what
// it has handed over.
#include "engine/Handle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace eh::engine {
namespace {

struct Resource {
  int id;
};

std::vector<int> g_closed;

int CloseResource(Resource* r) {  // returns a status, as sqlite3_close_v2 does
  g_closed.push_back(r->id);
  return 0;
}

void OpenResource(Resource* source, Resource** out) {
  *out = source;
}

using ResourceHandle = Handle<Resource, CloseResource>;

TEST(HandleTest, ClosesExactlyOnceWhicheverWayOwnershipEnds) {
  Resource a{1}, b{2}, c{3}, d{4};
  g_closed.clear();
  {
    ResourceHandle h(&a);
    ResourceHandle moved(std::move(h));
    EXPECT_FALSE(h);  // a moved-from handle is empty
    moved.Reset(&b);  // closes a
    ResourceHandle other(&c);
    other = std::move(moved);  // closes c, takes b
    EXPECT_EQ(other.Get(), &b);
    OpenResource(&d, other.Out());  // closes b before the call writes d
    EXPECT_EQ(other.Get(), &d);
  }  // closes d
  EXPECT_THAT(g_closed, ::testing::ElementsAre(1, 3, 2, 4));
}

TEST(HandleTest, ReleasedAndEmptyHandlesCloseNothing) {
  Resource a{1};
  g_closed.clear();
  {
    ResourceHandle empty;
    ResourceHandle h(&a);
    EXPECT_EQ(h.Release(), &a);
    EXPECT_FALSE(h);
    h.Reset();
  }
  EXPECT_TRUE(g_closed.empty());
}

}  // namespace
}  // namespace eh::engine
