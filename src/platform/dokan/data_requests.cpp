#include <climits>
#include <cstdint>

#include "platform/dokan/errno_from_status.h"
#include "platform/dokan/kernel_create.h"
#include "platform/dokan/request_helpers.h"
#include "platform/dokan/requests.h"

namespace norvex::daemon {

namespace {

// A read or a write on an open file through `Transfer` (ReadFile or WriteFile). At most INT_MAX
// bytes go in one request, as the count comes back as an int; the count done (never more than
// asked) or -errno.
template <auto Transfer, class Buffer> int transferRequest(const char* kernelPath, Buffer buffer, size_t size,
                                                           off_t offset, fuse_file_info* fi, bool endOfFileIsEmpty) {
  return guarded([&] {
    OpenHandle* handle = handleOf(fi);
    const auto path = pathFor(kernelPath, handle);
    if (!handle || !path) {
      return -EBADF;
    }
    MountState& mount = currentMount();
    const auto transfer = mount.operations->*Transfer;
    if (transfer == nullptr) {
      return -ENOSYS;
    }
    const DWORD length = size > INT_MAX ? INT_MAX : static_cast<DWORD>(size);
    DWORD done = 0;
    const NTSTATUS status = transfer(path->c_str(), buffer, length, &done, offset, &handle->info);
    if (endOfFileIsEmpty && status == STATUS_END_OF_FILE) {
      return 0;
    }
    if (!NT_SUCCESS(status)) {
      return -errnoFromNtStatus(status);
    }
    return static_cast<int>(done > length ? length : done);
  });
}

} // namespace

int readRequest(const char* kernelPath, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  // A read at or past the end finds nothing: an empty read, not an error.
  return transferRequest<&DOKAN_OPERATIONS::ReadFile>(kernelPath, buffer, size, offset, fi, true);
}

int writeRequest(const char* kernelPath, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  return transferRequest<&DOKAN_OPERATIONS::WriteFile>(kernelPath, buffer, size, offset, fi, false);
}

int truncateRequest(const char* kernelPath, off_t size, fuse_file_info* fi) {
  return guarded([&] {
    OpenHandle* handle = handleOf(fi);
    const auto path = pathFor(kernelPath, handle);
    if (!path) {
      return -EINVAL;
    }
    MountState& mount = currentMount();
    auto setEnd = mount.operations->SetEndOfFile;
    if (setEnd == nullptr) {
      return -ENOSYS;
    }
    auto apply = [&](DOKAN_FILE_INFO& info) { return errnoFromNtStatus(setEnd(path->c_str(), size, &info)); };
    if (handle == nullptr) {
      handle = mount.hiddenHandle(*path);
    }
    if (handle) {
      return -apply(handle->info);
    }
    return -withShortOpen(mount, *path, FILE_GENERIC_WRITE, FILE_NON_DIRECTORY_FILE, apply);
  });
}

int fallocateRequest(const char* kernelPath, int mode, off_t offset, off_t length, fuse_file_info* fi) {
  return guarded([&] {
    // Only a plain reservation has a counterpart (SetAllocationSize); punching holes, zeroing
    // ranges and keeping the size do not.
    if (mode != 0) {
      return -EOPNOTSUPP;
    }
    OpenHandle* handle = handleOf(fi);
    const auto path = pathFor(kernelPath, handle);
    if (!handle || !path) {
      return -EBADF;
    }
    if (offset < 0 || length <= 0 || offset > INT64_MAX - length) {
      return -EFBIG;
    }
    MountState& mount = currentMount();
    const DOKAN_OPERATIONS& ops = *mount.operations;
    if (ops.SetAllocationSize == nullptr || ops.GetFileInformation == nullptr) {
      return -EOPNOTSUPP;
    }
    // An allocation size may shrink a file, a POSIX allocation never does: only growing
    // requests are passed on.
    BY_HANDLE_FILE_INFORMATION current{};
    const NTSTATUS got = ops.GetFileInformation(path->c_str(), &current, &handle->info);
    if (!NT_SUCCESS(got)) {
      return -errnoFromNtStatus(got);
    }
    const std::int64_t size =
        static_cast<std::int64_t>((std::uint64_t{current.nFileSizeHigh} << 32) | current.nFileSizeLow);
    const std::int64_t end = offset + length;
    if (end <= size) {
      return 0;
    }
    return -errnoFromNtStatus(ops.SetAllocationSize(path->c_str(), end, &handle->info));
  });
}

int fsyncRequest(const char* kernelPath, int, fuse_file_info* fi) {
  return guarded([&] {
    OpenHandle* handle = handleOf(fi);
    const auto path = pathFor(kernelPath, handle);
    if (!handle || !path) {
      return -EBADF;
    }
    MountState& mount = currentMount();
    if (mount.operations->FlushFileBuffers == nullptr) {
      return 0; // nothing is buffered that could be flushed
    }
    return -errnoFromNtStatus(mount.operations->FlushFileBuffers(path->c_str(), &handle->info));
  });
}

// close(2) flushes every time; that asks for no durability, so nothing is sent.
int flushRequest(const char*, fuse_file_info*) { return 0; }

} // namespace norvex::daemon
