// The daemon's exit codes, each with its meaning: norvexd returns them and the controlling
// application reads them back, so both take them from here. Constants only.
#pragma once

namespace norvex::daemon {

// The volume was mounted and later unmounted (a run that ended as asked).
inline constexpr int exitNormal = 4;
// The run was stopped before the driver began to mount.
inline constexpr int exitNotRun = 209;
// The mount folder could not be created or its attributes set.
inline constexpr int exitMountFolder = 210;
// No usable FUSE device (the mount's DOKAN_DRIVER_INSTALL_ERROR).
inline constexpr int exitDriverMissing = 211;
// The driver was built against another interface version (DOKAN_VERSION_ERROR).
inline constexpr int exitDriverVersion = 212;
// The FUSE session could not be created, e.g. a bad mount option (DOKAN_START_ERROR).
inline constexpr int exitDriverStart = 213;
// 214 is not used.
// The kernel refused the mount, typically because the mount point is in use (DOKAN_MOUNT_ERROR).
inline constexpr int exitMountRefused = 215;
// Any other mount failure.
inline constexpr int exitMountFailed = 216;
// The run or the driver thread caught a std::exception.
inline constexpr int exitException = 217;
// The driver thread met an exception of another kind; the process then ends abnormally.
inline constexpr int exitUnknownException = 218;
// Refusals at start-up that the person can mend, each with its own code so that the controlling
// application can say which without reading the log. Nothing in the storage folder was changed.
// The storage folder's lock is held by another daemon (the drive is mounted already).
inline constexpr int exitStorageInUse = 219;
// The storage folder's `.iv_list` is there but is not a regular file (a folder, link, FIFO, socket
// or device); it is left untouched.
inline constexpr int exitNameListNotRegular = 220;
// The key opens none of the storage folder's name records: it belongs to another drive.
inline constexpr int exitKeyRefused = 221;
// The cipher library failed its known-answer check at start-up (a changed or broken library).
inline constexpr int exitCipherLibrary = 222;
// A started child could not run its program (the shell's convention); said by the child itself.
inline constexpr int exitExecFailed = 127;

} // namespace norvex::daemon
