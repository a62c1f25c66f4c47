// parseDecimal: both forms (wide for the quota, narrow for a used size) read as std::stoll does,
// with the daemon's messages.
#include "settings/decimal.h"

#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace norvex::daemon {
namespace {

// Each row gives the case name, used both as the test-name suffix and by PrintTo, the UTF-8 text,
// and the value both overloads must return.
struct DecimalCase {
  const char* name;
  std::string text;
  std::int64_t expected;
};

// Without this, gtest would print the raw bytes of the whole struct; with it, a failure shows only
// the case name.
void PrintTo(const DecimalCase& c, std::ostream* out) { *out << c.name; }

// Only the leading number is read and any tail is dropped. The blanks skipped are the six C-locale
// white-space characters. Both int64 extremes are reached exactly, and "-0" gives 0.
const DecimalCase decimalCases[] = {
    {"plain", "123", 123},
    {"digits_then_letters", "123abc", 123},
    {"blanks_sign_and_word", "  -12 bytes", -12},
    {"every_white_space", "\t\n\v\f\r 7", 7},
    {"plus_sign", "+42", 42},
    {"leading_zeros", "000123", 123},
    {"largest", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
    {"smallest", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    {"minus_zero", "-0", 0},
};

class ParseDecimal : public testing::TestWithParam<DecimalCase> {};

TEST_P(ParseDecimal, ReadsTheLeadingNumber) {
  // The same text goes through the narrow overload and then, converted by toWide, through the wide
  // one, so both must agree.
  EXPECT_EQ(parseDecimal(std::string_view(GetParam().text)), GetParam().expected);
  EXPECT_EQ(parseDecimal(std::u16string_view(toWide(GetParam().text))), GetParam().expected);
}

// Each instance is named after its case, so case names must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, ParseDecimal, testing::ValuesIn(decimalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// outOfRange chooses which exception, and so which message, the row expects: true means
// out_of_range, false means invalid_argument.
struct BadCase {
  const char* name;
  std::string text;
  bool outOfRange;
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

// The input is invalid when no digit follows the blanks and at most one sign. A non-breaking space
// is not a blank. Any digit run beyond int64 is out of range, however long it is and whatever
// follows it.
const BadCase badCases[] = {
    {"empty", "", false},
    {"blanks_only", "   ", false},
    {"letters", "abc", false},
    {"sign_only", "-", false},
    {"two_signs", "+-1", false},
    {"blank_after_sign", "- 1", false},
    {"non_breaking_space_is_no_blank",
     "\xC2\xA0"
     "1",
     false},
    {"one_past_largest", "9223372036854775808", true},
    {"one_past_smallest", "-9223372036854775809", true},
    {"twenty_digits", "99999999999999999999", true},
    {"far_too_long", std::string(100, '9') + "x", true},
};

class ParseDecimalFailure : public testing::TestWithParam<BadCase> {};

// The function is a template so the narrow and wide views go through the same checks. ADD_FAILURE
// is non-fatal, so the wide form still runs after a narrow failure. Any other exception type
// escapes and fails the test.
template <class Text> void expectFailure(const Text& text, bool outOfRange) {
  try {
    parseDecimal(text);
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_TRUE(outOfRange);
    // The message is compared as an exact string, not only by exception type.
    EXPECT_STREQ(e.what(), "stoll argument out of range");
  } catch (const std::invalid_argument& e) {
    EXPECT_FALSE(outOfRange);
    EXPECT_STREQ(e.what(), "invalid stoll argument");
  }
}

TEST_P(ParseDecimalFailure, ThrowsWithTheDaemonsMessage) {
  expectFailure(std::string_view(GetParam().text), GetParam().outOfRange);
  expectFailure(std::u16string_view(toWide(GetParam().text)), GetParam().outOfRange);
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseDecimalFailure, testing::ValuesIn(badCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace norvex::daemon
