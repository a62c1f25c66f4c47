// Small questions the name store asks the storage folder about one item, through the Win32
// layer. No state.
#pragma once

#include "platform/text/text.h"
#include "platform/win32/windows.h"

#include <string>

namespace norvex::daemon::storageItem {

inline DWORD attributesOf(const std::u16string& storagePath) { return GetFileAttributesW(storagePath.c_str()); }

inline bool exists(const std::u16string& storagePath) { return attributesOf(storagePath) != INVALID_FILE_ATTRIBUTES; }

// `folder`\`storedName` (no second backslash when the folder ends with one).
inline std::u16string childOf(const std::u16string& folder, const std::string& storedName) {
  std::u16string path = folder;
  if (!path.empty() && !path.ends_with(u'\\')) {
    path += u'\\';
  }
  return path + fromStoredUtf8(storedName);
}

} // namespace norvex::daemon::storageItem
