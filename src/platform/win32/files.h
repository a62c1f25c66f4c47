// Win32 file handles over POSIX file descriptors.
//
// A HANDLE is an object of this layer (a descriptor, the kind of item and its current path);
// CloseHandle releases it, and a handle is used by one thread at a time. Transfers are
// synchronous and move the handle's file pointer; an OVERLAPPED, when given, only supplies the
// offset of that transfer.
//
// FILE_FLAG_DELETE_ON_CLOSE and template handles are refused (ERROR_NOT_SUPPORTED) rather than
// silently ignored. FILE_APPEND_DATA alone counts as write access (writes go to the file
// pointer, not always to the end). The read-only attribute refuses write access and truncation
// to every user, root included. DELETE access is not required for a rename.
//
// Share modes are accepted and ignored: POSIX has no mandatory share locks, and emulating them
// inside one process would still not stop any other process, so two openers always coexist.
// Paths are UTF-16 with '\' or '/' as separators and cross to POSIX as UTF-8 with '/'.
// "\\.\pipe\NAME" opens the client end of a named pipe (see pipes.h).
#pragma once

#include "platform/win32/types.h"

// All five dispositions. CREATE_ALWAYS and OPEN_ALWAYS leave ERROR_ALREADY_EXISTS as the last
// error when the item existed (ERROR_SUCCESS otherwise). A folder opens only with
// FILE_FLAG_BACKUP_SEMANTICS (else ERROR_ACCESS_DENIED). A security descriptor in the security
// attributes is stored on a newly created item. Fails with INVALID_HANDLE_VALUE.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile);
// Reads at the file pointer (or the OVERLAPPED offset); 0 bytes at the end of a file. A handle
// without read access fails with ERROR_ACCESS_DENIED. On a pipe it waits for at least one byte
// and fails with ERROR_BROKEN_PIPE once the peer has closed.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
// Writes all bytes; a write to a pipe whose peer has gone fails (it never raises SIGPIPE).
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod);
// Cuts or extends the file to the file pointer; needs write access.
BOOL SetEndOfFile(HANDLE hFile);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
// A real fsync of the file's data and metadata.
BOOL FlushFileBuffers(HANDLE hFile);
BOOL CloseHandle(HANDLE hObject);
// Attributes (see attributes.h), the three times, size, link count, volume serial number and a
// file index (the inode number) of what the handle has open.
BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);
// FileIdInfo: the volume serial number and file index of GetFileInformationByHandle (the
// index in the low eight bytes of FileId, least significant first), without reading the
// attributes and times. FileBasicInfo: the attributes and the times of GetFileInformationByHandle
// and the change time (the item's own status change time). A smaller buffer gives
// ERROR_BAD_LENGTH, other classes ERROR_INVALID_PARAMETER.
BOOL GetFileInformationByHandleEx(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                  LPVOID lpFileInformation, DWORD dwBufferSize);
// FileRenameInfo renames the item the handle has open now (the handle follows it). The
// target is FileName (FileNameLength bytes), relative to RootDirectory when that is set. Without
// ReplaceIfExists an existing target gives ERROR_ALREADY_EXISTS; an existing folder is never
// replaced (ERROR_ACCESS_DENIED). FileRenameInfoEx takes Flags in place of ReplaceIfExists;
// with FILE_RENAME_FLAG_EXCHANGE the handle's item and the target's swap names (both must exist;
// a file system that cannot do it gives ERROR_NOT_SUPPORTED). FileAllocationInfo on a file opened for writing: an
// allocation below the size cuts the file, a larger one reserves disk space up to it and keeps the size. Other classes
// give ERROR_INVALID_PARAMETER.
BOOL SetFileInformationByHandle(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass, LPVOID lpFileInformation,
                                DWORD dwBufferSize);
// A folder or a read-only file gives ERROR_ACCESS_DENIED, as on Windows.
BOOL DeleteFileW(LPCWSTR lpFileName);
