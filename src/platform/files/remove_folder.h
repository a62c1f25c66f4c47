// Removing a folder with everything in it (the mount folder after an unmount, the storage folder
// after "exit_clean").
//
// Threading: keeps no shared state; any thread.
#pragma once

#include <string>

namespace norvex::daemon {

// The platform operations live in rooms of their own (this one, crash/crash_handler.h) but keep the
// one `Platform::` name their callers and log records know, so `Platform` is a namespace.
namespace Platform {

// deleteDirectoryTree, logging the result: info on success; on failure a warning and the path
// at debug. Never throws.
void removeFolder(const std::u16string& path);

} // namespace Platform

// Deletes the folder and everything in it; true when all of it is gone. Trailing separators are
// removed and both '/' and '\' separate. The first failure (the folder missing or not a folder,
// an entry that cannot be deleted, a read-only file: one without the owner's write bit) ends the
// whole operation, leaving the rest in place. A symbolic link, at the top or inside the tree, is
// never followed: inside the tree it is removed as a link; at the top it is not a folder (false).
// Paths of any length and depth work: entries are reached relative to their parent folder.
bool deleteDirectoryTree(const std::u16string& path);

} // namespace norvex::daemon
