/*
 * Serves the security-descriptor calls for file and folder handles on top of the byte functions of
 * security_descriptor.h. Reading goes through currentDescriptor, which prefers the descriptor
 * stored in the item's user extended attribute and otherwise builds one from the item's status.
 * Writing parses the caller's descriptor, merges the named parts into the current one and stores
 * the whole result under the same attribute. Failures are reported through the thread's last
 * error.
 */
#include "platform/win32/security.h"

#include "platform/win32/errno_map.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/handle_object.h"
#include "platform/win32/item_status.h"
#include "platform/win32/last_error.h"
#include "platform/win32/security_descriptor.h"
#include "platform/win32/security_store.h"
#include "platform/win32/user_xattr.h"

#include <algorithm>
#include <cstring>

using namespace norvex::daemon;

namespace {

// Sets the last error and returns FALSE, so each failing path ends in one return statement.
BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The stored descriptor of the item, else the one its ownership and mode stand for. nullopt
// with the last error set when the item cannot be looked at. Through the handle's descriptor: the
// path it was opened under may lead elsewhere once a folder above it has been renamed.
std::optional<DescriptorParts> currentDescriptor(const HandleObject& object) {
  auto stored = readUserXattrOfDescriptor(object.fd, securityXattr);
  if (stored.error != 0) {
    setLastErrorFromErrno(stored.error);
    return std::nullopt;
  }
  // A stored value that does not parse is passed over rather than reported, so the item then gets
  // the descriptor its ownership and mode stand for.
  if (stored.value) {
    if (auto parts = parseSelfRelative(stored.value->data(), stored.value->size())) {
      return parts;
    }
  }
  int error = 0;
  auto status = statusOfDescriptor(object.fd, error);
  if (!status) {
    setLastErrorFromErrno(error);
    return std::nullopt;
  }
  // Marked defaulted: nobody chose these parts for the item, so a reader can tell them from a
  // descriptor that was set.
  DescriptorParts parts = descriptorFromOwnership(status->uid, status->gid, status->mode, status->isDirectory);
  parts.control |= SE_OWNER_DEFAULTED | SE_GROUP_DEFAULTED | SE_DACL_DEFAULTED;
  return parts;
}

std::optional<DescriptorParts> parseGiven(PSECURITY_DESCRIPTOR descriptor) {
  const auto* bytes = static_cast<const std::uint8_t*>(descriptor);
  // No size comes with the caller's descriptor, so its length is taken from its own offsets; the
  // parts are then checked against that length.
  auto length = selfRelativeLength(bytes);
  return length ? parseSelfRelative(bytes, *length) : std::nullopt;
}

} // namespace

namespace norvex::daemon {

void storeDescriptorOfNewItem(const std::string& path, const SECURITY_ATTRIBUTES* attributes) {
  if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) {
    return;
  }
  // A descriptor that does not parse is not stored, so the new item later reads back the
  // descriptor built from its ownership and mode.
  if (auto parts = parseGiven(attributes->lpSecurityDescriptor)) {
    writeUserXattr(path, securityXattr, serializeSelfRelative(*parts));
  }
}

} // namespace norvex::daemon

BOOL GetUserObjectSecurity(HANDLE hObj, PSECURITY_INFORMATION pSIRequested, PSECURITY_DESCRIPTOR pSID, DWORD nLength,
                           LPDWORD lpnLengthNeeded) {
  auto* object = handleObject(hObj, {HandleKind::File, HandleKind::Directory});
  if (object == nullptr) {
    return FALSE;
  }
  // pSID may be null only with nLength 0, which is how a caller asks for just the length needed.
  if (pSIRequested == nullptr || lpnLengthNeeded == nullptr || (pSID == nullptr && nLength > 0)) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  auto current = currentDescriptor(*object);
  if (!current) {
    return FALSE;
  }
  Bytes bytes = serializeSelfRelative(selectParts(*current, *pSIRequested));
  *lpnLengthNeeded = static_cast<DWORD>(bytes.size());
  // *lpnLengthNeeded is set before this check, so a call with too small a buffer still learns the
  // size to retry with, and nothing is copied.
  if (nLength < bytes.size()) {
    return fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(pSID, bytes.data(), bytes.size());
  return TRUE;
}

BOOL SetUserObjectSecurity(HANDLE hObj, PSECURITY_INFORMATION pSIRequested, PSECURITY_DESCRIPTOR pSID) {
  auto* object = handleObject(hObj, {HandleKind::File, HandleKind::Directory});
  if (object == nullptr) {
    return FALSE;
  }
  if (pSIRequested == nullptr || pSID == nullptr) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  auto incoming = parseGiven(pSID);
  if (!incoming) {
    return fail(ERROR_INVALID_SECURITY_DESCR);
  }
  auto current = currentDescriptor(*object);
  if (!current) {
    return FALSE;
  }
  // The current descriptor, possibly the defaulted one built from ownership, supplies the parts
  // not named, so the attribute holds a whole descriptor rather than only the parts set.
  int error = writeUserXattrOfDescriptor(object->fd, securityXattr,
                                         serializeSelfRelative(mergeParts(*current, *incoming, *pSIRequested)));
  if (error != 0) {
    return xattrUnsupported(error) ? fail(ERROR_NOT_SUPPORTED) : setLastErrorFromErrno(error);
  }
  return TRUE;
}

DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
  // Only the header's offsets and the lengths recorded at them are read; the parts themselves are
  // not validated here.
  auto length = selfRelativeLength(static_cast<const std::uint8_t*>(pSecurityDescriptor));
  return length ? static_cast<DWORD>(*length) : 0;
}
