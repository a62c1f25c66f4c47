// Renaming one item of the storage folder through the Win32 layer (so its rules for storage paths
// hold: no link followed beneath the root), never over an existing item. Used to move a merged
// copy of the name list aside and to give a conflict copy an ordinary number. No state; the
// caller holds the storage folder's lock.
#pragma once

#include <string>

namespace norvex::daemon {

// False when `from` cannot be opened or `to` exists or the rename fails; the last error says why.
bool renameStorageItem(const std::u16string& from, const std::u16string& to);

} // namespace norvex::daemon
