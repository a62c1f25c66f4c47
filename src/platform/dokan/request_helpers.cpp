/*
 * Implements the per-request plumbing that turns FUSE calls into Dokan callbacks: finding the
 * serving thread's mount, building a fresh DOKAN_FILE_INFO, recovering the OpenHandle from
 * libfuse's handle, resolving the volume path, and running ZwCreateFile or Cleanup then CloseFile.
 * A thread-local pointer set by a direct session takes precedence over the FUSE context.
 */
#include "platform/dokan/request_helpers.h"

#include "platform/dokan/fuse_api.h"
#include "platform/dokan/kernel_create.h"
#include "platform/dokan/kernel_path.h"
#include "platform/dokan/open_request.h"
#include "platform/logging/log.h"

namespace norvex::daemon {

MountState*& directMount() {
  // Thread-local, so each serving thread sees only its own session; it starts null, so FUSE
  // threads fall through to the context.
  thread_local MountState* served = nullptr;
  return served;
}

// Outside a FUSE session libfuse's context key was never made, so the context is not even asked.
const fuse_context* requesterContext() { return directMount() != nullptr ? nullptr : fuse_get_context(); }

MountState& currentMount() {
  if (MountState* direct = directMount(); direct != nullptr) {
    return *direct;
  }
  // private_data is the pointer the init request returned (&mount).
  return *static_cast<MountState*>(fuse_get_context()->private_data);
}

DOKAN_FILE_INFO newFileInfo(MountState& mount) {
  DOKAN_FILE_INFO info{};
  info.DokanOptions = mount.options;
  // A missing context or a pid of 0 leaves ProcessId at zero.
  if (const fuse_context* context = requesterContext(); context != nullptr && context->pid > 0) {
    info.ProcessId = static_cast<ULONG>(context->pid);
  }
  info.SynchronousIo = 1;
  return info;
}

OpenHandle* handleOf(const fuse_file_info* fi) {
  // fh holds the OpenHandle address as an integer, so an fh of 0 yields null.
  return fi == nullptr ? nullptr : reinterpret_cast<OpenHandle*>(static_cast<std::uintptr_t>(fi->fh));
}

// The kernel's path wins over the handle's, so a handle's stored path is used only for nullpath
// requests.
std::optional<std::u16string> pathFor(MountState& mount, const char* kernelPath, const OpenHandle* handle) {
  if (kernelPath != nullptr) {
    return dokanPathFromKernel(kernelPath);
  }
  if (handle != nullptr) {
    return mount.pathOf(handle);
  }
  return std::nullopt;
}

void traceRequest(const char* operation, const std::u16string& path, int result) noexcept {
  try {
    LOG_VERBOSE << operation << " " << path << ": " << result;
  } catch (...) {
    // A trace that cannot be written is not worth failing the request for.
  }
}

int openItem(MountState& mount, const std::u16string& path, ACCESS_MASK access, ULONG attributes, ULONG disposition,
             ULONG options, DOKAN_FILE_INFO& info, PSECURITY_DESCRIPTOR descriptor) {
  if (mount.operations->ZwCreateFile == nullptr) {
    // Positive, as openItem returns 0 or a positive errno.
    return ENOSYS;
  }
  DOKAN_IO_SECURITY_CONTEXT security{};
  security.AccessState.OriginalDesiredAccess = access;
  security.AccessState.RemainingDesiredAccess = access;
  security.DesiredAccess = access;
  security.AccessState.SecurityDescriptor = descriptor;
  // Set before the call so the callback already sees a directory request.
  if (options & FILE_DIRECTORY_FILE) {
    info.IsDirectory = 1;
  }
  // POSIX has no share modes: every open lets every other one read, write and delete.
  const NTSTATUS status = mount.operations->ZwCreateFile(path.c_str(), &security, access, attributes,
                                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                         disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, &info);
  return openErrno(status, disposition);
}

void closeItem(MountState& mount, const std::u16string& path, DOKAN_FILE_INFO& info) {
  // Either callback may be absent and is then skipped; Cleanup always runs before CloseFile.
  if (mount.operations->Cleanup != nullptr) {
    mount.operations->Cleanup(path.c_str(), &info);
  }
  if (mount.operations->CloseFile != nullptr) {
    mount.operations->CloseFile(path.c_str(), &info);
  }
}

} // namespace norvex::daemon
