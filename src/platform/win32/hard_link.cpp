#include "platform/win32/hard_link.h"

#include "platform/win32/errno_map.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/item_location.h"
#include "platform/win32/last_error.h"
#include "platform/win32/system_calls.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <string>

namespace norvex::daemon {
namespace {

constexpr auto refusalTable = std::to_array<HardLinkRefusal>({
    {EPERM, ERROR_NOT_SUPPORTED},      // the file system has no hard links (FAT, some sync targets)
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED}, // the same from file systems that say so (also ENOTSUP)
    {EXDEV, ERROR_NOT_SUPPORTED},      // the two names lie on different file systems (a mount inside)
});

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

} // namespace

std::span<const HardLinkRefusal> hardLinkRefusals() { return refusalTable; }

DWORD win32ErrorOfHardLink(int errnoValue) {
  for (const auto& row : refusalTable) {
    if (row.errnoValue == errnoValue) {
      return row.win32Error;
    }
  }
  return win32ErrorFromErrno(errnoValue);
}

} // namespace norvex::daemon

using namespace norvex::daemon;

BOOL CreateHardLinkW(LPCWSTR lpFileName, LPCWSTR lpExistingFileName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  if (lpFileName == nullptr || lpExistingFileName == nullptr || lpSecurityAttributes != nullptr) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  std::string existingPath;
  auto existing = locateItem(lpExistingFileName, existingPath);
  if (!existing) {
    return FALSE;
  }
  std::string newPath;
  auto added = locateItem(lpFileName, newPath);
  if (!added) {
    return FALSE;
  }
  // Confined, status refuses anything but a regular file or folder without following it.
  int error = 0;
  const auto status = existing->status(error);
  if (!status) {
    return setLastErrorForItem(error, *existing);
  }
  if (status->isDirectory) {
    return fail(ERROR_ACCESS_DENIED);
  }
  int result = -1;
  do {
    result = systemCalls().linkat(existing->folder(), existing->name(), added->folder(), added->name());
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    return TRUE;
  }
  error = errno;
  if (error == EEXIST) {
    return fail(ERROR_ALREADY_EXISTS);
  }
  if (error == ENOENT) {
    return setLastErrorForPath(error, newPath);
  }
  return fail(win32ErrorOfHardLink(error));
}
