#include "platform/process/environment.h"

#include "platform/text/utf.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace norvex::daemon {
namespace {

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
    const std::size_t length = decodeUtf8Sequence(text, i, c);
    if (length == 0) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    appendUtf16(out, c);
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
