#include "driver/path_status.h"

#include "platform/win32/windows.h"

#include <array>
#include <utility>

namespace norvex::daemon {
namespace {

constexpr std::array<std::pair<StoragePath::Outcome, DWORD>, 5> errorTable{{
    {StoragePath::Outcome::Translated, ERROR_SUCCESS},           // go on with the storage path
    {StoragePath::Outcome::NameUnknown, ERROR_FILE_NOT_FOUND},   // no item was ever made by that name
    {StoragePath::Outcome::FolderUnknown, ERROR_PATH_NOT_FOUND}, // a folder on the way is missing
    {StoragePath::Outcome::Reserved, ERROR_ACCESS_DENIED},       // the name store's own files
    {StoragePath::Outcome::Refused, ERROR_GEN_FAILURE},          // no number could be given
}};

} // namespace

DWORD pathError(StoragePath::Outcome outcome) {
  for (const auto& [from, to] : errorTable) {
    if (from == outcome) {
      return to;
    }
  }
  return ERROR_INVALID_PARAMETER;
}

void setPathError(const StoragePath& path) {
  SetLastError(path.outcome == StoragePath::Outcome::Refused && path.error != 0 ? path.error : pathError(path.outcome));
}

} // namespace norvex::daemon
