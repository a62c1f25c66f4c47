#include "driver/dokan_driver.h"

#include "driver/callbacks.h"
#include "driver/mount_result.h"
#include "platform/dokan/mount_options.h"
#include "platform/files/remove_folder.h"
#include "platform/logging/log.h"
#include "platform/process/exit_codes.h"
#include "platform/text/utf.h"
#include "platform/win32/windows.h"

namespace norvex::daemon {

namespace {

// Under noatime no read of the drive moves an access time, and under nodiratime no listing moves a
// folder's: the storage items are then opened without moving theirs. Otherwise the storage items'
// own access times, moved by the reads that reach them, are the drive's.
AccessTimeKeeping keepingFor(const std::u16string& fuseOptions) {
  const AccessTimeOptions options = accessTimeOptions(utf16ToUtf8Lossy(fuseOptions));
  const bool never = options.rule == AccessTimeRule::never;
  return {never, never || !options.folders};
}

} // namespace

DokanDriver::DokanDriver(const VolumeSettings& settings, const NameStoreSettings& names, EncryptorFactory& factory)
    : settings_(settings), storageConfinement_(settings_.storage, keepingFor(settings_.fuseOptions)),
      impl_(settings, std::make_unique<PathEncryptor>(names), factory, signals()) {}

DokanDriver::~DokanDriver() = default;

DOKAN_OPTIONS DokanDriver::mountOptions() {
  DOKAN_OPTIONS options{};
  options.Version = DOKAN_VERSION;
  options.ThreadCount = 1;
  options.Options = 0;
  options.GlobalContext = reinterpret_cast<ULONG64>(&impl_);
  options.MountPoint = settings_.mount.c_str();
  options.UNCName = nullptr;
  options.Timeout = 0;
  options.AllocationUnitSize = 0;
  options.SectorSize = 0;
  options.MountOptions = settings_.fuseOptions.c_str();
  return options;
}

std::uint32_t DokanDriver::exec() {
  if (!CreateDirectoryW(settings_.mount.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    LOG_FATAL << "Unable to create mount directory: " << GetLastError();
    return exitMountFolder;
  }
  if (!SetFileAttributesW(settings_.mount.c_str(), FILE_ATTRIBUTE_NORMAL)) {
    LOG_FATAL << "Unable to set mount directory attributes: " << GetLastError();
    return exitMountFolder;
  }
  DOKAN_OPTIONS options = mountOptions();
  DOKAN_OPERATIONS operations{};
  fillOperations(operations);

  const int result = DokanMain(&options, &operations);
  LOG_INFO << "Dokan main result " << result;

  if (markMountEnded()) {
    removeFolders();
  }
  return exitCodeForMountResult(result);
}

void DokanDriver::stop() {
  LOG_INFO << "stopping Dokan driver";
  const BOOL ok = DokanRemoveMountPoint(settings_.mount.c_str());
  LOG_INFO << "Mount point removed ok: " << (ok ? 1 : 0);
  if (markStopRequested()) {
    removeFolders();
  }
}

void DokanDriver::stopNow() {
  // Asked again, the Dokan layer stops serving what is still open.
  LOG_INFO << "stopping Dokan driver at once";
  DokanRemoveMountPoint(settings_.mount.c_str());
}

bool DokanDriver::markStopRequested() {
  const std::lock_guard lock(endMutex_);
  stopRequested_ = true;
  return mountEnded_;
}

bool DokanDriver::markMountEnded() {
  const std::lock_guard lock(endMutex_);
  mountEnded_ = true;
  return stopRequested_;
}

void DokanDriver::removeFolders() {
  // Only the empty folder itself: should anything still be mounted or stored there, removing it
  // recursively would delete the user's files.
  if (settings_.keepMount) {
    LOG_INFO << "Mount directory kept: " << settings_.mount;
  } else if (RemoveDirectoryW(settings_.mount.c_str())) {
    LOG_INFO << "Removed mount directory: " << settings_.mount;
  } else {
    LOG_WARNING << "Mount directory left in place, error " << GetLastError() << ": " << settings_.mount;
  }
  if (signals().cleanExit()) {
    Platform::removeFolder(settings_.storage);
  }
}

} // namespace norvex::daemon
