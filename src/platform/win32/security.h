// Security descriptors of files and folders, self-relative only. A descriptor set on an item is
// kept whole in a user extended attribute and returned from there; an item without one gets a
// descriptor built from its owner (S-1-22-1-uid), group (S-1-22-2-gid) and mode bits, with
// SE_OWNER_DEFAULTED, SE_GROUP_DEFAULTED and SE_DACL_DEFAULTED set in its control. Nothing
// is enforced from a stored descriptor: access stays governed by the POSIX permissions.
#pragma once

#include "platform/win32/types.h"

// Returns only the parts asked for (owner, group, DACL, SACL). A buffer too small gives
// ERROR_INSUFFICIENT_BUFFER with the length needed in *lpnLengthNeeded.
BOOL GetUserObjectSecurity(HANDLE hObj, PSECURITY_INFORMATION pSIRequested, PSECURITY_DESCRIPTOR pSID, DWORD nLength,
                           LPDWORD lpnLengthNeeded);
// Replaces the parts named in *pSIRequested with those of pSID, keeping the others. A malformed
// descriptor gives ERROR_INVALID_SECURITY_DESCR; a file system without user extended
// attributes gives ERROR_NOT_SUPPORTED.
BOOL SetUserObjectSecurity(HANDLE hObj, PSECURITY_INFORMATION pSIRequested, PSECURITY_DESCRIPTOR pSID);
// Length of a valid self-relative descriptor, 0 for anything else.
DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR pSecurityDescriptor);
