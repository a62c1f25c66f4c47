// What the volume reports about itself: label, serial number, file system, size and free space.
#include "driver/dokan_driver_impl.h"
#include "driver/volume_serial.h"

#include "platform/logging/log.h"
#include "platform/win32/windows.h"

namespace norvex::daemon {
namespace {

// Only these flags of the underlying disk are passed on, and the whole mask is reported when that
// disk cannot be queried.
constexpr DWORD fileSystemFlagsMask = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK |
                                      FILE_PERSISTENT_ACLS | FILE_SUPPORTS_REMOTE_STORAGE | FILE_NAMED_STREAMS;
// fileSystemName is filled to this many characters, and the same count goes to
// GetVolumeInformationW, so the call writes inside the string.
constexpr DWORD fileSystemNameLength = 261;

} // namespace

NTSTATUS DokanDriverImpl::getVolumeInformation(std::u16string& volumeName, std::u16string& fileSystemName,
                                               DWORD& serialNumber, DWORD& maximumComponentLength,
                                               DWORD& fileSystemFlags) {
  LOG_VERBOSE << "file: " << volumeName;
  const VolumeSettings& settings = volume_.settings();
  volumeName = settings.brand;
  // The serial depends on the mount text alone, so the same mount point reports the same serial
  // each time it is mounted.
  serialNumber = volumeSerialNumber(settings.mount);
  fileSystemName.assign(fileSystemNameLength, u'\0');
  std::u16string root;
  // The queried root is the mount's first character followed by ":\": a mount of "X:" gives "X:\".
  if (!settings.mount.empty()) {
    root.push_back(settings.mount.front());
  }
  root += u":\\";
  DWORD flags = 0;
  if (GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, &maximumComponentLength, &flags, fileSystemName.data(),
                            fileSystemNameLength)) {
    fileSystemFlags = flags & fileSystemFlagsMask;
    // The string is cut at the first NUL the call left, dropping the rest of the padding.
    fileSystemName.resize(fileSystemName.find(u'\0'));
  } else {
    LOG_WARNING << "Unable to get volume information " << GetLastError();
    // The fallback values are still returned with STATUS_SUCCESS, so volume information is always
    // answered.
    fileSystemFlags = fileSystemFlagsMask;
    maximumComponentLength = 255;
    fileSystemName = u"NTFS";
  }
  return STATUS_SUCCESS;
}

NTSTATUS DokanDriverImpl::getFileCounts(PULONGLONG totalFiles, PULONGLONG freeFiles, PULONGLONG freeFilesAvailable) {
  // The file counts are those of the disk that holds the storage folder, not of the volume itself.
  if (!GetVolumeFileCountsW(volume_.settings().storage.c_str(), totalFiles, freeFiles, freeFilesAvailable)) {
    return lastErrorStatus();
  }
  return STATUS_SUCCESS;
}

Usage DokanDriverImpl::getUsage() {
  ULARGE_INTEGER available{};
  ULARGE_INTEGER total{};
  ULARGE_INTEGER totalFree{};
  // A failed query leaves all figures at zero, and computeUsage then reports a total and free
  // space of 0, because both are bounded by the disk's figures.
  if (!GetDiskFreeSpaceExW(volume_.settings().storage.c_str(), &available, &total, &totalFree)) {
    LOG_WARNING << "Unable to get volume free space information. Error " << GetLastError();
    available.QuadPart = 0;
    total.QuadPart = 0;
    totalFree.QuadPart = 0;
  }
  LOG_VERBOSE << "Free Bytes Available To Caller in Volume: " << available.QuadPart;
  LOG_VERBOSE << "Total Number Of Bytes in Volume:          " << total.QuadPart;
  LOG_VERBOSE << "Total Number Of Free Bytes in Volume:     " << totalFree.QuadPart;
  const std::int64_t quota = volume_.settings().quota;
  // The used size comes from the control side and can be negative, which quotaRemainder allows
  // for.
  const std::int64_t usedSize = signals_.usedSize();
  LOG_VERBOSE << "Safe quota:           " << quota;
  LOG_VERBOSE << "Free space in safe:   " << quotaRemainder(quota, usedSize);
  LOG_VERBOSE << "Free space in volume: " << static_cast<std::int64_t>(available.QuadPart);
  const Usage usage = computeUsage(quota, usedSize, available.QuadPart, total.QuadPart);
  LOG_VERBOSE << "Final safe quota: " << usage.totalBytes;
  LOG_VERBOSE << "Final free: " << usage.freeBytes;
  return usage;
}

std::uint64_t DokanDriverImpl::extensionRoom() {
  ULARGE_INTEGER available{};
  ULARGE_INTEGER total{};
  ULARGE_INTEGER totalFree{};
  // Here zeros form the (0, 0) case that extensionRoom reads as an unknown disk, so only the quota
  // bounds the room.
  if (!GetDiskFreeSpaceExW(volume_.settings().storage.c_str(), &available, &total, &totalFree)) {
    available.QuadPart = 0;
    total.QuadPart = 0;
  }
  // The qualified name calls the free function in usage rather than this member, which would
  // otherwise call itself.
  return norvex::daemon::extensionRoom(volume_.settings().quota, signals_.usedSize(), available.QuadPart,
                                       total.QuadPart);
}

} // namespace norvex::daemon
