/*
 * Tests the stored-text conversions. toStoredUtf8 writes each UTF-16 unit as its own one- to
 * three-byte sequence, so a surrogate pair becomes two three-byte sequences. fromStoredUtf8 reads
 * that form back, also accepts four-byte sequences and overlong forms, and throws std::range_error
 * with "bad conversion" for stray, cut or out-of-range bytes. A loop over all 65536 units checks
 * that the two agree. toWide widens each byte by its value without decoding.
 */
#include "platform/text/text.h"

#include "support/thrown_message.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace norvex::daemon {
namespace {

// One row type serves both directions: wide is the UTF-16 side and utf8 the bytes.
struct Utf8Case {
  const char* name;
  std::u16string wide;
  std::string utf8;
};

// Lets gtest name a failing row instead of printing its contents.
void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.name; }

// toStoredUtf8 encodes each 16-bit unit on its own.
const Utf8Case encodeCases[] = {
    {"empty", u"", ""},
    {"ascii", u"abc", "abc"},
    {"nul", std::u16string(1, u'\0'), std::string(1, '\0')},
    {"e_acute", u"\u00E9", "\xC3\xA9"},
    {"last_two_byte", u"\u07FF", "\xDF\xBF"},
    {"euro", u"\u20AC", "\xE2\x82\xAC"},
    {"grinning_face_six_bytes", u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
    {"lone_high_surrogate", std::u16string(1, char16_t(0xD800)), "\xED\xA0\x80"},
    {"lone_low_surrogate", std::u16string(1, char16_t(0xDFFF)), "\xED\xBF\xBF"},
    {"last_unit", u"\uFFFF", "\xEF\xBF\xBF"},
    {"mixed", u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC"},
};

class ToStoredUtf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(ToStoredUtf8, EncodesEachUnitOnItsOwn) { EXPECT_EQ(toStoredUtf8(GetParam().wide), GetParam().utf8); }

INSTANTIATE_TEST_SUITE_P(Vectors, ToStoredUtf8, testing::ValuesIn(encodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What toStoredUtf8 writes, fromStoredUtf8 reads back; and the forms toStoredUtf8 never writes.
const Utf8Case decodeCases[] = {
    {"empty", u"", ""},
    {"ascii", u"abc", "abc"},
    {"e_acute", u"\u00E9", "\xC3\xA9"},
    {"euro", u"\u20AC", "\xE2\x82\xAC"},
    {"encoded_surrogates", u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
    {"four_bytes_become_a_surrogate_pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
    {"highest_code_point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    {"overlong_two_bytes", u"A", "\xC1\x81"},
    {"overlong_nul", std::u16string(1, u'\0'), "\xC0\x80"},
    {"overlong_three_bytes", u"\u00E9", "\xE0\x83\xA9"},
    {"overlong_five_bytes", u"\u0001", "\xF8\x80\x80\x80\x81"},
    {"overlong_six_bytes", u"\u20AC", "\xFC\x80\x80\x82\x82\xAC"},
};

class FromStoredUtf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(FromStoredUtf8, Decodes) { EXPECT_EQ(fromStoredUtf8(GetParam().utf8), GetParam().wide); }

INSTANTIATE_TEST_SUITE_P(Vectors, FromStoredUtf8, testing::ValuesIn(decodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
  const char* name;
  std::string utf8;
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

// Every row must throw: a continuation byte with no lead, a sequence cut off by the end or by an
// ASCII byte, the leads FE and FF, and values past U+10FFFF in four or five bytes.
const BadCase badCases[] = {
    {"lone_continuation", "\x80"},
    {"continuation_after_text", "abc\xBF"},
    {"cut_three_byte_sequence", "\xE2\x82"},
    {"cut_two_byte_sequence", "a\xC3"},
    {"missing_continuation", "\xC3"
                             "A"},
    {"missing_last_continuation", "\xE2\x82"
                                  "A"},
    {"lead_fe", "\xFE\x80\x80\x80\x80\x80\x80"},
    {"lead_ff", "\xFF"},
    {"above_10ffff", "\xF4\x90\x80\x80"},
    {"five_bytes_above_10ffff", "\xF8\x88\x80\x80\x80"},
};

class FromStoredUtf8Error : public testing::TestWithParam<BadCase> {};

TEST_P(FromStoredUtf8Error, ThrowsBadConversion) {
  // The exception must be a std::range_error whose message is exactly "bad conversion".
  EXPECT_EQ(test::thrownMessage<std::range_error>([this] { fromStoredUtf8(GetParam().utf8); }), "bad conversion");
}

INSTANTIATE_TEST_SUITE_P(Vectors, FromStoredUtf8Error, testing::ValuesIn(badCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextConversion, EveryUnitRoundTrips) {
  // The counter is char32_t so it can pass 0xFFFF and end the loop; a char16_t would wrap to 0 and
  // never stop.
  for (char32_t unit = 0; unit <= 0xFFFF; ++unit) {
    const std::u16string wide(1, static_cast<char16_t>(unit));
    // ASSERT stops at the first failing unit rather than reporting thousands of them.
    ASSERT_EQ(fromStoredUtf8(toStoredUtf8(wide)), wide) << "unit " << static_cast<unsigned>(unit);
  }
}

TEST(TextConversion, ToWideTakesEachByteAsItsValue) {
  EXPECT_EQ(toWide(""), u"");
  EXPECT_EQ(toWide("ARVENTA_KEY"), u"ARVENTA_KEY");
  EXPECT_EQ(toWide("\\\\.\\pipe\\tolm-breakpad"), u"\\\\.\\pipe\\tolm-breakpad");
  // High bytes are not decoded as UTF-8: each becomes the unit of the same value, e.g. 0xC3
  // becomes U+00C3.
  EXPECT_EQ(toWide("\xC3\xA9\xFF"), (std::u16string{0xC3, 0xA9, 0xFF}));
}

} // namespace
} // namespace norvex::daemon
