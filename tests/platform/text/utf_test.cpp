// The standard conversion the operating system boundary uses: surrogate pairs are one
// four-byte sequence, and anything that is not valid on one side is refused.
#include "platform/text/utf.h"

#include <gtest/gtest.h>

namespace norvex::daemon {
namespace {

struct Valid {
  std::u16string wide;
  std::string utf8;
};

class StandardUtf : public testing::TestWithParam<Valid> {};

// Each valid pair must convert exactly in both directions; a supplementary code point is one
// four-byte sequence, not two encoded surrogates.
TEST_P(StandardUtf, ConvertsBothWays) {
  EXPECT_EQ(utf16ToUtf8(GetParam().wide), GetParam().utf8);
  EXPECT_EQ(utf8ToUtf16(GetParam().utf8), GetParam().wide);
}

INSTANTIATE_TEST_SUITE_P(Vectors, StandardUtf,
                         testing::Values(Valid{u"", ""}, Valid{u"a/b", "a/b"}, Valid{u"\u00e9", "\xC3\xA9"},
                                         Valid{u"\u20ac", "\xE2\x82\xAC"}, Valid{u"\U0001F600", "\xF0\x9F\x98\x80"},
                                         Valid{u"\U0010FFFF", "\xF4\x8F\xBF\xBF"}));

// A high surrogate at the end, a low surrogate with no high one before it, or a high one followed
// by a non-surrogate: each is refused.
TEST(StandardUtf, RefusesLoneSurrogates) {
  EXPECT_FALSE(utf16ToUtf8(std::u16string{char16_t(0xD83D)}));
  EXPECT_FALSE(utf16ToUtf8(std::u16string{char16_t(0xDE00), u'a'}));
  EXPECT_FALSE(utf16ToUtf8(std::u16string{char16_t(0xD83D), u'a'}));
}

TEST(StandardUtf, RefusesInvalidUtf8) {
  // Stray or cut sequences, overlong forms, an encoded surrogate, values past U+10FFFF, five-byte
  // leads, a lead followed by ASCII, and FF are all refused.
  for (const std::string bad : {"\x80", "\xC3", "\xE2\x82", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\xBD",
                                "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "a\xC3(", "\xFF"}) {
    EXPECT_FALSE(utf8ToUtf16(bad)) << testing::PrintToString(bad);
  }
}

// The lossy form writes U+FFFD (bytes EF BF BD) in place of each lone surrogate and still joins a
// real pair into four bytes.
TEST(StandardUtf, LossyFormReplacesLoneSurrogates) {
  EXPECT_EQ(utf16ToUtf8Lossy(std::u16string{u'a', char16_t(0xD83D), u'b'}), "a\xEF\xBF\xBD"
                                                                            "b");
  EXPECT_EQ(utf16ToUtf8Lossy(std::u16string{char16_t(0xDE00)}), "\xEF\xBF\xBD");
  EXPECT_EQ(utf16ToUtf8Lossy(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

} // namespace
} // namespace norvex::daemon
