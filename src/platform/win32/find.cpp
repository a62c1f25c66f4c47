/*
 * Answers FindFirstFileW with a snapshot. A name without wildcards is looked up as one item;
 * otherwise the whole folder is read with getdents64, and its matching entries are filled and
 * sorted. The entries live in a Find handle object: FindFirstFileW returns the first and
 * FindNextFileW the rest by index, so items made or removed later never show.
 */
#include "platform/win32/find.h"

#include "platform/logging/log.h"
#include "platform/text/utf.h"
#include "platform/win32/errno_map.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/handle_object.h"
#include "platform/win32/item_location.h"
#include "platform/win32/item_status.h"
#include "platform/win32/last_error.h"
#include "platform/win32/posix_path.h"
#include "platform/win32/system_calls.h"
#include "platform/win32/wildcard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>

using namespace norvex::daemon;

namespace {

HANDLE failWith(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// Fills an entry for `name` (UTF-16, already known to fit) from the item at `location`.
void fillEntry(const ItemLocation& location, const ItemStatus& status, std::u16string_view name,
               WIN32_FIND_DATAW& entry) {
  // Zeroes every field first, so those not set here, such as cAlternateFileName, stay empty.
  entry = WIN32_FIND_DATAW{};
  entry.dwFileAttributes = attributesOf(location, status);
  entry.ftCreationTime = creationTimeOf(location, status);
  entry.ftLastAccessTime = fileTimeFromTicks(fileTimeTicksFromUnix(status.accessTime));
  entry.ftLastWriteTime = fileTimeFromTicks(fileTimeTicksFromUnix(status.writeTime));
  std::uint64_t size = status.isDirectory ? 0 : status.size;
  entry.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  entry.nFileSizeLow = static_cast<DWORD>(size);
  std::copy(name.begin(), name.end(), entry.cFileName);
  // Callers pass only names shorter than MAX_PATH, so the terminator fits in cFileName.
  entry.cFileName[name.size()] = u'\0';
}

// One warning per listing, naming every storage item left out for its type.
void warnOfLeftOut(const std::string& folder, const std::vector<std::string>& names) {
  if (names.empty()) {
    return;
  }
  std::string list;
  for (const auto& name : names) {
    list += (list.empty() ? "" : ", ") + folder + "/" + name;
  }
  LOG_WARNING << "Left out of the listing, not a regular file or folder (never opened): " << list;
}

// Puts "." first and ".." second, then compares case-folded. A folded prefix comes first, and
// names equal when folded fall back to raw code units, e.g. "AB" before "ab" and "log" before
// "Log1".
bool namesInOrder(const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
  auto rank = [](const WIN32_FIND_DATAW& entry) {
    std::u16string_view name(entry.cFileName);
    return name == u"." ? 0 : name == u".." ? 1 : 2;
  };
  int rankA = rank(a);
  int rankB = rank(b);
  if (rankA != rankB) {
    return rankA < rankB;
  }
  std::u16string_view nameA(a.cFileName);
  std::u16string_view nameB(b.cFileName);
  auto folded = std::mismatch(nameA.begin(), nameA.end(), nameB.begin(), nameB.end(),
                              [](char16_t x, char16_t y) { return foldCase(x) == foldCase(y); });
  if (folded.first == nameA.end() || folded.second == nameB.end()) {
    return nameA.size() != nameB.size() ? nameA.size() < nameB.size() : nameA < nameB;
  }
  // Otherwise the first folded code unit that differs decides, so "b" sorts after "A".
  return foldCase(*folded.first) < foldCase(*folded.second);
}

// Closes a listed folder's descriptor however the listing ends.
struct FolderDescriptor {
  explicit FolderDescriptor(int descriptor) : fd(descriptor) {}
  ~FolderDescriptor() { systemCalls().close(fd); }
  FolderDescriptor(const FolderDescriptor&) = delete;
  FolderDescriptor& operator=(const FolderDescriptor&) = delete;
  int fd;
};

// Reads the whole folder; entries matching `pattern` in Windows order. nullopt with the errno.
std::optional<std::vector<WIN32_FIND_DATAW>> readFolder(const std::string& folder, std::u16string_view pattern,
                                                        int& error) {
  auto location = ItemLocation::resolve(folder, error);
  if (!location) {
    return std::nullopt;
  }
  const int fd = location->open(O_RDONLY | O_DIRECTORY, 0, error);
  if (fd < 0) {
    return std::nullopt;
  }
  // Declared before any return below, so each failure path in the loop closes the folder too.
  const FolderDescriptor closer(fd);
  const bool confined = location->confined();
  std::vector<WIN32_FIND_DATAW> entries;
  std::vector<std::string> leftOut;
  // As large a batch as readdir asks for, so a listing costs the same number of calls.
  alignas(struct dirent64) char batch[32768];
  while (true) {
    // getdents64 fills whole records and returns the bytes filled, 0 once the folder is exhausted.
    const ssize_t filled = systemCalls().getdents64(fd, batch, sizeof batch);
    if (filled < 0) {
      if (errno == EINTR) {
        continue;
      }
      error = errno;
      return std::nullopt;
    }
    if (filled == 0) {
      break;
    }
    for (ssize_t at = 0; at < filled;) {
      const auto* item = reinterpret_cast<const struct dirent64*>(batch + at);
      if (item->d_reclen == 0) {
        break; // no record is empty; this batch cannot be read on
      }
      at += item->d_reclen;
      // A name that is not UTF-8, or would not fit cFileName with its terminator, is dropped, not
      // truncated.
      auto name = utf8ToUtf16(item->d_name);
      if (!name || name->size() >= MAX_PATH) {
        LOG_DEBUG << "Entry left out of the listing (not UTF-8 or too long): " << folder << "/" << item->d_name;
      } else if (wildcardMatch(*name, pattern)) {
        // Each entry is looked at from the open folder: confined, never through a link.
        auto entryLocation = confined ? ItemLocation::entryOf(fd, folder, item->d_name)
                                      : *ItemLocation::resolve(folder + "/" + item->d_name, error);
        // A separate error so that one entry gone since the read only drops that entry, not the
        // listing.
        int statusError = 0;
        auto status = statusAt(entryLocation.folder(), entryLocation.name(), entryLocation.noFollow(), statusError);
        // Inside a confined folder, items isUsableStorageItem refuses are named in the warning
        // instead of listed.
        if (status && confined && !isUsableStorageItem(status->mode)) {
          leftOut.emplace_back(item->d_name);
        } else if (status) { // else gone since the folder was read
          WIN32_FIND_DATAW entry;
          fillEntry(entryLocation, *status, *name, entry);
          entries.push_back(entry);
        }
      }
    }
  }
  warnOfLeftOut(folder, leftOut);
  // getdents64 gives the file system's own order, so the snapshot is sorted before use.
  std::sort(entries.begin(), entries.end(), namesInOrder);
  return entries;
}

} // namespace

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (lpFileName == nullptr || lpFindFileData == nullptr) {
    return failWith(ERROR_INVALID_PARAMETER);
  }
  std::u16string_view full(lpFileName);
  std::size_t split = full.find_last_of(u"\\/");
  // E.g. "logs\*.txt" gives the folder converted from "logs" and the pattern "*.txt"; "*.txt"
  // alone lists ".", and "\x" lists "/".
  std::u16string_view pattern = split == std::u16string_view::npos ? full : full.substr(split + 1);
  // A name ending in a separator has no pattern and finds nothing.
  if (pattern.empty()) {
    return failWith(ERROR_FILE_NOT_FOUND);
  }
  std::string folder = ".";
  if (split != std::u16string_view::npos) {
    auto converted = split == 0 ? std::optional<std::string>("/") : posixPathFromWin32(full.substr(0, split));
    if (!converted) {
      return INVALID_HANDLE_VALUE;
    }
    folder = *converted;
  }
  // Made before both branches, so every failure below deletes it before returning.
  auto* object = new HandleObject(HandleKind::Find, -1, folder);
  // Without wildcards the folder is never read: the one item is looked up, and its entry takes the
  // pattern as written for its name.
  if (!hasWildcards(pattern)) {
    auto whole = posixPathFromWin32(full);
    WIN32_FIND_DATAW entry;
    int error = 0;
    if (!whole || pattern.size() >= MAX_PATH) {
      delete object;
      // A name that does not convert is ERROR_INVALID_NAME; one that converts but whose last part
      // is MAX_PATH or longer is ERROR_FILENAME_EXCED_RANGE.
      return failWith(whole ? ERROR_FILENAME_EXCED_RANGE : ERROR_INVALID_NAME);
    }
    auto location = ItemLocation::resolve(*whole, error);
    auto status = location ? location->status(error) : std::nullopt;
    if (!status) {
      delete object;
      // setLastErrorForPath tells a missing folder (ERROR_PATH_NOT_FOUND) from a missing item.
      setLastErrorForPath(error, *whole);
      return INVALID_HANDLE_VALUE;
    }
    fillEntry(*location, *status, pattern, entry);
    object->entries.push_back(entry);
  } else {
    int error = 0;
    auto entries = readFolder(folder, pattern, error);
    if (!entries) {
      delete object;
      // A missing folder is a missing path, whatever its own parent holds.
      SetLastError(error == ENOENT ? ERROR_PATH_NOT_FOUND : win32ErrorFromErrno(error));
      return INVALID_HANDLE_VALUE;
    }
    object->entries = std::move(*entries);
  }
  // A wildcard that matches nothing gives ERROR_FILE_NOT_FOUND and no handle.
  if (object->entries.empty()) {
    delete object;
    return failWith(ERROR_FILE_NOT_FOUND);
  }
  *lpFindFileData = object->entries[0];
  object->nextEntry = 1;
  SetLastError(ERROR_SUCCESS);
  return toHandle(object);
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  auto* object = handleObject(hFindFile, {HandleKind::Find});
  if (object == nullptr) {
    return FALSE;
  }
  if (lpFindFileData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Past the end every call fails with ERROR_NO_MORE_FILES; the handle stays open until FindClose.
  if (object->nextEntry >= object->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *lpFindFileData = object->entries[object->nextEntry++];
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  auto* object = handleObject(hFindFile, {HandleKind::Find});
  if (object == nullptr) {
    return FALSE;
  }
  // The Find object was made with descriptor -1; the listing's own descriptor was already closed
  // in readFolder.
  delete object;
  return TRUE;
}
