// The callback table a filesystem gives to DokanMain. A null member makes the matching requests
// fail with ENOSYS (or, for Mounted/Unmounted/LockFile/UnlockFile/FindStreams, does nothing).
// Callbacks run on the layer's serving threads, ThreadCount of them, concurrently when more
// than one; FileName arguments are volume paths in UTF-16 beginning with '\'.
#pragma once

#include "platform/dokan/dokan_file_info.h"
#include "platform/dokan/nt_status.h"
#include "platform/win32/types.h"

// Adds one directory entry to a listing. Returns 0, or 1 when the listing cannot take more.
using PFillFindData = int (*)(PWIN32_FIND_DATAW findData, PDOKAN_FILE_INFO dokanFileInfo);

struct WIN32_FIND_STREAM_DATA {
  LARGE_INTEGER StreamSize;
  WCHAR cStreamName[MAX_PATH + 36];
};
using PWIN32_FIND_STREAM_DATA = WIN32_FIND_STREAM_DATA*;
using PFillFindStreamData = int (*)(PWIN32_FIND_STREAM_DATA findStreamData, PDOKAN_FILE_INFO dokanFileInfo);

struct DOKAN_OPERATIONS {
  NTSTATUS(*ZwCreateFile)
  (LPCWSTR FileName, PDOKAN_IO_SECURITY_CONTEXT SecurityContext, ACCESS_MASK DesiredAccess, ULONG FileAttributes,
   ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PDOKAN_FILE_INFO DokanFileInfo);
  void (*Cleanup)(LPCWSTR FileName, PDOKAN_FILE_INFO DokanFileInfo);
  void (*CloseFile)(LPCWSTR FileName, PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS(*ReadFile)
  (LPCWSTR FileName, LPVOID Buffer, DWORD BufferLength, LPDWORD ReadLength, LONGLONG Offset,
   PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS(*WriteFile)
  (LPCWSTR FileName, LPCVOID Buffer, DWORD NumberOfBytesToWrite, LPDWORD NumberOfBytesWritten, LONGLONG Offset,
   PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS (*FlushFileBuffers)(LPCWSTR FileName, PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS (*GetFileInformation)(LPCWSTR FileName, LPBY_HANDLE_FILE_INFORMATION Buffer, PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS (*FindFiles)(LPCWSTR FileName, PFillFindData FillFindData, PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS(*FindFilesWithPattern)
  (LPCWSTR PathName, LPCWSTR SearchPattern, PFillFindData FillFindData, PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS (*SetFileAttributes)(LPCWSTR FileName, DWORD FileAttributes, PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS(*SetFileTime)
  (LPCWSTR FileName, const FILETIME* CreationTime, const FILETIME* LastAccessTime, const FILETIME* LastWriteTime,
   PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS (*DeleteFile)(LPCWSTR FileName, PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS (*DeleteDirectory)(LPCWSTR FileName, PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS (*MoveFile)(LPCWSTR FileName, LPCWSTR NewFileName, BOOL ReplaceIfExisting, PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS (*SetEndOfFile)(LPCWSTR FileName, LONGLONG ByteOffset, PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS (*SetAllocationSize)(LPCWSTR FileName, LONGLONG AllocSize, PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS (*LockFile)(LPCWSTR FileName, LONGLONG ByteOffset, LONGLONG Length, PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS (*UnlockFile)(LPCWSTR FileName, LONGLONG ByteOffset, LONGLONG Length, PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS(*GetDiskFreeSpace)
  (PULONGLONG FreeBytesAvailable, PULONGLONG TotalNumberOfBytes, PULONGLONG TotalNumberOfFreeBytes,
   PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS(*GetVolumeInformation)
  (LPWSTR VolumeNameBuffer, DWORD VolumeNameSize, LPDWORD VolumeSerialNumber, LPDWORD MaximumComponentLength,
   LPDWORD FileSystemFlags, LPWSTR FileSystemNameBuffer, DWORD FileSystemNameSize, PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS (*Mounted)(PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS (*Unmounted)(PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS(*GetFileSecurity)
  (LPCWSTR FileName, PSECURITY_INFORMATION SecurityInformation, PSECURITY_DESCRIPTOR SecurityDescriptor,
   ULONG BufferLength, PULONG LengthNeeded, PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS(*SetFileSecurity)
  (LPCWSTR FileName, PSECURITY_INFORMATION SecurityInformation, PSECURITY_DESCRIPTOR SecurityDescriptor,
   ULONG BufferLength, PDOKAN_FILE_INFO DokanFileInfo);
  NTSTATUS (*FindStreams)(LPCWSTR FileName, PFillFindStreamData FillFindStreamData, PDOKAN_FILE_INFO DokanFileInfo);
  // This interface's own: the item open in DokanFileInfo (at FileName) and the item at
  // OtherFileName swap their names in one step. Null when the file system cannot.
  NTSTATUS (*ExchangeFiles)(LPCWSTR FileName, LPCWSTR OtherFileName, PDOKAN_FILE_INFO DokanFileInfo);
  // This interface's own: the file open in DokanFileInfo (at FileName) gets the second name
  // NewFileName, which must not exist. Null when the file system has no hard links.
  NTSTATUS (*CreateHardLink)(LPCWSTR FileName, LPCWSTR NewFileName, PDOKAN_FILE_INFO DokanFileInfo);
  // This interface's own: how many files the volume holds at most, and how many more it takes
  // (to anyone, and to the caller). Null when the volume has no such figures.
  NTSTATUS(*GetFileCounts)
  (PULONGLONG TotalFiles, PULONGLONG FreeFiles, PULONGLONG FreeFilesAvailable, PDOKAN_FILE_INFO DokanFileInfo);
  // This interface's own: GetFileInformation with the item's change time (data or metadata,
  // as FILE_BASIC_INFO's ChangeTime), which BY_HANDLE_FILE_INFORMATION lacks. The layer calls it in
  // place of GetFileInformation where it shows an item; ChangeTime comes zeroed, and a zero one
  // left there (or a null member) shows the last write time as the change time.
  NTSTATUS(*GetFileInformationEx)
  (LPCWSTR FileName, LPBY_HANDLE_FILE_INFORMATION Buffer, LPFILETIME ChangeTime, PDOKAN_FILE_INFO DokanFileInfo);
};
using PDOKAN_OPERATIONS = DOKAN_OPERATIONS*;
