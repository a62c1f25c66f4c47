/*
 * Reads a leading decimal number from a stored name in one pass: white space, then an optional
 * sign, then digits. Nothing is kept between calls.
 */
#include "names/stored_number.h"

#include <stdexcept>

namespace norvex::daemon {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::uint32_t parseStoredNumber(std::string_view storedName) {
  std::size_t i = 0;
  while (i < storedName.size() && isSpace(storedName[i])) {
    ++i;
  }
  bool negative = false;
  if (i < storedName.size() && (storedName[i] == '+' || storedName[i] == '-')) {
    negative = storedName[i] == '-';
    ++i;
  }
  if (i == storedName.size() || !isDigit(storedName[i])) {
    throw std::invalid_argument("invalid stoul argument");
  }
  std::uint64_t value = 0;
  for (; i < storedName.size() && isDigit(storedName[i]); ++i) {
    value = value * 10 + static_cast<std::uint64_t>(storedName[i] - '0');
    // Checked after each digit, so the 64-bit value stays below about 43 billion and cannot
    // overflow.
    if (value > UINT32_MAX) {
      throw std::out_of_range("stoul argument out of range");
    }
  }
  const auto number = static_cast<std::uint32_t>(value);
  // A minus sign negates in unsigned arithmetic: "-1" gives 4294967295.
  return negative ? static_cast<std::uint32_t>(0u - number) : number;
}

} // namespace norvex::daemon
