#include "driver/dokan_driver.h"

#include "driver/callbacks.h"
#include "driver/mount_result.h"
#include "platform/files/remove_folder.h"
#include "platform/logging/log.h"
#include "platform/process/exit_codes.h"
#include "platform/win32/windows.h"

namespace norvex::daemon {

DokanDriver::DokanDriver(const Settings& settings, EncryptorFactory& factory)
    : Driver(settings, factory), impl(std::make_unique<DokanDriverImpl>(*this)) {}

DokanDriver::~DokanDriver() = default;

std::u16string DokanDriver::rootedPath(const std::u16string& path) const {
  if (!path.empty() && (path.front() == u'/' || path.front() == u'\\')) {
    return settings.storage + path;
  }
  return settings.storage + u"\\" + path;
}

DOKAN_OPTIONS DokanDriver::mountOptions() {
  DOKAN_OPTIONS options{};
  options.Version = DOKAN_VERSION;
  options.ThreadCount = 1;
  options.Options = 0;
  options.GlobalContext = reinterpret_cast<ULONG64>(this);
  options.MountPoint = settings.mount.c_str();
  options.UNCName = nullptr;
  options.Timeout = 0;
  options.AllocationUnitSize = 0;
  options.SectorSize = 0;
  return options;
}

std::uint32_t DokanDriver::exec() {
  if (!CreateDirectoryW(settings.mount.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    LOG_FATAL << "Unable to create mount directory: " << GetLastError();
    return exitMountFolder;
  }
  if (!SetFileAttributesW(settings.mount.c_str(), FILE_ATTRIBUTE_NORMAL)) {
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
  const BOOL ok = DokanRemoveMountPoint(settings.mount.c_str());
  LOG_INFO << "Mount point removed ok: " << (ok ? 1 : 0);
  if (markStopRequested()) {
    removeFolders();
  }
}

bool DokanDriver::markStopRequested() {
  const std::lock_guard lock(endMutex);
  stopRequested = true;
  return mountEnded;
}

bool DokanDriver::markMountEnded() {
  const std::lock_guard lock(endMutex);
  mountEnded = true;
  return stopRequested;
}

void DokanDriver::removeFolders() {
  // Only the empty folder itself: should anything still be mounted or stored there, removing it
  // recursively would delete the user's files.
  if (RemoveDirectoryW(settings.mount.c_str())) {
    LOG_INFO << "Removed mount directory: " << settings.mount;
  } else {
    LOG_WARNING << "Mount directory left in place, error " << GetLastError() << ": " << settings.mount;
  }
  if (cleanExit) {
    Platform::removeFolder(settings.storage);
  }
}

} // namespace norvex::daemon
