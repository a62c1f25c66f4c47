/*
 * Translates the kernel's create parameters (access mask, attributes with create options, and
 * disposition) into the forms CreateFileW takes. DokanMapKernelToUserCreateFileFlags calls one
 * helper for each output pointer it is given. The table and switches hold no state.
 */
#include "platform/dokan/dokan_main.h"
#include "platform/dokan/kernel_create.h"

namespace {

// One kernel create option and the CreateFileW flag it becomes.
struct OptionFlag {
  ULONG option;
  DWORD flag;
};

// Create options that CreateFileW expresses as FILE_FLAG_* bits.
constexpr OptionFlag optionFlags[] = {
    {FILE_WRITE_THROUGH, FILE_FLAG_WRITE_THROUGH},
    {FILE_SEQUENTIAL_ONLY, FILE_FLAG_SEQUENTIAL_SCAN},
    {FILE_RANDOM_ACCESS, FILE_FLAG_RANDOM_ACCESS},
    {FILE_NO_INTERMEDIATE_BUFFERING, FILE_FLAG_NO_BUFFERING},
    {FILE_OPEN_REPARSE_POINT, FILE_FLAG_OPEN_REPARSE_POINT},
    {FILE_DELETE_ON_CLOSE, FILE_FLAG_DELETE_ON_CLOSE},
    {FILE_OPEN_FOR_BACKUP_INTENT, FILE_FLAG_BACKUP_SEMANTICS},
    {FILE_OPEN_NO_RECALL, FILE_FLAG_OPEN_NO_RECALL},
};

// Dispositions not listed map to 0, which is no CreateFileW disposition.
DWORD userDisposition(ULONG kernelDisposition) {
  switch (kernelDisposition) {
  case FILE_CREATE: return CREATE_NEW;
  case FILE_OPEN: return OPEN_EXISTING;
  case FILE_OPEN_IF: return OPEN_ALWAYS;
  case FILE_OVERWRITE: return TRUNCATE_EXISTING;
  // Supersede and overwrite-if both replace or create, so both become CREATE_ALWAYS.
  case FILE_SUPERSEDE:
  case FILE_OVERWRITE_IF: return CREATE_ALWAYS;
  default: return 0;
  }
}

// The checks look at the request as given, so bits shared by two generic sets (READ_CONTROL,
// SYNCHRONIZE) count for both before either set is folded.
ACCESS_MASK userAccess(ACCESS_MASK access) {
  ACCESS_MASK result = access;
  // A mask holding all of FILE_ALL_ACCESS becomes GENERIC_ALL at once. The narrower sets are not
  // folded then, because their bits lie inside it.
  if ((access & FILE_ALL_ACCESS) == FILE_ALL_ACCESS) {
    result = (result & ~FILE_ALL_ACCESS) | GENERIC_ALL;
    return result;
  }
  if ((access & FILE_GENERIC_READ) == FILE_GENERIC_READ) {
    result = (result & ~FILE_GENERIC_READ) | GENERIC_READ;
  }
  // Example: for FILE_GENERIC_READ | FILE_GENERIC_WRITE, each test sees the shared READ_CONTROL
  // and SYNCHRONIZE in `access`, so both sets fold and the result is GENERIC_READ | GENERIC_WRITE.
  if ((access & FILE_GENERIC_WRITE) == FILE_GENERIC_WRITE) {
    result = (result & ~FILE_GENERIC_WRITE) | GENERIC_WRITE;
  }
  if ((access & FILE_GENERIC_EXECUTE) == FILE_GENERIC_EXECUTE) {
    result = (result & ~FILE_GENERIC_EXECUTE) | GENERIC_EXECUTE;
  }
  return result;
}

DWORD userFlags(ULONG attributes, ULONG options) {
  DWORD result = attributes;
  for (const OptionFlag& entry : optionFlags) {
    // Options without an entry in the table are dropped.
    if (options & entry.option) {
      result |= entry.flag;
    }
  }
  // Without a synchronous option the kernel handle is asynchronous.
  if (!(options & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT))) {
    result |= FILE_FLAG_OVERLAPPED;
  }
  return result;
}

} // namespace

void DokanMapKernelToUserCreateFileFlags(ACCESS_MASK DesiredAccess, ULONG FileAttributes, ULONG CreateOptions,
                                         ULONG CreateDisposition, ACCESS_MASK* outDesiredAccess,
                                         DWORD* outFileAttributesAndFlags, DWORD* outCreationDisposition) {
  // Each output is filled only when its pointer is non-null; the others are left untouched.
  if (outDesiredAccess) {
    *outDesiredAccess = userAccess(DesiredAccess);
  }
  if (outFileAttributesAndFlags) {
    *outFileAttributesAndFlags = userFlags(FileAttributes, CreateOptions);
  }
  if (outCreationDisposition) {
    *outCreationDisposition = userDisposition(CreateDisposition);
  }
}
