/*
 * Checks how errno values become Win32 error codes. The case table goes through
 * win32ErrorFromErrno and is then matched against errnoMappings(): every mapping row must have a
 * case here, and no errno may appear in two rows. An errno with no row gets a fallback code.
 * setLastErrorForPath refines ENOENT by looking at the path on disk. The last error is kept per
 * thread.
 */
#include "platform/win32/errno_map.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"

#include "win32_folder.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <set>
#include <thread>

using namespace norvex::daemon;

namespace {

TEST(ErrnoMap, EveryErrnoTheLayerMeetsHasItsCode) {
  struct Case {
    int errnoValue;
    DWORD expected;
  };
  // Several errnos share a code, so the map cannot be read backwards. EPERM, EACCES and EISDIR all
  // give ERROR_ACCESS_DENIED, and ENOSPC and EDQUOT both give ERROR_DISK_FULL. A row added to
  // errnoMappings needs a case here, or the coverage loop below fails.
  const Case cases[] = {
      {EPERM, ERROR_ACCESS_DENIED},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {EINTR, ERROR_OPERATION_ABORTED},
      {EIO, ERROR_IO_DEVICE},
      {EBADF, ERROR_INVALID_HANDLE},
      {EAGAIN, ERROR_PIPE_BUSY},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {EACCES, ERROR_ACCESS_DENIED},
      {EFAULT, ERROR_NOACCESS},
      {EBUSY, ERROR_BUSY},
      {EEXIST, ERROR_FILE_EXISTS},
      {EXDEV, ERROR_NOT_SAME_DEVICE},
      {ENODEV, ERROR_DEV_NOT_EXIST},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EISDIR, ERROR_ACCESS_DENIED},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ETXTBSY, ERROR_SHARING_VIOLATION},
      {EFBIG, ERROR_FILE_TOO_LARGE},
      {ENOSPC, ERROR_DISK_FULL},
      {ESPIPE, ERROR_INVALID_PARAMETER},
      {EROFS, ERROR_WRITE_PROTECT},
      {EMLINK, ERROR_TOO_MANY_LINKS},
      {EPIPE, ERROR_NO_DATA},
      {ERANGE, ERROR_INSUFFICIENT_BUFFER},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {ENOLCK, ERROR_LOCK_VIOLATION},
      {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
      {ENODATA, ERROR_INVALID_DATA},
      {EOVERFLOW, ERROR_ARITHMETIC_OVERFLOW},
      {ENOTSOCK, ERROR_BAD_PIPE},
      {ENOTSUP, ERROR_NOT_SUPPORTED},
      {ECONNREFUSED, ERROR_FILE_NOT_FOUND},
      {ECONNRESET, ERROR_BROKEN_PIPE},
      {ENOTCONN, ERROR_PIPE_NOT_CONNECTED},
      {ETIMEDOUT, ERROR_SEM_TIMEOUT},
      {EDQUOT, ERROR_DISK_FULL},
      {ESTALE, ERROR_FILE_NOT_FOUND},
      {ECANCELED, ERROR_OPERATION_ABORTED},
      {ENXIO, ERROR_FILE_NOT_FOUND},
      {E2BIG, ERROR_INVALID_PARAMETER},
      {ESRCH, ERROR_INVALID_PARAMETER},
      {EMEDIUMTYPE, ERROR_CANT_ACCESS_FILE}, // the layer's refusal of a storage link/FIFO/socket/device
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32ErrorFromErrno(c.errnoValue), c.expected) << "errno " << c.errnoValue;
  }
  // Every row of the table is covered above, and no errno has two rows.
  std::set<int> seen;
  // This checks from the table's side. A row missing from the cases fails here, and so does a
  // duplicate row, which insert reports by returning false.
  for (const auto& row : errnoMappings()) {
    EXPECT_TRUE(seen.insert(row.errnoValue).second) << "errno " << row.errnoValue << " twice";
    bool listed = false;
    for (const auto& c : cases) {
      listed = listed || c.errnoValue == row.errnoValue;
    }
    EXPECT_TRUE(listed) << "errno " << row.errnoValue << " has no test case";
  }
  // EHWPOISON has no row in the cases, and the test expects no mapping row for it either, so it
  // shows the fallback ERROR_GEN_FAILURE.
  EXPECT_EQ(win32ErrorFromErrno(EHWPOISON), ERROR_GEN_FAILURE);
}

TEST(ErrnoMap, MissingItemOrMissingFolder) {
  norvex::daemon::fixtures::Win32Folder folder;
  // The parent folder exists and only the last name is missing, so the result is
  // ERROR_FILE_NOT_FOUND.
  setLastErrorForPath(ENOENT, folder.posix("absent"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The missing name is a folder on the way, so the same ENOENT becomes ERROR_PATH_NOT_FOUND.
  setLastErrorForPath(ENOENT, folder.posix("absent/item"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  folder.writeFile("file", "x");
  setLastErrorForPath(ENOENT, folder.posix("file/item")); // the "folder" is a file
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // Only ENOENT is refined by the path. EACCES maps to its code whatever exists on disk.
  setLastErrorForPath(EACCES, folder.posix("absent/item"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_DIR_NOT_EMPTY);
  DWORD seenByOther = 1;
  std::thread other([&] {
    seenByOther = GetLastError();
    SetLastError(ERROR_BROKEN_PIPE);
  });
  other.join();
  // A new thread starts at ERROR_SUCCESS. What it sets does not reach the main thread, which still
  // sees its own ERROR_DIR_NOT_EMPTY.
  EXPECT_EQ(seenByOther, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
}

} // namespace
