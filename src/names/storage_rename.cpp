/*
 * Renames one storage item by opening it for DELETE access only and passing
 * SetFileInformationByHandle a FILE_RENAME_INFO built in a heap buffer. The handle is closed
 * before returning, and the rename's own last error is set again afterwards.
 */
#include "names/storage_rename.h"

#include "platform/win32/windows.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

namespace norvex::daemon {

bool renameStorageItem(const std::u16string& from, const std::u16string& to) {
  HANDLE handle = CreateFileW(from.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    return false;
  }
  const std::size_t n = to.size();
  // The structure's one-character name member leaves room for the terminating zero; a buffer of
  // max_align_t keeps the structure at its start aligned.
  const std::size_t size = sizeof(FILE_RENAME_INFO) + n * sizeof(WCHAR);
  // For a 10-character target, the size is the structure plus 20 bytes, rounded up to whole
  // max_align_t units.
  std::vector<std::max_align_t> buffer((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
  auto* info = new (buffer.data()) FILE_RENAME_INFO{};
  // Zero makes the rename fail when `to` already exists instead of replacing it.
  info->ReplaceIfExists = 0;
  info->RootDirectory = nullptr;
  // Counts bytes without the terminating zero: a 10-character name gives 20.
  info->FileNameLength = static_cast<DWORD>(2 * n);
  auto* name = reinterpret_cast<WCHAR*>(reinterpret_cast<unsigned char*>(info) + offsetof(FILE_RENAME_INFO, FileName));
  std::copy(to.begin(), to.end(), name);
  name[n] = u'\0';
  const bool renamed = SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(size)) != 0;
  // Taken before CloseHandle, which may change the last error.
  const DWORD error = renamed ? ERROR_SUCCESS : GetLastError();
  CloseHandle(handle);
  SetLastError(error);
  return renamed;
}

} // namespace norvex::daemon
