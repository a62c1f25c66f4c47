// Secrets at rest: random key material and files that only their owner can read. Secret bytes
// live only in memory that is wiped when freed (platform/secrets), never in a buffer of the
// standard library's streams.
//
// Threading: no shared state; any thread.
#pragma once

#include "platform/secrets/secret_memory.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace norvex::tool {

// `byteCount` bytes from the kernel's random source. Throws std::runtime_error when it fails.
std::string randomBytes(std::size_t byteCount);
// The same for key material, in wiped memory.
daemon::SecretString secretRandomBytes(std::size_t byteCount);

// `byteCount` bytes from the kernel's random source as lower-case hexadecimal text (two digits a
// byte). Throws std::runtime_error when the source fails.
std::string randomHex(std::size_t byteCount);

// Creates `path` with mode 0600 (whatever the umask), writes `content` and syncs it. Never replaces
// or follows an existing file or link: throws std::runtime_error with the reason instead, as it
// does for every other failure (a partly written file is removed).
void createSecretFile(const std::string& path, std::string_view content);

// Writes `content` to a new file beside `path` (mode 0600, synced; named `path`.new-<16 hex
// digits>) and moves it into place in one step, so `path` holds either the old or the new content,
// never a part. A replaced file's owner and group are kept. With `replace` false an existing
// `path` (or link) is left alone and the call throws instead. The folder is synced too. New files
// of a write that was killed before its move, a minute old or more, are removed first.
void writeSecretFileAtomically(const std::string& path, std::string_view content, bool replace);

// Removes the regular files `path`.new-<16 hex digits> beside `path` written `age` ago or longer:
// what writeSecretFileAtomically leaves when it is killed before its move.
void removeStaleTemporaries(const std::string& path, std::chrono::seconds age);

// What a key file's owner-only check found.
enum class SecretFileState {
  readable,   // a regular file that only its owner can read; `content` holds it
  missing,    // nothing at the path
  link,       // a symbolic link (never followed)
  notRegular, // a folder, FIFO, device or socket
  tooOpen,    // group or others may read or write it; `mode` holds its permission bits
  failed,     // it could not be opened or read; `error` holds the errno
};

struct SecretFileRead {
  SecretFileState state = SecretFileState::failed;
  daemon::SecretString content;
  unsigned mode = 0;
  int error = 0;
};

// Reads a secret file without following a link at its last component and without blocking on a
// FIFO, refusing anything other users could read; with `othersMayRead` such a file is read too
// (state readable, `mode` says who may read it).
SecretFileRead readSecretFile(const std::string& path, bool othersMayRead = false);

// Creates `path` and its missing parents, each new one with mode 0700. Existing folders are left as
// they are. Throws std::runtime_error with the reason.
void createPrivateFolders(const std::string& path);

} // namespace norvex::tool
