// The three conversion tables of the layer: kernel open request -> CreateFileW forms,
// Win32 error -> NTSTATUS, NTSTATUS -> errno.
#include <cerrno>

#include <gtest/gtest.h>

#include "platform/dokan/dokan.h"
#include "platform/dokan/errno_from_status.h"
#include "platform/win32/error_codes.h"

namespace {

// The table pins each kernel create disposition to one CreateFileW disposition; FILE_SUPERSEDE and
// FILE_OVERWRITE_IF both land on CREATE_ALWAYS, so the mapping cannot be inverted, and the value
// 6, past the listed dispositions, must come out as 0.
TEST(CreateFlagsTest, DispositionsMapToTheWin32Forms) {
  const struct {
    ULONG kernel;
    DWORD user;
  } cases[] = {
      {FILE_SUPERSEDE, CREATE_ALWAYS},
      {FILE_OPEN, OPEN_EXISTING},
      {FILE_CREATE, CREATE_NEW},
      {FILE_OPEN_IF, OPEN_ALWAYS},
      {FILE_OVERWRITE, TRUNCATE_EXISTING},
      {FILE_OVERWRITE_IF, CREATE_ALWAYS},
      {6, 0},
  };
  for (const auto& c : cases) {
    // Starting from 99 rather than 0 proves the call writes the out-parameter, even when the
    // expected result for the unlisted value 6 is itself 0.
    DWORD disposition = 99;
    // Only the disposition pointer is given; the null access and flags pointers show that each
    // output is optional and filled independently of the others.
    DokanMapKernelToUserCreateFileFlags(0, 0, 0, c.kernel, nullptr, nullptr, &disposition);
    EXPECT_EQ(disposition, c.user) << "kernel disposition " << c.kernel;
  }
}

// A kernel mask holding every right of a FILE_GENERIC_* or FILE_ALL_ACCESS set is folded into the
// matching GENERIC_* bit, several complete sets fold together, rights outside any complete set
// pass through untouched, and a partial set such as FILE_READ_DATA | SYNCHRONIZE is left as
// specific rights.
TEST(CreateFlagsTest, CompleteSetsOfSpecificRightsBecomeGenericRights) {
  const struct {
    ACCESS_MASK kernel;
    ACCESS_MASK user;
  } cases[] = {
      {FILE_GENERIC_READ, GENERIC_READ},
      {FILE_GENERIC_WRITE, GENERIC_WRITE},
      {FILE_GENERIC_READ | FILE_GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE},
      {FILE_GENERIC_EXECUTE, GENERIC_EXECUTE},
      {FILE_ALL_ACCESS, GENERIC_ALL},
      // Incomplete sets stay as they are.
      {FILE_READ_DATA | SYNCHRONIZE, FILE_READ_DATA | SYNCHRONIZE},
      {DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE},
      // Extra rights beside a complete set are kept.
      {FILE_GENERIC_READ | DELETE, GENERIC_READ | DELETE},
  };
  for (const auto& c : cases) {
    ACCESS_MASK access = 0;
    // FILE_OPEN is a fixed valid disposition so that only the access mask varies; the null flags
    // and disposition pointers are skipped by the call.
    DokanMapKernelToUserCreateFileFlags(c.kernel, 0, 0, FILE_OPEN, &access, nullptr, nullptr);
    // The hex manipulator makes a failing mask readable bit by bit.
    EXPECT_EQ(access, c.user) << std::hex << "kernel access 0x" << c.kernel;
  }
}

// Attributes pass through unchanged and each listed create option adds its FILE_FLAG_ counterpart;
// for example FILE_ATTRIBUTE_HIDDEN with FILE_SYNCHRONOUS_IO_ALERT | FILE_WRITE_THROUGH gives
// FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_WRITE_THROUGH, the synchronous option adding nothing itself
// and only suppressing FILE_FLAG_OVERLAPPED.
TEST(CreateFlagsTest, CreateOptionsBecomeFlagsBesideTheAttributes) {
  const struct {
    ULONG attributes;
    ULONG options;
    DWORD flags;
  } cases[] = {
      {FILE_ATTRIBUTE_NORMAL, FILE_SYNCHRONOUS_IO_NONALERT, FILE_ATTRIBUTE_NORMAL},
      {FILE_ATTRIBUTE_HIDDEN, FILE_SYNCHRONOUS_IO_ALERT | FILE_WRITE_THROUGH,
       FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_WRITE_THROUGH},
      {0, FILE_SYNCHRONOUS_IO_NONALERT | FILE_DELETE_ON_CLOSE | FILE_OPEN_FOR_BACKUP_INTENT,
       FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_BACKUP_SEMANTICS},
      {0, FILE_SYNCHRONOUS_IO_NONALERT | FILE_SEQUENTIAL_ONLY | FILE_RANDOM_ACCESS | FILE_NO_INTERMEDIATE_BUFFERING,
       FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_RANDOM_ACCESS | FILE_FLAG_NO_BUFFERING},
      {0, FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT | FILE_OPEN_NO_RECALL,
       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_OPEN_NO_RECALL},
      // Folder/file options have no CreateFileW flag.
      {0, FILE_SYNCHRONOUS_IO_NONALERT | FILE_DIRECTORY_FILE | FILE_NON_DIRECTORY_FILE, 0},
      // Without a synchronous option the handle is asynchronous.
      {0, 0, FILE_FLAG_OVERLAPPED},
  };
  for (const auto& c : cases) {
    DWORD flags = 0;
    // Only the flags pointer is given, with FILE_OPEN as a fixed disposition, so access and
    // disposition are not computed.
    DokanMapKernelToUserCreateFileFlags(0, c.attributes, c.options, FILE_OPEN, nullptr, &flags, nullptr);
    EXPECT_EQ(flags, c.flags) << std::hex << "options 0x" << c.options;
  }
}

// Two pairs of Win32 codes, the two disk-full codes and the two already-exists codes, collapse
// into one status each, and ERROR_CANT_ACCESS_FILE shares STATUS_ACCESS_DENIED; a real but
// unlisted code such as ERROR_PIPE_BUSY and an arbitrary 32-bit value both fall back to
// STATUS_UNSUCCESSFUL, never to a success status.
TEST(NtStatusFromWin32Test, EachKnownCodeHasItsStatusAndUnknownCodesAreUnsuccessful) {
  const struct {
    DWORD error;
    NTSTATUS status;
  } cases[] = {
      {ERROR_SUCCESS, STATUS_SUCCESS},
      {ERROR_FILE_NOT_FOUND, STATUS_OBJECT_NAME_NOT_FOUND},
      {ERROR_PATH_NOT_FOUND, STATUS_OBJECT_PATH_NOT_FOUND},
      {ERROR_ACCESS_DENIED, STATUS_ACCESS_DENIED},
      {ERROR_INVALID_HANDLE, STATUS_INVALID_HANDLE},
      {ERROR_NOT_ENOUGH_MEMORY, STATUS_NO_MEMORY},
      {ERROR_SHARING_VIOLATION, STATUS_SHARING_VIOLATION},
      {ERROR_HANDLE_EOF, STATUS_END_OF_FILE},
      {ERROR_HANDLE_DISK_FULL, STATUS_DISK_FULL},
      {ERROR_DISK_FULL, STATUS_DISK_FULL},
      {ERROR_NOT_SUPPORTED, STATUS_NOT_SUPPORTED},
      {ERROR_FILE_EXISTS, STATUS_OBJECT_NAME_COLLISION},
      {ERROR_ALREADY_EXISTS, STATUS_OBJECT_NAME_COLLISION},
      {ERROR_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
      {ERROR_INSUFFICIENT_BUFFER, STATUS_BUFFER_TOO_SMALL},
      {ERROR_INVALID_NAME, STATUS_OBJECT_NAME_INVALID},
      {ERROR_DIR_NOT_EMPTY, STATUS_DIRECTORY_NOT_EMPTY},
      {ERROR_DIRECTORY, STATUS_NOT_A_DIRECTORY},
      {ERROR_FILENAME_EXCED_RANGE, STATUS_NAME_TOO_LONG},
      {ERROR_NOT_SAME_DEVICE, STATUS_NOT_SAME_DEVICE},
      {ERROR_WRITE_PROTECT, STATUS_MEDIA_WRITE_PROTECTED},
      {ERROR_IO_DEVICE, STATUS_IO_DEVICE_ERROR},
      {ERROR_MORE_DATA, STATUS_BUFFER_OVERFLOW},
      {ERROR_PRIVILEGE_NOT_HELD, STATUS_PRIVILEGE_NOT_HELD},
      {ERROR_NO_MORE_FILES, STATUS_NO_MORE_FILES},
      {ERROR_CANT_RESOLVE_FILENAME, STATUS_REPARSE_POINT_NOT_RESOLVED},
      {ERROR_CANT_ACCESS_FILE, STATUS_ACCESS_DENIED},
      {ERROR_PIPE_BUSY, STATUS_UNSUCCESSFUL},
      {0xDEADBEEF, STATUS_UNSUCCESSFUL},
  };
  for (const auto& c : cases) {
    // No manipulator is set here, so a failing Win32 code is printed in decimal.
    EXPECT_EQ(DokanNtStatusFromWin32(c.error), c.status) << "Win32 error " << c.error;
  }
}

// Success-class statuses, STATUS_SUCCESS and STATUS_OBJECT_NAME_EXISTS, both give 0; several
// statuses share one errno (two not-found statuses give ENOENT, two memory statuses give ENOMEM),
// and an error status outside the table gives EIO.
TEST(ErrnoFromNtStatusTest, EachKnownStatusHasItsErrnoAndUnknownErrorsAreEio) {
  using norvex::daemon::errnoFromNtStatus;
  const struct {
    NTSTATUS status;
    int error;
  } cases[] = {
      {STATUS_SUCCESS, 0},
      {STATUS_OBJECT_NAME_EXISTS, 0},
      {STATUS_OBJECT_NAME_NOT_FOUND, ENOENT},
      {STATUS_OBJECT_PATH_NOT_FOUND, ENOENT},
      {STATUS_OBJECT_NAME_COLLISION, EEXIST},
      {STATUS_ACCESS_DENIED, EACCES},
      {STATUS_INVALID_HANDLE, EBADF},
      {STATUS_INVALID_PARAMETER, EINVAL},
      {STATUS_OBJECT_NAME_INVALID, EINVAL},
      {STATUS_FILE_IS_A_DIRECTORY, EISDIR},
      {STATUS_NOT_A_DIRECTORY, ENOTDIR},
      {STATUS_OBJECT_PATH_INVALID, ENOTDIR},
      {STATUS_DIRECTORY_NOT_EMPTY, ENOTEMPTY},
      {STATUS_DISK_FULL, ENOSPC},
      {STATUS_SHARING_VIOLATION, EBUSY},
      {STATUS_NOT_SUPPORTED, EOPNOTSUPP},
      {STATUS_NOT_IMPLEMENTED, ENOSYS},
      {STATUS_NAME_TOO_LONG, ENAMETOOLONG},
      {STATUS_MEDIA_WRITE_PROTECTED, EROFS},
      {STATUS_NOT_SAME_DEVICE, EXDEV},
      {STATUS_PRIVILEGE_NOT_HELD, EPERM},
      {STATUS_NO_MEMORY, ENOMEM},
      {STATUS_MEMORY_NOT_ALLOCATED, ENOMEM},
      {STATUS_FILE_TOO_LARGE, EFBIG},
      {STATUS_BUFFER_OVERFLOW, EOVERFLOW},
      {STATUS_BUFFER_TOO_SMALL, ERANGE},
      {STATUS_IO_DEVICE_ERROR, EIO},
      {STATUS_GENERIC_COMMAND_FAILED, EIO},
      {STATUS_REPARSE_POINT_NOT_RESOLVED, ELOOP},
      {ntStatus(0xC0DE0001), EIO},
  };
  for (const auto& c : cases) {
    // NTSTATUS is a signed type, so the value is cast to DWORD before printing to show error
    // statuses as unsigned hex rather than with a minus sign.
    EXPECT_EQ(errnoFromNtStatus(c.status), c.error) << std::hex << "status 0x" << static_cast<DWORD>(c.status);
  }
}

} // namespace
