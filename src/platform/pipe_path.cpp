/*
 * Maps a Windows-style named-pipe path to a Unix socket path under the runtime folder, and
 * compares a server's uid with our own uid or root's.
 */
#include "platform/pipe_path.h"

#include "platform/utf.h"

#include <cstdlib>

namespace norvex::daemon {

std::optional<std::string> unixSocketPathForPipe(std::u16string_view pipePath) {
  constexpr std::u16string_view prefix = u"\\\\.\\pipe\\";
  if (pipePath.size() <= prefix.size() || pipePath.substr(0, prefix.size()) != prefix) {
    return std::nullopt;
  }
  const std::u16string_view name = pipePath.substr(prefix.size());
  // Rejecting separators and dot names keeps the socket path inside the chosen folder.
  if (name == u"." || name == u".." || name.find_first_of(u"/\\") != std::u16string_view::npos) {
    return std::nullopt;
  }
  auto narrow = utf16ToUtf8(name);
  if (!narrow || narrow->find('\0') != std::string::npos) {
    return std::nullopt;
  }
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  // For example, XDG_RUNTIME_DIR=/run/user/1000 with \\.\pipe\crash gives /run/user/1000/crash.
  std::string folder = (runtimeDir && *runtimeDir) ? runtimeDir : "/tmp";
  if (folder.back() != '/') {
    folder += '/';
  }
  return folder + *narrow;
}

bool pipeServerTrusted(std::uint32_t serverUid, std::uint32_t ownUid) { return serverUid == ownUid || serverUid == 0; }

} // namespace norvex::daemon
