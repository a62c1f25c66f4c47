#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <linux/falloc.h>

#include "platform/dokan/errno_from_status.h"
#include "platform/dokan/kernel_create.h"
#include "platform/dokan/request_helpers.h"
#include "platform/dokan/requests.h"

namespace norvex::daemon {

namespace {

// A read or a write on an open file through `Transfer` (ReadFile or WriteFile). At most INT_MAX
// bytes go in one request, as the count comes back as an int; the count done (never more than
// asked) or -errno.
template <auto Transfer, class Buffer> int transferRequest(const char* operation, const char* kernelPath, Buffer buffer,
                                                           size_t size, off_t offset, fuse_file_info* fi,
                                                           bool endOfFileIsEmpty) {
  return serveRequest(operation, kernelPath, fi, Needs::handle, [&](Request& request) {
    const auto transfer = request.mount.operations->*Transfer;
    if (transfer == nullptr) {
      return -ENOSYS;
    }
    const DWORD length = size > INT_MAX ? INT_MAX : static_cast<DWORD>(size);
    DWORD done = 0;
    const NTSTATUS status = transfer(request.path.c_str(), buffer, length, &done, offset, &request.handle->info);
    if (endOfFileIsEmpty && status == STATUS_END_OF_FILE) {
      return 0;
    }
    if (!NT_SUCCESS(status)) {
      return -errnoFromNtStatus(status);
    }
    if (!endOfFileIsEmpty) {
      request.mount.changedThrough(request.path); // a write: the other names' pages and sizes
    }
    return static_cast<int>(done > length ? length : done);
  });
}

} // namespace

int readRequest(const char* kernelPath, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  // A read at or past the end finds nothing: an empty read, not an error.
  return transferRequest<&DOKAN_OPERATIONS::ReadFile>("read", kernelPath, buffer, size, offset, fi, true);
}

int writeRequest(const char* kernelPath, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  return transferRequest<&DOKAN_OPERATIONS::WriteFile>("write", kernelPath, buffer, size, offset, fi, false);
}

int truncateRequest(const char* kernelPath, off_t size, fuse_file_info* fi) {
  return serveChange("truncate", kernelPath, fi, Needs::item, [&](Request& request) {
    auto setEnd = request.mount.operations->SetEndOfFile;
    if (setEnd == nullptr) {
      return -ENOSYS;
    }
    const std::u16string& path = request.path;
    return -onItem(request.mount, path, request.handle, FILE_GENERIC_WRITE, FILE_NON_DIRECTORY_FILE,
                   [&](DOKAN_FILE_INFO& info) { return errnoFromNtStatus(setEnd(path.c_str(), size, &info)); });
  });
}

int fallocateRequest(const char* kernelPath, int mode, off_t offset, off_t length, fuse_file_info* fi) {
  return serveChange("fallocate", kernelPath, fi, Needs::handle, [&](Request& request) {
    // A plain allocation moves the end of file (SetEndOfFile), one that keeps the size reserves
    // room past it (SetAllocationSize); punching holes and zeroing ranges have no counterpart.
    if (mode != 0 && mode != FALLOC_FL_KEEP_SIZE) {
      return -EOPNOTSUPP;
    }
    if (offset < 0 || length <= 0 || offset > INT64_MAX - length) {
      return -EFBIG;
    }
    const DOKAN_OPERATIONS& ops = *request.mount.operations;
    const auto allocate = mode == 0 ? ops.SetEndOfFile : ops.SetAllocationSize;
    if (allocate == nullptr || ops.GetFileInformation == nullptr) {
      return -EOPNOTSUPP;
    }
    // Both callbacks cut a longer file, a POSIX allocation never does: only requests that reach
    // past the end are passed on (the file has no holes before it).
    const std::u16string& path = request.path;
    BY_HANDLE_FILE_INFORMATION current{};
    const NTSTATUS got = ops.GetFileInformation(path.c_str(), &current, &request.handle->info);
    if (!NT_SUCCESS(got)) {
      return -errnoFromNtStatus(got);
    }
    const std::int64_t size =
        static_cast<std::int64_t>((std::uint64_t{current.nFileSizeHigh} << 32) | current.nFileSizeLow);
    const std::int64_t end = offset + length;
    if (end <= size) {
      return 0;
    }
    return -errnoFromNtStatus(allocate(path.c_str(), end, &request.handle->info));
  });
}

int fsyncRequest(const char* kernelPath, int, fuse_file_info* fi) {
  return serveRequest("fsync", kernelPath, fi, Needs::handle, [&](Request& request) {
    const auto flush = request.mount.operations->FlushFileBuffers;
    if (flush == nullptr) {
      return 0; // nothing is buffered that could be flushed
    }
    return -errnoFromNtStatus(flush(request.path.c_str(), &request.handle->info));
  });
}

} // namespace norvex::daemon
