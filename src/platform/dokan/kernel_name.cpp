#include "platform/dokan/kernel_name.h"

#include <cstdint>

namespace norvex::daemon {
namespace {

struct Decoded {
  char32_t codePoint;
  std::size_t length;
};

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The valid UTF-8 sequence at `at`, if one starts there: no overlong forms, no surrogates,
// nothing above U+10FFFF.
std::optional<Decoded> decodeAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    return Decoded{lead, 1};
  }
  std::size_t length = 0;
  char32_t value = 0;
  unsigned char low = 0x80;  // bounds of the second byte, which exclude overlong forms,
  unsigned char high = 0xBF; // surrogates and values past U+10FFFF
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < length || byte(1) < low || byte(1) > high) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (!isContinuation(byte(i))) {
      return std::nullopt;
    }
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return Decoded{value, length};
}

void appendUtf16(std::u16string& out, char32_t value) {
  if (value < 0x10000) {
    out.push_back(static_cast<char16_t>(value));
    return;
  }
  value -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
}

void appendUtf8(std::string& out, char32_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (value >> 6)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (value >> 12)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (value >> 18)));
    out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

} // namespace

std::u16string volumeNameFromKernel(std::string_view name) {
  std::u16string out;
  out.reserve(name.size());
  std::size_t at = 0;
  while (at < name.size()) {
    if (name[at] == '\\') {
      out.push_back(backslashStandIn);
      ++at;
      continue;
    }
    const std::optional<Decoded> decoded = decodeAt(name, at);
    // A genuine U+F05C is escaped byte by byte, or it would read back as a backslash.
    if (decoded && decoded->codePoint != backslashStandIn) {
      appendUtf16(out, decoded->codePoint);
      at += decoded->length;
      continue;
    }
    // Bytes below 0x80 always decode, so every escape falls in U+DC80..U+DCFF.
    out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(name[at])));
    ++at;
  }
  return out;
}

std::optional<std::string> kernelNameFromVolume(std::u16string_view name) {
  if (name.empty()) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t unit = name[i];
    if (unit == u'/' || unit == u'\0') {
      return std::nullopt;
    }
    if (unit == backslashStandIn) {
      out.push_back('\\');
    } else if (isHighSurrogate(unit) && i + 1 < name.size() && isLowSurrogate(name[i + 1])) {
      appendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (name[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= firstByteEscape && unit <= lastByteEscape) {
      out.push_back(static_cast<char>(unit - 0xDC00));
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      return std::nullopt;
    } else {
      appendUtf8(out, unit);
    }
  }
  // Escapes whose bytes form valid UTF-8 (a name made elsewhere) would come back as other units:
  // shown, that name would lead to a different item or to none.
  if (volumeNameFromKernel(out) != name) {
    return std::nullopt;
  }
  return out;
}

} // namespace norvex::daemon
