/*
 * Checks the arguments and the mount point, then mounts the volume and serves it until the
 * connection ends. DokanMain rejects a null or wrong-version call, a mount point that is not a
 * folder, a folder that is already a mount point, and an unopenable FUSE device. serve then builds
 * the FUSE session, registers the mount with its wake pipe, mounts, and blocks in serveRequests.
 * Afterwards it detaches the mount if it is still there, unregisters it, closes leftover handles
 * and calls Unmounted. The MountState on serve's stack is the session's private data, so it lives
 * until fuse_destroy.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/dokan/dokan_main.h"
#include "platform/dokan/fuse_api.h"
#include "platform/dokan/kernel_path.h"
#include "platform/dokan/mount_options.h"
#include "platform/dokan/mount_registry.h"
#include "platform/dokan/mount_state.h"
#include "platform/dokan/mount_table.h"
#include "platform/dokan/request_helpers.h"
#include "platform/dokan/requests.h"
#include "platform/dokan/serve_loop.h"
#include "platform/logging/log.h"
#include "platform/text/utf.h"

namespace norvex::daemon {
namespace {

constexpr const char* fuseDevice = "/dev/fuse";

// Gives the UTF-8 path only when the conversion succeeds, the result is non-empty and stat finds a
// folder; stat follows a symlink, so a link to a folder passes.
std::optional<std::string> existingFolder(LPCWSTR mountPoint) {
  if (mountPoint == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> path = utf16ToUtf8(mountPoint);
  if (!path || path->empty()) {
    return std::nullopt;
  }
  struct stat st {};
  if (stat(path->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  return path;
}

// A folder on another device than its parent (or its own parent: "/") is a mount point already;
// mounting there would hide whatever is mounted.
bool alreadyMounted(const std::string& path) {
  struct stat folder {};
  struct stat parent {};
  if (stat(path.c_str(), &folder) != 0 || stat((path + "/..").c_str(), &parent) != 0) {
    return false;
  }
  // For "/", the path "//.." resolves to "/" again, so the inodes match. For a folder /mnt/x
  // holding its own filesystem, st_dev differs from that of /mnt.
  return folder.st_dev != parent.st_dev || folder.st_ino == parent.st_ino;
}

bool fuseDeviceUsable() {
  // The device is opened only to test access; the descriptor is not kept.
  const int fd = open(fuseDevice, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // errno is copied before the logging calls can change it.
    const int error = errno;
    LOG_ERROR << "Unable to open " << fuseDevice << ": " << std::strerror(error) << " (errno " << error << ")";
    return false;
  }
  close(fd);
  return true;
}

// The write end is registered as the mount's wakeFd so another thread can wake serveRequests. When
// pipe2 fails, both ends stay -1, which serve checks.
struct WakePipe {
  int fds[2] = {-1, -1};
  WakePipe() {
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      fds[0] = fds[1] = -1;
    }
  }
  ~WakePipe() {
    for (int fd : fds) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
};

// Handles the kernel never released (the volume went away under open files) are closed as
// Windows closes them on a dismount, so the filesystem can free what it keeps for them.
void closeRemainingHandles(MountState& mount) {
  // Swapping under the lock lets the filesystem's close callbacks run with handlesMutex free; each
  // handle is deleted only after its close.
  std::unordered_set<OpenHandle*> remaining;
  {
    std::lock_guard lock(mount.handlesMutex);
    remaining.swap(mount.handles);
  }
  for (OpenHandle* handle : remaining) {
    closeItem(mount, handle->path, handle->info);
    delete handle;
  }
}

int serve(PDOKAN_OPTIONS options, PDOKAN_OPERATIONS operations, const std::string& mountPoint) {
  const std::string extra = options->MountOptions != nullptr ? utf16ToUtf8Lossy(options->MountOptions) : "";
  if (const auto refused = refusedMountOption(extra)) {
    LOG_ERROR << refusedMountOptionMessage(*refused);
    return DOKAN_START_ERROR;
  }
  // DOKAN_OPTION_WRITE_PROTECT is the only option flag that reaches the FUSE arguments.
  std::vector<std::string> arguments = fuseArguments(extra, (options->Options & DOKAN_OPTION_WRITE_PROTECT) != 0);
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  // argv points into the strings in arguments and ends with a null entry; both vectors must stay
  // alive until fuse_opt_free_args.
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(arguments.size()), argv.data());

  MountState mount;
  mount.options = options;
  mount.operations = operations;
  mount.uid = getuid();
  mount.gid = getgid();
  mount.allowOther = allowsOthers(extra);
  mount.accessTimes = accessTimeOptions(extra);
  // An AllocationUnitSize of 0 becomes 4096.
  mount.blockSize = options->AllocationUnitSize != 0 ? options->AllocationUnitSize : 4096;

  const fuse_operations table = requestTable();
  fuse* session = fuse_new(&args, &table, sizeof(table), &mount);
  fuse_opt_free_args(&args);
  if (session == nullptr) {
    LOG_ERROR << "Unable to create the FUSE session (options: " << extra << ")";
    return DOKAN_START_ERROR;
  }
  WakePipe wake;
  if (wake.fds[0] < 0) {
    fuse_destroy(session);
    return DOKAN_START_ERROR;
  }
  LiveMount live;
  live.mountPoint = mountPoint;
  live.wakeFd = wake.fds[1];
  // Runs before the kernel mount, so a second serve at the same mount point in this process fails
  // without touching the kernel.
  if (!registerMount(&live)) {
    LOG_ERROR << "A volume is already served at " << mountPoint;
    fuse_destroy(session);
    return DOKAN_MOUNT_POINT_ERROR;
  }
  if (fuse_mount(session, mountPoint.c_str()) != 0) {
    LOG_ERROR << "Unable to mount at " << mountPoint;
    unregisterMount(&live);
    fuse_destroy(session);
    return DOKAN_MOUNT_ERROR;
  }
  // Knowing the device lets detachIfStillMounted remove only this mount; without it, unmounting
  // falls back to the path.
  const std::optional<std::string> device = currentTopMountDevice(mountPoint);
  if (device) {
    setMountDevice(&live, *device);
  } else {
    LOG_WARNING << "The mount table does not show the mount at " << mountPoint;
  }
  LOG_INFO << "Mounted at " << mountPoint;

  const unsigned threads = options->ThreadCount == 0 ? 1 : options->ThreadCount;
  int served = 0;
  {
    // mount.notices is cleared before KernelNotices is destroyed, so the pointer is set only while
    // requests are served.
    KernelNotices notices(session);
    mount.notices = &notices;
    served = serveRequests(fuse_get_session(session), wake.fds[0], wake.fds[1], threads);
    mount.notices = nullptr;
  }

  // An unmount, or DokanRemoveMountPoint once the last open file was closed, ended the connection
  // and took the volume off. An aborted connection (or a failure to serve) leaves it in the table,
  // answering nothing: it comes off here, and only this mount, never one made at the folder since.
  detachIfStillMounted(&live);
  unregisterMount(&live);
  if (!device) {
    fuse_unmount(session); // not knowing which mount is ours, as libfuse does it: by the path
  }
  LOG_INFO << "Unmounted from " << mountPoint;
  // Leftover handles are closed before Unmounted, so the filesystem frees its per-open state
  // first.
  closeRemainingHandles(mount);
  if (mount.mountedCalled.load() && operations->Unmounted != nullptr) {
    DOKAN_FILE_INFO info{};
    info.DokanOptions = options;
    operations->Unmounted(&info);
  }
  fuse_destroy(session);
  // A failure inside serving gives DOKAN_ERROR even though the volume was mounted and served.
  return served == 0 ? DOKAN_SUCCESS : DOKAN_ERROR;
}

} // namespace
} // namespace norvex::daemon

int DokanMain(PDOKAN_OPTIONS DokanOptions, PDOKAN_OPERATIONS DokanOperations) {
  using namespace norvex::daemon;
  if (DokanOptions == nullptr || DokanOperations == nullptr) {
    return DOKAN_ERROR;
  }
  if (DokanOptions->Version != DOKAN_VERSION) {
    LOG_ERROR << "Unsupported Dokan interface version " << DokanOptions->Version;
    return DOKAN_VERSION_ERROR;
  }
  const std::optional<std::string> folder = existingFolder(DokanOptions->MountPoint);
  if (!folder) {
    LOG_ERROR << "The mount point is not an existing folder";
    return DOKAN_MOUNT_POINT_ERROR;
  }
  if (alreadyMounted(*folder)) {
    LOG_ERROR << "Something is already mounted at " << *folder;
    return DOKAN_MOUNT_ERROR;
  }
  if (!fuseDeviceUsable()) {
    return DOKAN_DRIVER_INSTALL_ERROR;
  }
  char cwd[4096];
  // If getcwd fails, "/" is the base for normalizing a relative mount point.
  const char* base = getcwd(cwd, sizeof cwd) ? cwd : "/";
  // Exceptions from serve become DOKAN_ERROR instead of passing through this C-style entry point.
  try {
    return serve(DokanOptions, DokanOperations, normalizeMountPoint(*folder, base));
  } catch (const std::exception& e) {
    LOG_ERROR << "Dokan main failed: " << e.what();
    return DOKAN_ERROR;
  }
}
