#include <cerrno>

#include "platform/dokan/cache_times.h"
#include "platform/dokan/kernel_path.h"
#include "platform/dokan/request_helpers.h"
#include "platform/dokan/requests.h"
#include "platform/logging/log.h"

namespace norvex::daemon {
namespace {

constexpr double cacheSeconds = std::chrono::duration<double>(kernelCacheTime).count();

// The kernel has completed the mount once it asks for the session's parameters.
void* initRequest(fuse_conn_info* connection, fuse_config* config) {
  MountState& mount = currentMount();
  // libfuse renames a file deleted while open to a hidden name so that requests without a
  // handle (fstat, fchmod, futimens) still find it; the rename deletes the stored item and the
  // name lives on in the open handles only (hidden_items.h), so no hidden file is ever stored.
  config->hard_remove = 0;
  config->nullpath_ok = 1;
  // The volume's process is the only writer of its storage (it holds the folder's lock), and every
  // change reaches the storage through a request of this mount, so the kernel sees each one as
  // it happens: names, missing names, attributes and file pages may be kept for long. A lookup
  // writes nothing, so a name found missing stays missing until this mount makes it.
  config->entry_timeout = cacheSeconds;
  config->attr_timeout = cacheSeconds;
  config->negative_timeout = cacheSeconds;
  // Inode numbers are the storage files': two names of one file (a hard link) show one inode, as
  // programs that make or archive hard links check (git's local clone, tar, cp -a).
  config->use_ino = 1;
  // A file's pages stay cached across opens while its size and modification time are unchanged
  // and the open moved no access time; the open request decides (keepsPages, open_requests.cpp).
  config->kernel_cache = 0;
  config->auto_cache = 0;
  // O_TRUNC reaches the open, where it is an overwrite disposition.
  if (connection->capable & FUSE_CAP_ATOMIC_O_TRUNC) {
    connection->want |= FUSE_CAP_ATOMIC_O_TRUNC;
  }
  // max_write and max_readahead are left at libfuse's defaults, which are already the largest
  // the kernel and libfuse's request buffer allow; a larger max_write than that buffer would
  // make every read of the device fail.

  if (mount.operations->Mounted != nullptr) {
    DOKAN_FILE_INFO info = newFileInfo(mount);
    const NTSTATUS status = mount.operations->Mounted(&info);
    if (!NT_SUCCESS(status)) {
      LOG_WARNING << "Mounted answered " << std::hex << static_cast<DWORD>(status);
    }
  }
  mount.mountedCalled.store(true);
  return &mount;
}

// The volume has no extended attributes.
// ENOSYS tells the kernel so for the whole mount: it answers EOPNOTSUPP itself from then on,
// instead of asking for security.capability before every write.
int noExtendedAttributes(const char* operation, const char* path) {
  return serveRequest(operation, path, nullptr, Needs::item, [](Request&) { return -ENOSYS; });
}
int setxattrRequest(const char* path, const char*, const char*, size_t, int) {
  return noExtendedAttributes("setxattr", path);
}
int getxattrRequest(const char* path, const char*, char*, size_t) { return noExtendedAttributes("getxattr", path); }
int listxattrRequest(const char* path, char*, size_t) { return noExtendedAttributes("listxattr", path); }
int removexattrRequest(const char* path, const char*) { return noExtendedAttributes("removexattr", path); }

} // namespace

fuse_operations requestTable() {
  fuse_operations table{};
  table.init = initRequest;
  table.getattr = getattrRequest;
  table.readlink = readlinkRequest;
  table.mknod = mknodRequest;
  table.mkdir = mkdirRequest;
  table.unlink = unlinkRequest;
  table.rmdir = rmdirRequest;
  table.symlink = symlinkRequest;
  table.rename = renameRequest;
  table.link = linkRequest;
  table.chmod = chmodRequest;
  table.chown = chownRequest;
  table.truncate = truncateRequest;
  table.open = openRequest;
  table.read = readRequest;
  table.write = writeRequest;
  table.statfs = statfsRequest;
  // No flush: close(2) asks for no durability and nothing is buffered here, so there is nothing
  // to do. The kernel learns that from the first close (ENOSYS) and sends no more, which saves a
  // round trip on every close after it.
  table.release = releaseRequest;
  table.fsync = fsyncRequest;
  table.setxattr = setxattrRequest;
  table.getxattr = getxattrRequest;
  table.listxattr = listxattrRequest;
  table.removexattr = removexattrRequest;
  table.opendir = opendirRequest;
  table.readdir = readdirRequest;
  table.releasedir = releaseRequest;
  table.create = createRequest;
  table.utimens = utimensRequest;
  table.fallocate = fallocateRequest;
  return table;
}

} // namespace norvex::daemon
