// Files deleted while open. libfuse keeps such a file reachable by renaming it to a hidden name
// (".fuse_hidden" and 16 hexadecimal digits) and deletes that name once the last handle closes;
// requests that come without a handle (fstat, fchmod and futimens reach us as path requests)
// then name the hidden path. Here the rename to a hidden name deletes the stored item at once,
// as unlink does, and keeps the name only in the open handles: path requests on it are served
// through one of them, and the final delete of the hidden name is a no-op. So the drive never
// stores a hidden file, a deleted file's data goes with its last handle, and fstat reports no
// links.
#pragma once

#include <string_view>

namespace norvex::daemon {

// True for the last component of `path` being a name libfuse hides deleted open files under.
bool isHiddenItemPath(std::u16string_view path);

} // namespace norvex::daemon
