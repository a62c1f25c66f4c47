// A Unix stream socket bound at a path, standing in for the listening end of a named pipe.
#pragma once

#include <sys/un.h>

#include <string>

namespace norvex::daemon::test {

// The address of `path`; it throws when the path does not fit.
sockaddr_un unixSocketAddress(const std::string& path);
// A socket bound at `path` (close-on-exec); it throws, with the reason, when that fails.
int bindUnixSocket(const std::string& path);
// The same, listening with `backlog` waiting places.
int listenOnUnixSocket(const std::string& path, int backlog);

} // namespace norvex::daemon::test
