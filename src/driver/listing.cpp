// Listing a folder: stored names decoded, the storage root's bookkeeping hidden, the pattern
// applied and sizes reported in plain terms.
#include "driver/dokan_driver_impl.h"

#include "driver/cleanup_list.h"
#include "names/path_components.h"
#include "platform/logging/log.h"
#include "platform/win32/windows.h"

#include <algorithm>
#include <iterator>

namespace norvex::daemon {
namespace {

bool isHiddenAtRoot(const std::u16string& name) { return name == u"." || name == u".." || isReservedRootName(name); }

std::u16string lastComponent(const std::u16string& path) {
  const auto separator = path.rfind(u'\\');
  return separator == std::u16string::npos ? path : path.substr(separator + 1);
}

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
  for (;;) {
    const std::u16string stored(entry.cFileName);
    const std::u16string plain = lastComponent(volume_.plainName(stored));
    if (plain.size() >= std::size(entry.cFileName)) {
      // A name the volume never accepted (a foreign entry decoding to a long text): it cannot be
      // reported without overrunning the entry, so it is left out.
      LOG_WARNING << "Skipped an entry whose decoded name is too long, stored name: " << stored;
    } else {
      std::copy(plain.begin(), plain.end(), entry.cFileName);
      entry.cFileName[plain.size()] = u'\0';
      const bool match = PathMatchSpecW(plain.c_str(), pattern.c_str()) != 0;
      LOG_VERBOSE << "Decoded: '" << plain << "', match: '" << (match ? "Yes" : "No") << "'";
      if (!(root && isHiddenAtRoot(plain)) && match) {
        toPlainSize(entry.nFileSizeLow, entry.nFileSizeHigh);
        entry.dwFileAttributes =
            provenAttributes({StoragePath::Outcome::Translated, folder.path + u"\\" + stored}, entry.dwFileAttributes);
        fill(entry);
      }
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
