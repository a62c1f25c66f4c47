// Security descriptors, carried between the system and the storage items themselves.
#include "driver/dokan_driver_impl.h"

#include "driver/cleanup_list.h"
#include "platform/logging/log.h"
#include "platform/win32/security_descriptor.h"
#include "platform/win32/stored_values.h"
#include "platform/win32/windows.h"

#include <cstring>

namespace norvex::daemon {
NTSTATUS DokanDriverImpl::getFileSecurity(HANDLE openHandle, const std::u16string& volumePath,
                                          SECURITY_INFORMATION& securityInformation, PSECURITY_DESCRIPTOR descriptor,
                                          ULONG length, ULONG& lengthNeeded) {
  LOG_VERBOSE << "file: " << volumePath;
  // securityInformation is a reference, so clearing these bits narrows the request for both the
  // stored-values path and GetUserObjectSecurity, and the caller sees the reduced set.
  if ((securityInformation & SACL_SECURITY_INFORMATION) != 0) {
    LOG_WARNING << "Requesting SACL_SECURITY_INFORMATION is not supported";
    securityInformation &= ~SACL_SECURITY_INFORMATION;
  }
  if ((securityInformation & BACKUP_SECURITY_INFORMATION) != 0) {
    LOG_WARNING << "Requesting BACKUP_SECURITY_INFORMATION is not supported";
    securityInformation &= ~BACKUP_SECURITY_INFORMATION;
  }
  // The open this request came with already holds the item: every stat of the volume asks for the
  // descriptor, and opening the item again by its path would double the work of each one.
  CleanupList cleanup;
  HANDLE handle = openHandle;
  // Only when Dokan supplies no open handle is the item opened by path, with READ_CONTROL and
  // backup semantics so folders open too, sharing all access so other opens are not blocked.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    const StoragePath path = volume_.findPath(volumePath);
    if (path.translated()) {
      handle = CreateFileW(path.path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    } else {
      // An untranslated path leaves the last error a missing item would, so the check below
      // reports it through lastErrorStatus exactly as it would a failed CreateFileW.
      setPathError(path);
    }
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
      LOG_ERROR << "Unable to open file";
      LOG_DEBUG << "Unable to open file: " << volumePath;
      return lastErrorStatus();
    }
    // Only a handle opened here is closed when cleanup leaves scope, on every return below; a
    // handle from the caller stays open.
    cleanup.add([handle] { CloseHandle(handle); });
  }
  // When the item's seal check reports Unproven and its stored values can be read, the answer
  // comes from those values, cut to the requested parts, instead of from the storage item.
  if (auto proven = provenDescriptor(volumePath)) {
    const Bytes bytes = serializeSelfRelative(selectParts(*proven, securityInformation));
    // lengthNeeded is set before the size check, so a buffer that is too small still tells the
    // caller how much to ask for.
    lengthNeeded = static_cast<ULONG>(bytes.size());
    if (length < bytes.size()) {
      return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(descriptor, bytes.data(), bytes.size());
    return STATUS_SUCCESS;
  }
  DWORD needed = 0;
  // On success the returned length is read back from the descriptor the call wrote into the
  // caller's buffer.
  if (GetUserObjectSecurity(handle, &securityInformation, descriptor, length, &needed)) {
    lengthNeeded = GetSecurityDescriptorLength(descriptor);
    return STATUS_SUCCESS;
  }
  lengthNeeded = needed;
  // `needed` holds the size the failed call wanted, and it is passed on with
  // STATUS_BUFFER_OVERFLOW so the caller can retry.
  if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    LOG_INFO << "Insufficient buffer";
    return STATUS_BUFFER_OVERFLOW;
  }
  LOG_ERROR << "Unable to get file security";
  return lastErrorStatus();
}

NTSTATUS DokanDriverImpl::setFileSecurity(HANDLE handle, const std::u16string& volumePath,
                                          SECURITY_INFORMATION& securityInformation, PSECURITY_DESCRIPTOR descriptor) {
  LOG_VERBOSE << "handle: " << handle;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return STATUS_INVALID_HANDLE;
  }
  // An item with no storage path still gets its security set through the handle; only the two seal
  // steps are skipped.
  const StoragePath path = volume_.findPath(volumePath);
  if (path.translated()) {
    volume_.seal().settle(path.path); // a part not replaced here keeps what was shown, not what was planted
  }
  if (!SetUserObjectSecurity(handle, &securityInformation, descriptor)) {
    return lastErrorStatus();
  }
  if (path.translated()) {
    // The item is sealed only after SetUserObjectSecurity succeeds; a failure returns earlier,
    // leaving the item in its settled state.
    volume_.seal().seal(path.path);
  }
  return STATUS_SUCCESS;
}

// The answer is nullopt for an untranslated path, for any seal check other than Unproven, or when
// the stored values cannot be read.
std::optional<DescriptorParts> DokanDriverImpl::provenDescriptor(const std::u16string& volumePath) {
  const StoragePath path = volume_.findPath(volumePath);
  if (!path.translated() || volume_.seal().check(path.path) != SealCheck::Unproven) {
    return std::nullopt;
  }
  const auto values = readStoredValues(path.path.c_str());
  if (!values) {
    return std::nullopt;
  }
  const Bytes bytes = ItemSeal::provenDescriptor(values->status);
  return parseSelfRelative(bytes.data(), bytes.size());
}

} // namespace norvex::daemon
