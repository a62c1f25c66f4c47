// Building blocks of the request translation: the way into every request (serveRequest), a fresh
// per-open record, the open and close sequences. Run on serving threads; internal to the layer.
#pragma once

#include <cerrno>
#include <new>
#include <optional>
#include <string>

#include "platform/dokan/kernel_path.h"
#include "platform/dokan/mount_state.h"
#include "platform/dokan/nt_status.h"
#include "platform/win32/request_reads.h"

struct fuse_file_info;
struct fuse_context;

namespace norvex::daemon {

// Every serving thread works for exactly one mount, found through the FUSE context, or the mount
// of the direct session (direct_session.h) the thread serves at the moment.
MountState& currentMount();

// The mount a direct session serves on this thread now, or null (set only by DirectSession).
MountState*& directMount();

// The FUSE context of the request being served; null in a direct session, whose requests come
// from the process itself.
const fuse_context* requesterContext();

// A record for one request, pointing at the mount's options and naming the requesting process.
DOKAN_FILE_INFO newFileInfo(MountState& mount);

OpenHandle* handleOf(const fuse_file_info* fi);

// The volume path of a request: the kernel's path when it gives one, else the path of the item
// the handle is open on (OpenHandle::path); nullopt when there is neither.
std::optional<std::u16string> pathFor(MountState& mount, const char* kernelPath, const OpenHandle* handle);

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

// Runs `use` on `handle` (the request's; may be null), else on a handle of the item deleted while
// open under the name `path`, else on a short open of its own with `access` and `options`.
template <class Use> int onItem(MountState& mount, const std::u16string& path, OpenHandle* handle, ACCESS_MASK access,
                                ULONG options, Use&& use) {
  if (handle == nullptr) {
    handle = mount.hiddenHandle(path);
  }
  if (handle != nullptr) {
    return use(handle->info);
  }
  return withShortOpen(mount, path, access, options, use);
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

// What a request works on: its mount, the handle it came on (null for a request by name) and the
// volume path of its item. Lives for the one request.
struct Request {
  MountState& mount;
  OpenHandle* handle;
  const std::u16string& path;
};

// What a request must come with besides a path.
enum class Needs {
  item,    // nothing more: an existing item, by its path or through a handle
  newItem, // a last name short enough for an item made here (newNameFits), else ENAMETOOLONG
  handle,  // an open handle
};

// The trace of one request (verbose): its operation, path and result. Never throws.
void traceRequest(const char* operation, const std::u16string& path, int result) noexcept;

// The one way into a request: finds its mount, handle and path, runs `body` (Request& -> 0, a
// count or -errno) with escaping exceptions turned into an errno, and traces it once. What the
// request reads of the storage is read once (request_reads.h).
// `kernelPath` and `fi` are as libfuse gives them; either may be null. A request without a path,
// or one that needs a handle and has none, is answered EBADF: libfuse gives no path only for
// requests on a handle (nullpath_ok), so both mean a handle this layer does not know, and that
// is what EBADF tells a program about its descriptor.
template <class Body> int serveRequest(const char* operation, const char* kernelPath, const fuse_file_info* fi,
                                       Needs needs, Body&& body) noexcept {
  std::u16string path;
  const int result = guarded([&] {
    if (needs == Needs::newItem && !newNameFits(kernelPath)) {
      return -ENAMETOOLONG;
    }
    MountState& mount = currentMount();
    OpenHandle* handle = handleOf(fi);
    std::optional<std::u16string> found = pathFor(mount, kernelPath, handle);
    if (!found || (needs == Needs::handle && handle == nullptr)) {
      return -EBADF;
    }
    path = std::move(*found);
    const RequestReads reads;
    Request request{mount, handle, path};
    return body(request);
  });
  traceRequest(operation, path, result);
  return result;
}

// serveRequest for a change that every name of the item shows (its attributes, times or
// contents): once it is made, the kernel forgets what it keeps of the item's other names.
template <class Body> int serveChange(const char* operation, const char* kernelPath, const fuse_file_info* fi,
                                      Needs needs, Body&& body) noexcept {
  return serveRequest(operation, kernelPath, fi, needs, [&](Request& request) {
    const int result = body(request);
    if (result >= 0) {
      request.mount.changedThrough(request.path);
    }
    return result;
  });
}

} // namespace norvex::daemon
