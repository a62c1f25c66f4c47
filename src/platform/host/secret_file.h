// Secrets at rest: random key material and files that only their owner can read.
//
// Threading: no shared state; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace norvex::tool {

// `byteCount` bytes from the kernel's random source as lower-case hexadecimal text (two digits a
// byte). Throws std::runtime_error when the source fails.
std::string randomHex(std::size_t byteCount);

// Creates `path` with mode 0600 (whatever the umask), writes `content` and syncs it. Never replaces
// or follows an existing file or link: throws std::runtime_error with the reason instead, as it
// does for every other failure (a partly written file is removed).
void createSecretFile(const std::string& path, const std::string& content);

// Creates `path` and its missing parents, each new one with mode 0700. Existing folders are left as
// they are. Throws std::runtime_error with the reason.
void createPrivateFolders(const std::string& path);

} // namespace norvex::tool
