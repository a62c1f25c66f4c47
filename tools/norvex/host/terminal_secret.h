// A secret typed on the controlling terminal, not shown while it is typed.
//
// Threading: one thread at a time (the terminal's settings are process-wide).
#pragma once

#include "platform/secrets/secret_memory.h"

#include <optional>
#include <string>

namespace norvex::tool {

// Writes `prompt` to /dev/tty, reads one line from it with echo off (restored afterwards, also
// when the read fails) and returns it without its line end. nullopt when there is no controlling
// terminal or the input ended before a line. The line lives in wiped memory only.
std::optional<daemon::SecretString> readHiddenLine(const std::string& prompt);

} // namespace norvex::tool
