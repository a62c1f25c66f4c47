// Where a named pipe lives on this platform: "\\.\pipe\NAME" is the Unix stream socket
// "$XDG_RUNTIME_DIR/NAME"; when that variable is unset or empty, "/tmp/norvex-<uid>/NAME", in a
// folder that only this user may write. The daemon and the controlling application both map names
// through `pipeFolder`, so they always agree.
//
// Threading: reads the environment; call it where nothing changes the environment at the same time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvex::daemon {

// The folder of this user's pipes, or the reason it must not be used.
struct PipeFolder {
  std::string path;  // without a trailing '/'; empty when refused
  std::string error; // why the folder was refused; empty when `path` is set
};

// `runtimeDir` set and not empty: that folder as it is (the session's own, made by the system or
// handed down by the controlling application). Otherwise "<sharedBase>/norvex-<uid>": created with
// mode 0700 when missing, and on every call checked without following a link to be a real folder
// owned by `uid` that neither group nor others may write; anything else is refused, since a
// folder that someone else controls would let them listen in our place.
PipeFolder pipeFolderFor(const char* runtimeDir, const std::string& sharedBase, std::uint32_t uid);

// pipeFolderFor($XDG_RUNTIME_DIR, "/tmp", effective uid).
PipeFolder pipeFolder();

// nullopt when `pipePath` lacks the "\\.\pipe\" prefix, or the name is empty, ".", "..",
// holds '/' or '\', or is not valid UTF-16; and when the folder is refused (logged as an error
// with the reason).
std::optional<std::string> unixSocketPathForPipe(std::u16string_view pipePath);

// A pipe's server is trusted when it runs as our own user or as root. A socket file's owner says
// little (whoever can write the folder can bind there), so the peer's credentials decide: anyone
// else could order the daemon to delete its storage folder (the control pipe) or collect its crash
// reports.
bool pipeServerTrusted(std::uint32_t serverUid, std::uint32_t ownUid);

} // namespace norvex::daemon
