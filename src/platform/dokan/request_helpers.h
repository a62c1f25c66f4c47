// Building blocks of the request translation: the mount of the current request, a fresh
// per-open record, the open and close sequences. Run on serving threads; internal to the layer.
#pragma once

#include <cerrno>
#include <new>
#include <optional>
#include <string>

#include "platform/dokan/mount_state.h"
#include "platform/dokan/nt_status.h"

struct fuse_file_info;

namespace norvex::daemon {

// Every serving thread works for exactly one mount, found through the FUSE context.
MountState& currentMount();

// A record for one request, pointing at the mount's options and naming the requesting process.
DOKAN_FILE_INFO newFileInfo(MountState& mount);

OpenHandle* handleOf(const fuse_file_info* fi);

// The volume path of a request: the kernel's path when it gives one, else the path of the item
// the handle is open on (OpenHandle::path).
std::optional<std::u16string> pathFor(const char* kernelPath, const OpenHandle* handle);

// ZwCreateFile with the shares and synchronous options of a POSIX open; returns 0 or an errno
// (the collision rule of openErrno applies). `descriptor` (may be null) is the security
// descriptor a created item is to get; the caller keeps it.
int openItem(MountState& mount, const std::u16string& path, ACCESS_MASK access, ULONG attributes, ULONG disposition,
             ULONG options, DOKAN_FILE_INFO& info, PSECURITY_DESCRIPTOR descriptor = nullptr);

// Cleanup, then CloseFile.
void closeItem(MountState& mount, const std::u16string& path, DOKAN_FILE_INFO& info);

inline constexpr ULONG kFileOpen = 1; // FILE_OPEN, without pulling kernel_create.h into every user

// An open of its own for a request that arrives without a handle: open, `use`, close.
template <class Use>
int withShortOpen(MountState& mount, const std::u16string& path, ACCESS_MASK access, ULONG options, Use&& use) {
  DOKAN_FILE_INFO info = newFileInfo(mount);
  const int opened = openItem(mount, path, access, 0, kFileOpen, options, info);
  if (opened != 0) {
    return opened;
  }
  const int result = use(info);
  closeItem(mount, path, info);
  return result;
}

// Runs a request body, turning escaping exceptions into an errno for the kernel.
template <class Body> int guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return -ENOMEM;
  } catch (...) {
    return -EIO;
  }
}

} // namespace norvex::daemon
