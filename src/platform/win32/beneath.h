// Opening a path beneath a folder descriptor without following any symbolic link, at any level,
// and without leaving the folder. Used for everything under a confined folder (confinement.h).
// Stateless apart from the process-wide choice of method; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace norvex::daemon {

// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it; otherwise a walk
// that opens one component at a time with O_NOFOLLOW. Automatic tries openat2 and falls back for
// good on a kernel without it.
enum class BeneathMethod { Automatic, Openat2, ComponentWalk };

// Tests pin a method so that both are exercised on any kernel.
void setBeneathMethod(BeneathMethod method);

// The components of a relative path: empty and "." components dropped; false for a "..".
bool splitBeneath(std::string_view relative, std::vector<std::string_view>& components);

// Opens `components` (nothing: the folder itself) beneath `folderFd` with `flags` (O_NOFOLLOW and
// O_CLOEXEC are always added, so a link as the last component opens only with O_PATH, as the
// link itself). A link on the way or as the opened last component gives ELOOP; -1 with the errno
// in `error` on failure, else a descriptor the caller owns.
int openBeneath(int folderFd, const std::vector<std::string_view>& components, int flags, mode_t mode, int& error);

} // namespace norvex::daemon
