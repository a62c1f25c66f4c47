/*
 * Reads and writes the raw extended-attribute values kept beside a storage item, found either by
 * its Win32 path through locateItem or by an open handle. Each entry point resolves the item first
 * and stops when that fails; the reads also need the item's status before any attribute is
 * fetched. Writing an empty value removes the attribute, and a file system that refuses user
 * attributes is reported as ERROR_NOT_SUPPORTED rather than through the errno mapping.
 */
#include "platform/win32/stored_values.h"

#include "platform/win32/errno_map.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/handle_object.h"
#include "platform/win32/item_location.h"
#include "platform/win32/last_error.h"
#include "platform/win32/user_xattr.h"

#include <string>

namespace norvex::daemon {

std::optional<StoredValues> readStoredValues(const char16_t* win32Path) {
  std::string path;
  auto location = locateItem(win32Path, path);
  if (!location) {
    return std::nullopt;
  }
  int error = 0;
  auto status = location->status(error);
  if (!status) {
    setLastErrorForItem(error, *location);
    return std::nullopt;
  }
  StoredValues values;
  values.status = *status;
  // Pairs each attribute name with the field it fills, so the loop reads all five in this order. A
  // single failing read, meaning any nonzero error from readUserXattr, discards the whole result
  // rather than returning a partial set.
  const std::pair<const char*, std::optional<std::vector<std::uint8_t>>*> wanted[] = {
      {attributesXattr, &values.attributes}, {securityXattr, &values.descriptor}, {itemTagXattr, &values.tag},
      {folderIdXattr, &values.folderId},     {placesXattr, &values.places},
  };
  for (const auto& [name, value] : wanted) {
    XattrRead read = readUserXattr(*location, name);
    if (read.error != 0) {
      setLastErrorFromErrno(read.error);
      return std::nullopt;
    }
    *value = std::move(read.value);
  }
  return values;
}

std::optional<std::vector<std::uint8_t>> readFolderId(const char16_t* win32Path) {
  std::string path;
  auto location = locateItem(win32Path, path);
  if (!location) {
    return std::nullopt;
  }
  int error = 0;
  const auto status = location->status(error);
  if (!status) {
    setLastErrorForItem(error, *location);
    return std::nullopt;
  }
  // A non-folder returns nullopt before any attribute is read, and no last error is set here.
  if (!status->isDirectory) {
    return std::nullopt;
  }
  XattrRead read = readUserXattr(*location, folderIdXattr);
  // A failed read still falls through: the last error is set and whatever value the read carried
  // is returned.
  if (read.error != 0) {
    setLastErrorFromErrno(read.error);
  }
  return std::move(read.value);
}

BOOL writeStoredValue(const char16_t* win32Path, const char* name, const std::vector<std::uint8_t>& value) {
  std::string path;
  if (!locateItem(win32Path, path)) {
    return FALSE;
  }
  // An empty value removes the attribute instead of writing it, so this path cannot store an empty
  // value.
  const int error = value.empty() ? removeUserXattr(path, name) : writeUserXattr(path, name, value);
  if (error == 0) {
    return TRUE;
  }
  // Unsupported-attribute errors get their own Win32 code before the general path-based mapping
  // sees them.
  if (xattrUnsupported(error)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return setLastErrorForPath(error, path);
}

BOOL writeStoredValueOfHandle(HANDLE handle, const char* name, const std::vector<std::uint8_t>& value) {
  // Only file and directory handles are accepted; for any other handle FALSE is returned without
  // setting an error here.
  const HandleObject* object = handleObject(handle, {HandleKind::File, HandleKind::Directory});
  if (object == nullptr) {
    return FALSE;
  }
  const int error = value.empty() ? removeUserXattrOfDescriptor(object->fd, name)
                                  : writeUserXattrOfDescriptor(object->fd, name, value);
  if (error == 0) {
    return TRUE;
  }
  if (xattrUnsupported(error)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // There is no path to map against here, so the fallback uses the plain errno mapping.
  return setLastErrorFromErrno(error);
}

} // namespace norvex::daemon
