// Listing a folder: stored names shown as the name store says (decoded, or a marked name for a
// sync service's conflict copy), the storage root's bookkeeping hidden, the pattern applied and
// sizes reported in plain terms.
#include "driver/dokan_driver_impl.h"

#include "driver/cleanup_list.h"
#include "names/path_components.h"
#include "platform/logging/log.h"
#include "platform/win32/windows.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <unordered_set>

namespace norvex::daemon {
namespace {

bool isHiddenAtRoot(const std::u16string& name) { return name == u"." || name == u".." || isReservedRootName(name); }

} // namespace

NTSTATUS DokanDriverImpl::findFiles(const std::u16string& volumePath, const Fill& fill) {
  return findFilesWithPattern(volumePath, u"*", fill);
}

NTSTATUS DokanDriverImpl::findFilesWithPattern(const std::u16string& volumePath, const std::u16string& pattern,
                                               const Fill& fill) {
  LOG_VERBOSE << "DokanDriverImpl::findFilesWithPattern: file: '" << volumePath << "', pattern: '" << pattern << "'";
  const bool root = volumePath == u"\\";
  const StoragePath folder = volume_.findPath(volumePath);
  WIN32_FIND_DATAW entry{};
  HANDLE find = INVALID_HANDLE_VALUE;
  if (folder.translated()) {
    find = FindFirstFileW((folder.path + u"\\*").c_str(), &entry);
  } else if (folder.missing()) {
    SetLastError(ERROR_PATH_NOT_FOUND); // as a search below a missing folder answers
  } else {
    setPathError(folder);
  }
  if (find == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) {
      return STATUS_SUCCESS;
    }
    LOG_ERROR << "invalid handle " << GetLastError();
    return lastErrorStatus();
  }
  CleanupList cleanup; // the find handle is closed however the listing ends
  cleanup.add([find] { FindClose(find); });
  // Two stored items shown under one name (two conflict copies a service named alike) would make
  // the second unreachable: the first shown keeps the name.
  std::unordered_set<std::u16string> listed;
  for (;;) {
    const std::u16string stored(entry.cFileName);
    const std::uint64_t size = (std::uint64_t{entry.nFileSizeHigh} << 32) | entry.nFileSizeLow;
    // What the item's tag proves, once for every name it is shown under.
    const DWORD attributes =
        provenAttributes({StoragePath::Outcome::Translated, folder.path + u"\\" + stored}, entry.dwFileAttributes);
    for (const std::u16string& plain : volume_.shownNames(folder.path, stored)) {
      if (plain.size() >= std::size(entry.cFileName)) {
        // A name the volume never accepted (a foreign entry decoding to a long text): it cannot be
        // reported without overrunning the entry, so it is left out.
        LOG_WARNING << "Skipped an entry whose decoded name is too long, stored name: " << stored;
        continue;
      }
      const bool match = PathMatchSpecW(plain.c_str(), pattern.c_str()) != 0;
      LOG_VERBOSE << "Decoded: '" << plain << "', match: '" << (match ? "Yes" : "No") << "'";
      if ((root && isHiddenAtRoot(plain)) || !match) {
        continue;
      }
      if (!listed.insert(plain).second) {
        LOG_WARNING << "Not listed twice: " << plain << " (stored name " << stored << ")";
        continue;
      }
      WIN32_FIND_DATAW shown = entry;
      std::copy(plain.begin(), plain.end(), shown.cFileName);
      shown.cFileName[plain.size()] = u'\0';
      shown.nFileSizeLow = static_cast<DWORD>(size);
      shown.nFileSizeHigh = static_cast<DWORD>(size >> 32);
      shown.dwFileAttributes = attributes;
      toPlainSize(shown.nFileSizeLow, shown.nFileSizeHigh);
      fill(shown);
    }
    if (!FindNextFileW(find, &entry)) {
      const DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_FILES) {
        return STATUS_SUCCESS;
      }
      LOG_ERROR << "Unexpected error: " << error;
      return DokanNtStatusFromWin32(error);
    }
  }
}

} // namespace norvex::daemon
