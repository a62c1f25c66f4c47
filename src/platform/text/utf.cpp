/*
 * Converts between standard UTF-8 and UTF-16. One private encoder serves both the strict and the
 * lossy UTF-16-to-UTF-8 calls: it joins each valid surrogate pair into one code point, then picks
 * the one-to-four-byte form. Decoding runs one sequence at a time: decodeUtf8Sequence checks a
 * single sequence, and utf8ToUtf16 walks the text with it, writing each code point through
 * appendUtf16. No state is shared between calls.
 */
#include "platform/text/utf.h"

#include <cstdint>

namespace norvex::daemon {

namespace {

// Encodes `text`; a lone surrogate either ends the conversion (strict) or becomes U+FFFD.
std::optional<std::string> encode(std::u16string_view text, bool lossy) {
  std::string out;
  // A first guess of one and a half bytes per unit; non-ASCII text may still grow the string past
  // it.
  out.reserve(text.size() + text.size() / 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes the
        // four-byte branch; ++i skips the low unit already used.
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else if (lossy) {
        // A high surrogate that is last, or not followed by a low one.
        c = 0xFFFD;
      } else {
        return std::nullopt;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      if (!lossy) {
        return std::nullopt;
      }
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

} // namespace

std::optional<std::string> utf16ToUtf8(std::u16string_view text) { return encode(text, false); }

// The lossy path has no nullopt return, so the optional always holds a value here.
std::string utf16ToUtf8Lossy(std::u16string_view text) { return *encode(text, true); }

std::size_t decodeUtf8Sequence(std::string_view text, std::size_t at, char32_t& codePoint) {
  // Precondition: at < text.size(); the byte is read before any bounds check.
  const auto lead = static_cast<std::uint8_t>(text[at]);
  std::size_t length;
  char32_t minimum;
  char32_t c;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    // The lead's high bits choose the length, the payload bits it carries, and the smallest value
    // that length may encode; C0 80 decodes to 0 and fails that minimum below.
    length = 2, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    // Continuation bytes 0x80–0xBF and leads 0xF8–0xFF end up here.
    return 0;
  }
  // A sequence cut off by the end of the text.
  if (at + length > text.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<std::uint8_t>(text[at + k]);
    if ((next & 0xC0) != 0x80) {
      return 0;
    }
    c = (c << 6) | (next & 0x3F);
  }
  // Rejects overlong forms, values past U+10FFFF (F4 90 80 80 gives 0x110000) and encoded
  // surrogates, so appendUtf16 only ever sees values it can encode.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return 0;
  }
  codePoint = c;
  return length;
}

std::optional<std::u16string> utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t length = decodeUtf8Sequence(text, i, c);
    if (length == 0) {
      return std::nullopt;
    }
    // A value of 0x10000 or more becomes two units, so out may outgrow its reserve.
    appendUtf16(out, c);
    i += length;
  }
  return out;
}

} // namespace norvex::daemon
