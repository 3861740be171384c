/*
 * Checks CoreHelper's text and byte functions, mostly through tables of inputs and expected
 * results: digests, Base64, UTF-8 repair and regex search. Inputs are std::string values, so zero
 * bytes count as data. SCOPED_TRACE adds the row's name to a failure, which is how a failing row
 * is found. Only the file digest needs the UtilTest fixture, because it works on real files.
 */
#include <gmock/gmock.h>

#include "tests/util/UtilFixture.h"

namespace eh::util::testing {
namespace {

TEST(DigestTest, Md5IsLowercaseHexOfTheBytes) {
  struct Case {
    const char* name;
    std::string input;
    const char* md5;
  };
  const Case cases[] = {
      {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"one zero byte", std::string(1, '\0'), "93b885adfe0da089cdf634904fd59f71"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CoreHelper::MD5Buf(c.input), c.md5);
    EXPECT_EQ(CoreHelper::MD5String(c.input), c.md5);
  }
}

class FileDigestTest : public UtilTest {};

TEST_F(FileDigestTest, GetFileMd5ReadsWithoutWriteAccessAndAnswersNullOnFailure) {
  const std::string file = Data("asset.bin");
  Put(file, "abc");
  // By default fs::permissions replaces the whole mode, so the owner keeps read access and nothing
  // else; opening the file for writing as well would normally be refused.
  fs::permissions(file, fs::perms::owner_read);  // a read-only file still has a digest
  EXPECT_EQ(CoreHelper::GetFileMD5(file), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(CoreHelper::GetFileMD5(Data("missing.bin")), std::nullopt);
  EXPECT_EQ(CoreHelper::GetFileMD5(Data("")), std::nullopt);  // a directory
}

TEST(Base64Test, StandardAlphabetPaddedWithoutLineBreaks) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // "f" is 0x66, bits 011001 10; padded with zeros they give 25 and 32, so "Zg" and two "=". The
  // bytes fb ff 00 split into 62, 63, 60 and 0, so "+/8A", which covers both symbols of the
  // standard alphabet.
  const Case cases[] = {
      {"empty", "", ""},
      {"one byte", "f", "Zg=="},
      {"two bytes", "fo", "Zm8="},
      {"three bytes", "foo", "Zm9v"},
      {"bytes needing + and /", std::string("\xfb\xff\x00", 3), "+/8A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CoreHelper::EncodeBase64(c.input), c.expected);
  }

  // Long input: no line breaks, and encoded in slices without gaps or padding between.
  std::string big;
  // The input is 3,145,731 bytes of whole three-byte groups, so "abc" becomes "YWJj" throughout
  // and no padding is due. A slice cut off a multiple of three would leave "=" in the middle.
  for (int i = 0; i < 1024 * 1024 + 1; ++i) big += "abc";
  std::string expected;
  for (int i = 0; i < 1024 * 1024 + 1; ++i) expected += "YWJj";
  EXPECT_EQ(CoreHelper::EncodeBase64(big), expected);
}

TEST(ByteToStringTest, InvalidSequencesBecomeOneReplacementEachMaximalSubpart) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // A cut-off start of a valid sequence becomes one replacement, so E2 82 gives one. A byte that
  // cannot continue the sequence starts afresh: after E0 only A0 to BF may follow, so E0 80 AF
  // gives three. The literal before "A" is split because a hex escape would take the A as another
  // digit.
  const Case cases[] = {
      {"empty", "", ""},
      {"ascii with a zero byte", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"valid two, three and four byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"byte-order mark is kept", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"lone continuation byte", "a\x80z", "a" + R + "z"},
      {"never-valid bytes", "\xC0\xC1\xF5\xFF", R + R + R + R},
      {"overlong two-byte form", "\xC0\xAF", R + R},
      {"overlong three-byte form", "\xE0\x80\xAF", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"truncated at the end", "ab\xE2\x82", "ab" + R},
      {"truncated four-byte form at the end", "\xF0\x9F\x98", R},
      {"truncated then ascii",
       "\xE2\x82"
       "A",
       R + "A"},
      {"truncated then a new lead byte", "\xE2\xC3\xA9", R + "\xC3\xA9"},
      // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
      {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CoreHelper::ByteToString(c.input), c.expected);
  }
}

TEST(RegexMatchTest, MatchesAnywhereAndAnswersFalseOnBadInput) {
  using O = std::optional<std::string>;
  struct Case {
    const char* name;
    O str;
    O reg;
    bool multiLine;
    bool expected;
  };
  // The pattern is searched for, not matched against the whole text, and one that does not compile
  // gives false instead of an exception. C3 A9 is two bytes but one character, so "^.$" matches
  // it. An invalid byte does not keep the valid text after it from matching.
  const Case cases[] = {
      {"match inside", "player_42", "\\d+", false, true},
      {"no match", "player", "\\d", false, false},
      {"unbalanced parenthesis", "a(b", "a(b", false, false},
      {"null text", std::nullopt, "a", false, false},
      {"null pattern", "a", std::nullopt, false, false},
      {"^ only at the start without the option", "first\nsecond", "^second", false, false},
      {"^ at a line start with the option", "first\nsecond", "^second", true, true},
      {"$ at a line end with the option", "first\nsecond", "first$", true, true},
      {"$ not at a line end without it", "first\nsecond", "first$", false, false},
      {"case matters", "ABC", "abc", false, false},
      {"dot is one character", "\xC3\xA9", "^.$", false, true},
      {"invalid UTF-8 in the text",
       "\xFF"
       "abc",
       "abc", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CoreHelper::RegexMatch(c.str, c.reg, c.multiLine), c.expected);
  }
}

}  // namespace
}  // namespace eh::util::testing
