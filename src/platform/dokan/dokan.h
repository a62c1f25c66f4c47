// The Dokan user-mode filesystem interface, served over libfuse3: a filesystem given as a
// DOKAN_OPERATIONS table is mounted at a folder and every program on the machine can use it.
// This header and its parts hold no FUSE type; only the layer's sources include FUSE headers.
//
// How the kernel's requests arrive (one DOKAN_FILE_INFO per kernel handle, ZwCreateFile first,
// Cleanup then CloseFile last):
//   open/create/opendir/mkdir  ZwCreateFile (O_CREAT|O_EXCL FILE_CREATE, O_CREAT FILE_OPEN_IF,
//                              O_CREAT|O_TRUNC FILE_OVERWRITE_IF, O_TRUNC FILE_OVERWRITE, else
//                              FILE_OPEN); folders with FILE_DIRECTORY_FILE and IsDirectory set,
//                              files with FILE_NON_DIRECTORY_FILE. A folder is opened, created
//                              and cleaned up at once for mkdir.
//   release/releasedir         Cleanup, CloseFile.
//   unlink/rmdir               open with DELETE access, DeleteFile/DeleteDirectory with
//                              DeleteOnClose set (a failure refuses the delete), Cleanup, CloseFile,
//                              then an open of the name to confirm it is gone. A READONLY file has
//                              the attribute cleared first through SetFileAttributes (set again
//                              when the delete fails): the folder decides, as POSIX has it.
//   rename                     open of the old name with DELETE access, MoveFile (replacing unless
//                              RENAME_NOREPLACE), Cleanup, CloseFile. When replacing, the target is
//                              looked at first: a folder onto an empty folder deletes that folder
//                              (the unlink sequence) before MoveFile; a folder with items gives
//                              ENOTEMPTY, a file onto a folder EISDIR, a folder onto a file ENOTDIR;
//                              a failed move makes the deleted empty folder again (FILE_CREATE).
//   rename to a hidden name     (libfuse hides a file deleted while open, see hidden_items.h)
//                              the unlink sequence above; the name stays only in the open handles.
//   getattr, chmod, chown, truncate and utimens without a kernel handle use a short open of
//                              their own, or an open handle of a hidden item.
//   getattr                    GetFileInformation, then GetFileSecurity (owner, group, DACL).
//   chmod/chown                SetFileSecurity with a whole new owner, group and DACL; chmod
//                              also SetFileAttributes when the owner write bit changes READONLY.
//   create/mkdir/mknod/symlink the new item's descriptor (the caller's uid and gid, the mode
//                              less the umask; in a set-group-id folder its group, found with a
//                              short open of the folder) in SecurityContext's
//                              AccessState.SecurityDescriptor.
//   symlink                    ZwCreateFile FILE_CREATE of a plain file, WriteFile of the target,
//                              then SetFileAttributes FILE_ATTRIBUTE_REPARSE_POINT; readlink
//                              ReadFile of a REPARSE_POINT file.
//   mknod of a FIFO, socket or device: an empty file, FILE_ATTRIBUTE_SYSTEM, type and device in
//                              its descriptor (docs/posix-metadata.md); EPERM when the
//                              filesystem has no GetFileSecurity to show the type again.
//   read/write                 ReadFile/WriteFile (O_APPEND sets WriteToEndOfFile).
//   truncate                   SetEndOfFile. fallocate without flags: SetEndOfFile; with
//                              FALLOC_FL_KEEP_SIZE: SetAllocationSize (room reserved, the size
//                              kept); either only when it reaches past the end (an allocation
//                              never shrinks data here); other modes EOPNOTSUPP.
//   fsync                      FlushFileBuffers; close(2) sends nothing.
//   utimens                    SetFileTime (omitted times are null).
//   readdir                    FindFiles (or FindFilesWithPattern with "*").
//   statfs                     GetDiskFreeSpace and GetVolumeInformation.
// A STATUS_OBJECT_NAME_COLLISION answer is a successful open for FILE_OPEN_IF, FILE_OVERWRITE_IF
// and FILE_SUPERSEDE, and EEXIST otherwise. Every kernel name reaches the callbacks: '\\' as
// U+F05C and bytes that are not UTF-8 as U+DC80..U+DCFF (kernel_name.h, docs/names.md); a new name
// (create, mkdir, mknod, symlink, rename target) longer than 255 bytes is refused with ENAMETOOLONG
// before any callback runs. Hard links and extended attributes do not exist on this volume: EPERM
// for creating a link, EOPNOTSUPP for attributes.
//
// What a Linux user sees differently from Windows:
// - Share modes do not exist: every open shares read, write and delete, and an open file can be
//   deleted or renamed at once (the delete is passed through, no hidden file is stored; fstat
//   and the like on the open handle keep working and show no links).
// - Owner, group and mode come from the item's security descriptor in the form of
//   posix_descriptor.h. An item whose descriptor does not say (none stored, defaulted parts)
//   belongs to the user who mounted the volume, folders 0755, files 0644, and
//   FILE_ATTRIBUTE_READONLY takes every write bit away. Either way READONLY is the owner's write
//   bit: set, it takes that away; absent, it gives it back.
//   A filesystem without the security callbacks shows only that, and chmod changes only READONLY.
//   Hidden and archive attributes are not shown.
// - Only the mounting user can use the volume. Extra FUSE mount options come from the
//   comma-separated DOKAN_OPTIONS::MountOptions (e.g. "allow_other"); the kernel always checks the
//   shown modes (default_permissions), so a non-owner's chmod and chown are refused there.
// - The volume shows as "norvex" (type fuse.norvex) in mount and df; the volume label and the
//   file system name of GetVolumeInformation are not shown, its maximum name length is.
// - DokanRemoveMountPoint detaches the volume at once (nothing new reaches it), as a lazy
//   unmount does; files that programs keep open stay served until the last one is closed, and
//   only then does DokanMain return. A second DokanRemoveMountPoint stops serving at once; those
//   programs then get ENOTCONN. A volume whose connection is aborted comes off its mount point.
//
// Threading: DokanMain blocks its caller; the callbacks run on ThreadCount serving threads (with
// 1, on the thread that called DokanMain). DokanRemoveMountPoint may be called from any thread.
#pragma once

#include "platform/dokan/dokan_file_info.h"
#include "platform/dokan/dokan_main.h"
#include "platform/dokan/dokan_operations.h"
#include "platform/dokan/dokan_options.h"
#include "platform/dokan/kernel_create.h"
#include "platform/dokan/nt_status.h"
