// The kernel-side form of a POSIX open, and how the answer to it reads. Pure; any thread.
#pragma once

#include <sys/types.h>

#include "platform/dokan/nt_status.h"
#include "platform/win32/types.h"

namespace norvex::daemon {

// O_CREAT|O_EXCL FILE_CREATE, O_CREAT|O_TRUNC FILE_OVERWRITE_IF, O_CREAT FILE_OPEN_IF,
// O_TRUNC FILE_OVERWRITE, otherwise FILE_OPEN.
ULONG dispositionFromOpenFlags(int flags);

// The rights a Windows program asks for with the same access mode: FILE_GENERIC_READ and/or
// FILE_GENERIC_WRITE.
ACCESS_MASK accessFromOpenFlags(int flags);

// The errno for the answer to an open with `disposition`: STATUS_OBJECT_NAME_COLLISION is a
// successful open of an existing item for FILE_OPEN_IF, FILE_OVERWRITE_IF and FILE_SUPERSEDE.
int openErrno(NTSTATUS status, ULONG disposition);

// The attributes that creating an item with `mode` asks for: READONLY without the owner write bit.
DWORD attributesForCreate(mode_t mode);

// The attributes a chmod to `mode` leaves: READONLY follows the owner write bit, the folder bit
// (not settable) is dropped, and nothing left becomes FILE_ATTRIBUTE_NORMAL.
DWORD attributesForMode(DWORD current, mode_t mode);

} // namespace norvex::daemon
