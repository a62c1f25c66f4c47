/*
 * Decodes key text into bytes two digits at a time. A cursor lambda skips white space before each
 * digit, and each pair is read through the strict or the content digit table.
 */
#include "crypto/hex_to_bytes.h"

#include <stdexcept>

namespace norvex::daemon {
namespace {

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digitValue(signed char c, bool contentDigits) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return contentDigits ? c - 'a' : c - 'a' + 10;
  }
  if (contentDigits && c >= 'A' && c <= '`') {
    return c - 'A';
  }
  if (!contentDigits && c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  throw std::runtime_error("Encryption key contains non-hexadecimal character");
}

} // namespace

SecretBytes hexToBytes(std::string_view text, bool contentDigits) {
  SecretBytes bytes;
  bytes.reserve(text.size() / 2);
  std::size_t i = 0;
  const auto next = [&](char& c) {
    while (i < text.size() && isSpace(text[i])) {
      ++i;
    }
    if (i == text.size()) {
      return false;
    }
    c = text[i++];
    return true;
  };
  char high;
  char low;
  // With an odd digit count the second call finds no digit, so the loop ends and the lone digit is
  // never checked.
  while (next(high) && next(low)) {
    const int value = digitValue(static_cast<signed char>(high), contentDigits) * 16 +
                      digitValue(static_cast<signed char>(low), contentDigits);
    // Content digits reach 31, so a pair can reach 31*16+31 = 527; the modulo keeps one byte,
    // giving 527 % 256 = 15.
    bytes.push_back(static_cast<std::uint8_t>(value % 256));
  }
  return bytes;
}

} // namespace norvex::daemon
