// Mounting and unmounting, and the two conversions the filesystem's callbacks use.
#pragma once

#include "platform/dokan/dokan_operations.h"
#include "platform/dokan/dokan_options.h"
#include "platform/dokan/nt_status.h"
#include "platform/win32/types.h"

// Results of DokanMain.
inline constexpr int DOKAN_SUCCESS = 0;
inline constexpr int DOKAN_ERROR = -1;
inline constexpr int DOKAN_DRIVE_LETTER_ERROR = -2;
inline constexpr int DOKAN_DRIVER_INSTALL_ERROR = -3;
inline constexpr int DOKAN_START_ERROR = -4;
inline constexpr int DOKAN_MOUNT_ERROR = -5;
inline constexpr int DOKAN_MOUNT_POINT_ERROR = -6;
inline constexpr int DOKAN_VERSION_ERROR = -7;

// Mounts the volume at options->MountPoint and serves it until it is unmounted, by
// DokanRemoveMountPoint or from outside; calls Mounted once the kernel has completed the mount
// and Unmounted after the kernel has let it go, then returns DOKAN_SUCCESS. Errors, before
// anything is mounted: DOKAN_VERSION_ERROR (Version is not DOKAN_VERSION), DOKAN_MOUNT_POINT_ERROR
// (not an existing folder, or already served by this process), DOKAN_DRIVER_INSTALL_ERROR (no
// usable FUSE device), DOKAN_START_ERROR (the FUSE session cannot be created, e.g. a bad option
// in MountOptions), DOKAN_MOUNT_ERROR (the kernel refused the mount), DOKAN_ERROR (null
// arguments). Blocks the calling thread; both structures must outlive the call.
int DokanMain(PDOKAN_OPTIONS DokanOptions, PDOKAN_OPERATIONS DokanOperations);

// Unmounts the volume that a DokanMain of this process serves at MountPoint (the same text as
// given to DokanMain): detaches it at once, and that DokanMain returns once programs have closed
// what they still had open there; called again, it makes that DokanMain return at once. Callable
// from any thread, also from a callback; it does not wait for the serving threads. TRUE when the
// volume is off its mount point.
BOOL DokanRemoveMountPoint(LPCWSTR MountPoint);

// The CreateFileW forms of a kernel open request: generic rights for complete sets of specific
// ones, attributes with the create options as FILE_FLAG_* flags, and the Win32 disposition (0 for
// an unknown one). Any output pointer may be null.
void DokanMapKernelToUserCreateFileFlags(ACCESS_MASK DesiredAccess, ULONG FileAttributes, ULONG CreateOptions,
                                         ULONG CreateDisposition, ACCESS_MASK* outDesiredAccess,
                                         DWORD* outFileAttributesAndFlags, DWORD* outCreationDisposition);

// The NTSTATUS for a Win32 error code; STATUS_UNSUCCESSFUL for a code it does not know.
NTSTATUS DokanNtStatusFromWin32(DWORD Error);
