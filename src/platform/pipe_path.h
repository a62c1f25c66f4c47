// Where a named pipe lives on this platform: "\\.\pipe\NAME" is the Unix stream socket
// "$XDG_RUNTIME_DIR/NAME", or "/tmp/NAME" when that variable is unset or empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvex::daemon {

// nullopt when `pipePath` lacks the "\\.\pipe\" prefix, or the name is empty, ".", "..",
// holds '/' or '\', or is not valid UTF-16.
std::optional<std::string> unixSocketPathForPipe(std::u16string_view pipePath);

// A pipe's server is trusted when it runs as our own user or as root. Pipes live in shared
// folders such as /tmp: anyone else could listen there, order the daemon to delete its storage
// folder (the control pipe) or collect its crash reports.
bool pipeServerTrusted(std::uint32_t serverUid, std::uint32_t ownUid);

} // namespace norvex::daemon
