/*
 * Checks form escaping in both directions against one table, then feeds the form and path decoders
 * plus signs and malformed percent sequences, where the form decoder turns a plus into a blank and
 * the path decoder keeps it.
 */
#include "engine/UrlEscape.h"

#include <gtest/gtest.h>

#include <string>

namespace eh::engine {
namespace {

TEST(UrlEscape, FormFieldsEscapeAndUnescapeExactly) {
  struct Case {
    const char* name;
    std::string raw;
    std::string escaped;
  };
  const Case cases[] = {
      {"unreserved kept", "Az09-._~", "Az09-._~"},
      {"form syntax escaped", "a b&c=d+e", "a%20b%26c%3Dd%2Be"},
      {"UTF-8 bytes", "\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},
      {"zero byte", std::string("a\0b", 3), "a%00b"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormEscape(c.raw), c.escaped);
    EXPECT_EQ(FormUnescape(c.escaped), c.raw);
  }
}

TEST(UrlEscape, UnescapeIsLenientWithStrayPercentsAndReadsPlusAsBlank) {
  EXPECT_EQ(FormUnescape("a+b"), "a b");
  EXPECT_EQ(FormUnescape("100%"), "100%");
  EXPECT_EQ(FormUnescape("%4"), "%4");
  // "%zz" is no hex pair and stays as it is; decoding goes on after it, so "%41" still becomes
  // "A".
  EXPECT_EQ(FormUnescape("%zz%41"), "%zzA");
  // Lower-case hex digits count too, and the result is the bare byte, though alone it is not valid
  // UTF-8.
  EXPECT_EQ(FormUnescape("%e9"), "\xE9");
}

TEST(UrlEscape, PathUnescapeKeepsPlusAndStrayPercents) {
  EXPECT_EQ(PercentUnescape("a+b%20c"), "a+b c");
  EXPECT_EQ(PercentUnescape("100%"), "100%");
  EXPECT_EQ(PercentUnescape("%zz%41"), "%zzA");
}

}  // namespace
}  // namespace eh::engine
