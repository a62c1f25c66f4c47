/*
 * Converts text between UTF-16 and the stored UTF-8 form. Encoding turns each UTF-16 unit into one
 * to three bytes on its own, so a surrogate pair becomes two three-byte sequences. Decoding
 * accepts those sequences as well as four-byte forms, restores the same units, and throws
 * std::range_error on malformed input.
 */
#include "platform/text/text.h"

#include <cstdint>
#include <stdexcept>

namespace norvex::daemon {
namespace {

[[noreturn]] void fail() { throw std::range_error("bad conversion"); }

} // namespace

std::u16string toWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Each byte becomes the unit of the same value, so the UTF-8 sequence 0xC3 0xA9 yields two
    // units, not U+00E9.
    out += static_cast<char16_t>(static_cast<unsigned char>(c));
  }
  return out;
}

namespace {

template <class String> String encodeUnits(std::u16string_view text) {
  String out;
  out.reserve(text.size() * 3); // one allocation: a secret is never copied by growth
  for (const char16_t unit : text) {
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else if (unit < 0x800) {
      out += static_cast<char>(0xC0 | (unit >> 6));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      // Surrogate units also take this branch: 0xD83D becomes 0xED 0xA0 0xBD, which fromStoredUtf8
      // decodes back to the unit 0xD83D.
      out += static_cast<char>(0xE0 | (unit >> 12));
      out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return out;
}

} // namespace

std::string toStoredUtf8(std::u16string_view text) { return encodeUnits<std::string>(text); }

SecretString toStoredUtf8Secret(std::u16string_view text) { return encodeUnits<SecretString>(text); }

std::u16string fromStoredUtf8(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length;
    std::uint32_t value;
    if (lead < 0x80) {
      length = 1, value = lead;
    } else if (lead < 0xC0) {
      fail(); // a continuation byte where a sequence should start
    } else if (lead < 0xE0) {
      length = 2, value = lead & 0x1F;
    } else if (lead < 0xF0) {
      length = 3, value = lead & 0x0F;
    } else if (lead < 0xF8) {
      length = 4, value = lead & 0x07;
    } else if (lead < 0xFC) {
      length = 5, value = lead & 0x03;
    } else if (lead < 0xFE) {
      length = 6, value = lead & 0x01;
    } else {
      fail();
    }
    // The loop keeps i below the size here, so this subtraction cannot wrap around.
    if (text.size() - i < length) {
      fail(); // cut off at the end
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        fail();
      }
      value = (value << 6) | (next & 0x3F);
    }
    if (value > 0x10FFFF) {
      fail();
    }
    // For example, U+1F600 leaves 0xF600 after the subtraction, which gives the surrogate pair
    // 0xD83D 0xDE00.
    if (value > 0xFFFF) {
      value -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (value >> 10));
      out += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    } else {
      out += static_cast<char16_t>(value);
    }
    i += length;
  }
  return out;
}

} // namespace norvex::daemon
