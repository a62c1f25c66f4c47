// Where a named pipe lives on this platform: "\\.\pipe\NAME" is the Unix stream socket
// "$XDG_RUNTIME_DIR/NAME", or "/tmp/NAME" when that variable is unset or empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvex::daemon {

// nullopt when `pipePath` lacks the "\\.\pipe\" prefix, or the name is empty, ".", "..",
// holds '/' or '\', or is not valid UTF-16.
std::optional<std::string> unixSocketPathForPipe(std::u16string_view pipePath);

} // namespace norvex::daemon
