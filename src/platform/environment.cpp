#include "platform/environment.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace norvex::daemon {
namespace {

// Decodes the UTF-8 sequence that starts at text[at] into `c`; its length, or 0 when no valid
// sequence starts there (a bad lead or continuation byte, a cut sequence, an overlong form, a
// surrogate code point, a value above U+10FFFF).
std::size_t decodeSequence(std::string_view text, std::size_t at, char32_t& c) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  std::size_t length;
  char32_t minimum;
  if (lead < 0x80) {
    c = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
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
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return 0;
  }
  return length;
}

// The variable's value decoded into `String`, each byte that starts no valid sequence as U+FFFD.
// Decoded straight into the result (reserved once), so no other copy of the value is ever made.
template <class String> String readEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return {};
  }
  const std::string_view text(value);
  String out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t length = decodeSequence(text, i, c);
    if (length == 0) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += length;
  }
  return out;
}

} // namespace

std::u16string readEnvironmentW(const char* name) { return readEnvironment<std::u16string>(name); }

SecretU16String readSecretEnvironmentW(const char* name) { return readEnvironment<SecretU16String>(name); }

void unsetEnvironment(const char* name) {
  // The value is wiped where it lies first: a variable that the process started with stays in the
  // block that /proc/PID/environ shows to the user's other processes for the whole life of the
  // process, whatever unsetenv does to `environ`.
  const std::string_view prefix = name;
  if (prefix.empty() || prefix.find('=') != std::string_view::npos) {
    return; // no variable has such a name (unsetenv refuses it too)
  }
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.size() > prefix.size() && text.substr(0, prefix.size()) == prefix && text[prefix.size()] == '=') {
      ::explicit_bzero(*entry + prefix.size() + 1, text.size() - prefix.size() - 1);
    }
  }
  ::unsetenv(name);
}

int processId() { return static_cast<int>(::getpid()); }

} // namespace norvex::daemon
