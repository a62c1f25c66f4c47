/*
 * Converts decimal text, narrow or UTF-16, to a signed 64-bit number through one shared template:
 * skip white space, take one sign, accumulate the digits as an unsigned magnitude, then check the
 * range and apply the sign.
 */
#include "settings/decimal.h"

#include <stdexcept>

namespace norvex::daemon {
namespace {

template <class Char> std::int64_t parse(std::basic_string_view<Char> text) {
  const auto isSpace = [](Char c) { return c == Char(' ') || (c >= Char('\t') && c <= Char('\r')); };
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == Char('+') || text[i] == Char('-'))) {
    negative = text[i] == Char('-');
    ++i;
  }
  // The magnitude, up to 2^63 (the most negative value); past that the digits still count.
  constexpr std::uint64_t limit = std::uint64_t{1} << 63;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  const std::size_t first = i;
  for (; i < text.size() && text[i] >= Char('0') && text[i] <= Char('9'); ++i) {
    const auto digit = static_cast<unsigned>(text[i] - Char('0'));
    // True exactly when magnitude * 10 + digit would exceed 2^63, tested without overflowing the
    // unsigned value.
    if (magnitude > (limit - digit) / 10) {
      overflow = true;
    } else {
      magnitude = magnitude * 10 + digit;
    }
  }
  if (i == first) {
    throw std::invalid_argument("invalid stoll argument");
  }
  // 2^63 itself fits only as a negative value: "-9223372036854775808" gives the minimum, while the
  // same digits without '-' are out of range.
  if (overflow || (!negative && magnitude == limit)) {
    throw std::out_of_range("stoll argument out of range");
  }
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

} // namespace

std::int64_t parseDecimal(std::u16string_view text) { return parse(text); }

std::int64_t parseDecimal(std::string_view text) { return parse(text); }

} // namespace norvex::daemon
