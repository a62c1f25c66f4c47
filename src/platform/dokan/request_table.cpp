#include <cerrno>

#include "platform/dokan/request_helpers.h"
#include "platform/dokan/requests.h"
#include "platform/log.h"

namespace norvex::daemon {
namespace {

// The kernel has completed the mount once it asks for the session's parameters.
void* initRequest(fuse_conn_info* connection, fuse_config* config) {
  MountState& mount = currentMount();
  // libfuse renames a file deleted while open to a hidden name so that requests without a
  // handle (fstat, fchmod, futimens) still find it; the rename deletes the stored item and the
  // name lives on in the open handles only (hidden_items.h), so no hidden file is ever stored.
  config->hard_remove = 0;
  config->nullpath_ok = 1;
  // Sizes and names change only through this mount, so the kernel may keep what it learnt for
  // a second; a name that did not exist is asked for again every time.
  config->entry_timeout = 1.0;
  config->attr_timeout = 1.0;
  config->negative_timeout = 0.0;
  config->use_ino = 0;
  config->kernel_cache = 0;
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

// The volume has no hard links (an item has one name) and no extended attributes.
int linkRequest(const char*, const char*) { return -EPERM; }
int setxattrRequest(const char*, const char*, const char*, size_t, int) { return -EOPNOTSUPP; }
int getxattrRequest(const char*, const char*, char*, size_t) { return -EOPNOTSUPP; }
int listxattrRequest(const char*, char*, size_t) { return -EOPNOTSUPP; }
int removexattrRequest(const char*, const char*) { return -EOPNOTSUPP; }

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
  table.flush = flushRequest;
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
