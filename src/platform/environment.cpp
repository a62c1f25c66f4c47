#include "platform/environment.h"

#include "platform/utf.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace norvex::daemon {
namespace {

// Length of the sequence that `lead` starts, when it may start a valid one; 1 otherwise.
std::size_t sequenceLength(std::uint8_t lead) {
  if (lead >= 0xC2 && lead < 0xE0) {
    return 2;
  }
  if (lead >= 0xE0 && lead < 0xF0) {
    return 3;
  }
  if (lead >= 0xF0 && lead < 0xF5) {
    return 4;
  }
  return 1;
}

} // namespace

std::u16string readEnvironmentW(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return {};
  }
  const std::string_view text(value);
  if (auto decoded = utf8ToUtf16(text)) {
    return std::move(*decoded);
  }
  // Not valid UTF-8: decode what is valid, one sequence at a time.
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = sequenceLength(static_cast<std::uint8_t>(text[i]));
    const auto decoded = i + length <= text.size() ? utf8ToUtf16(text.substr(i, length)) : std::nullopt;
    if (decoded) {
      out += *decoded;
      i += length;
    } else {
      out += u'\uFFFD';
      ++i;
    }
  }
  return out;
}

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
