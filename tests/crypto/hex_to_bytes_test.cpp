/*
 * Checks hexToBytes under its two digit tables, picked by the second argument: the strict one
 * (false) and the content one (true). Three parameterised suites each take one table of texts:
 * texts with a result under both tables, texts only the content table accepts, and texts both
 * tables reject with one message. A last test compares whole keys across the two tables.
 */
#include "crypto/hex_to_bytes.h"

#include "support/thrown_message.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace norvex::daemon {
namespace {

using Bytes = SecretBytes; // what hexToBytes gives

// One input and the bytes each table must give; the vectors are compared whole, so a wrong length
// fails as surely as a wrong byte.
struct HexCase {
  const char* name;
  std::string text;
  Bytes strict;  // the name key's table
  Bytes content; // the content key's table
};

// Lets GoogleTest print a failing case by its name instead of its byte vectors.
void PrintTo(const HexCase& c, std::ostream* out) { *out << c.name; }

// Digits only: both tables agree. Letters: they differ.
const HexCase cases[] = {
    {"empty", "", {}, {}},
    {"digits", "0123456789", {0x01, 0x23, 0x45, 0x67, 0x89}, {0x01, 0x23, 0x45, 0x67, 0x89}},
    {"lower_case_letters", "af", {0xAF}, {0x05}},
    {"upper_case_letters", "AF", {0xAF}, {0x05}},
    {"ff", "ff", {0xFF}, {0x55}},
    {"letters_and_digits", "0a1B", {0x0A, 0x1B}, {0x00, 0x11}},
    {"white_space_anywhere", " 0 1\t2\n3\v4\f5\r6 7 ", {0x01, 0x23, 0x45, 0x67}, {0x01, 0x23, 0x45, 0x67}},
    {"white_space_between_digits_of_a_byte", "a\n\nb", {0xAB}, {0x01}},
    {"odd_trailing_digit_dropped", "123", {0x12}, {0x12}},
    {"odd_trailing_invalid_character_unexamined", "12~", {0x12}, {0x12}},
    {"odd_trailing_non_ascii_unexamined", "12\xC3", {0x12}, {0x12}},
    {"single_digit", "7", {}, {}},
    {"only_white_space", " \t\r\n", {}, {}},
};

class HexToBytes : public testing::TestWithParam<HexCase> {};

// White space is skipped even between the two digits of a byte, and an odd last character is
// dropped without being looked at, so "12~" and "12\xC3" give {0x12} with no throw.
TEST_P(HexToBytes, StrictTable) { EXPECT_EQ(hexToBytes(GetParam().text, false), GetParam().strict); }
// Under the content table a counts 0, B counts 1 and f counts 5, so "ff" gives 5 * 16 + 5 = 0x55
// and "0a1B" gives 0x00 then 0x11.
TEST_P(HexToBytes, ContentTable) { EXPECT_EQ(hexToBytes(GetParam().text, true), GetParam().content); }

// Each instance is named after its case, so case names must stay unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, HexToBytes, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Characters only the content table accepts: 'G' to '`' count on from 'A' = 0; bytes wrap at 256.
struct ContentCase {
  const char* name;
  std::string text;
  Bytes content;
};

void PrintTo(const ContentCase& c, std::ostream* out) { *out << c.name; }

// Digit values above 15 are not masked: the high digit times 16 plus the low one is kept modulo
// 256, as in "GH", giving 6 * 16 + 7 = 0x67.
const ContentCase contentOnly[] = {
    {"G", "G0", {0x60}},                 // 6 * 16
    {"Z_wraps", "Z0", {0x90}},           // 25 * 16 = 400, modulo 256
    {"backtick_high", "`0", {0xF0}},     // 31 * 16 = 496, modulo 256
    {"backtick_both", "``", {0x0F}},     // 31 * 16 + 31 = 527, modulo 256
    {"brackets", "[\\", {0xBB}},         // 26 * 16 + 27 = 443, modulo 256
    {"caret_underscore", "^_", {0xEE}},  // 29 * 16 + 30 = 494, modulo 256
    {"letter_low_digit", "0Z", {0x19}},  // 25
    {"upper_case_past_f", "GH", {0x67}}, // 6 * 16 + 7
};

class HexToBytesContentOnly : public testing::TestWithParam<ContentCase> {};

// Each text must decode under the content table and throw under the strict one.
TEST_P(HexToBytesContentOnly, ContentTableAcceptsStrictRejects) {
  EXPECT_EQ(hexToBytes(GetParam().text, true), GetParam().content);
  EXPECT_THROW(hexToBytes(GetParam().text, false), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Texts, HexToBytesContentOnly, testing::ValuesIn(contentOnly),
                         [](const auto& info) { return std::string(info.param.name); });

struct RejectedCase {
  const char* name;
  std::string text;
};

void PrintTo(const RejectedCase& c, std::ostream* out) { *out << c.name; }

// Rejected by both tables: no bytes come back, only the message.
const RejectedCase rejected[] = {
    {"lower_case_past_f", "0g"},
    {"high_digit_g", "g0"},
    {"at_sign", "@0"},
    {"brace", "{0"},
    {"tilde", "0~"},
    {"slash", "/0"},
    {"colon", ":0"},
    {"non_ascii_utf8", "\xC3\xA9"},
    {"byte_80", "\x80\x80"},
    {"nul", std::string("0\0", 2)},
    {"late_in_the_text", "0011223344556677z8"},
};

class HexToBytesRejected : public testing::TestWithParam<RejectedCase> {};

// A bad character anywhere, such as the z after eight good bytes, rejects the whole text, and both
// tables must throw the same message.
TEST_P(HexToBytesRejected, BothTablesThrow) {
  for (const bool contentDigits : {false, true}) {
    // The result is discarded since only the thrown message is compared; the streamed flag names
    // the table that failed.
    EXPECT_EQ(
        test::thrownMessage<std::runtime_error>([&] { static_cast<void>(hexToBytes(GetParam().text, contentDigits)); }),
        "Encryption key contains non-hexadecimal character")
        << "contentDigits " << contentDigits;
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, HexToBytesRejected, testing::ValuesIn(rejected),
                         [](const auto& info) { return std::string(info.param.name); });

// Sixty-four digits give 32 bytes, and with no letters the two tables agree; a key with a to f
// must come out differently.
TEST(HexToBytesKeys, DigitOnlyKeyIsTheSameForBothTablesAndLettersMakeThemDiffer) {
  const std::string digits = "0123456789012345678901234567890123456789012345678901234567890123";
  EXPECT_EQ(hexToBytes(digits, true), hexToBytes(digits, false));
  EXPECT_EQ(hexToBytes(digits, true).size(), 32u);
  const std::string withLetter = "0123456789abcdef0123456789abcdef";
  EXPECT_NE(hexToBytes(withLetter, true), hexToBytes(withLetter, false));
}

} // namespace
} // namespace norvex::daemon
