// `norvex ls`, `cat`, `export` and `import`: the files of a storage folder read and written without
// a mount (direct_storage.h), with modes, owners (as root), link targets and modification times
// as the drive shows and stores them. `export` and `import` are idempotent: a file already there
// with the same size and modification time is skipped, any other is overwritten; they go on past
// an item that fails, name it on `err` and end with 1. Main thread of norvex.
#pragma once

#include "direct_storage.h"

#include <iosfwd>
#include <string>

namespace norvex::tool {

// One line an item, sorted by name: type and mode as ls -l writes them, owner and group numbers,
// size, modification time (UTC), name, and " -> target" for a link. A file lists itself.
int runList(const StorageAccess& access, const std::string& path, std::ostream& out);

// The file's contents, as they are.
int runCat(const StorageAccess& access, const std::string& path, std::ostream& out);

// The item at `path` (a folder: everything beneath it) to the plain folder or file `destination`,
// or as a tar stream on `out` when `destination` is "-". Never follows a link, neither of the
// drive nor one found in `destination`.
int runExport(const StorageAccess& access, const std::string& path, const std::string& destination, std::ostream& out,
              std::ostream& err);

// The plain file or folder `source` (a folder: everything beneath it) to `path` in the drive.
// Follows `source` itself when it is a link, never a link beneath it (those are stored as links).
int runImport(const StorageAccess& access, const std::string& source, const std::string& path, std::ostream& out,
              std::ostream& err);

} // namespace norvex::tool
