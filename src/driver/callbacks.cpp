// Dokan's callbacks: each binds its operation and runs it through `call`.
#include "driver/callbacks.h"

#include "driver/dokan_driver_impl.h"
#include "platform/logging/log.h"
#include "platform/win32/windows.h"

#include <algorithm>
#include <memory>
#include <string>

namespace norvex::daemon {
namespace {

// A null name becomes an empty string rather than a construction from a null pointer.
std::u16string text(LPCWSTR value) { return value != nullptr ? std::u16string(value) : std::u16string(); }

// Copies as much of `value` as fits with its terminator: a label longer than Dokan's buffer is
// cut rather than written past it.
void copyBounded(LPWSTR buffer, DWORD size, const std::u16string& value) {
  // With a null buffer or zero size nothing is written, not even the terminator; without the size
  // check, size - 1 would wrap to the largest DWORD.
  if (buffer == nullptr || size == 0) {
    return;
  }
  // Leaves room for the terminator: with size 6 and a 10-character label, 5 characters are copied
  // and buffer[5] gets the terminator.
  const std::size_t count = std::min<std::size_t>(value.size(), size - 1);
  std::copy_n(value.begin(), count, buffer);
  buffer[count] = u'\0';
}

// Releases what the open left in the context, once: the second of Cleanup and CloseFile finds 0.
void releaseContext(LPCWSTR fileName, PDOKAN_FILE_INFO fileInfo, bool deleteOnClose) {
  // Both Cleanup and CloseFile land here; whichever comes first clears Context, so the second
  // returns at once and the record is never freed twice.
  if (fileInfo->Context == 0) {
    return;
  }
  DokanDriverImpl& impl = implOf(fileInfo);
  const std::u16string path = text(fileName);
  // A folder's context is its raw storage handle; a file's is an InternalHandle record that the
  // context owns until this release.
  if (fileInfo->IsDirectory) {
    HANDLE handle = storageHandle(fileInfo);
    // Cleared before the clean-up runs, so whatever status it returns, the later callback still
    // finds 0.
    fileInfo->Context = 0;
    impl.call([&] { return impl.cleanupFolder(handle, path, deleteOnClose); });
  } else {
    // Owned here from now on, and freed however the clean-up ends.
    const std::unique_ptr<InternalHandle> record(getInternalHandle(fileInfo));
    fileInfo->Context = 0;
    impl.call([&] { return impl.cleanupFile(record.get(), path, deleteOnClose); });
  }
}

NTSTATUS do_ZwCreateFile(LPCWSTR fileName, PDOKAN_IO_SECURITY_CONTEXT securityContext, ACCESS_MASK desiredAccess,
                         ULONG fileAttributes, ULONG shareAccess, ULONG createDisposition, ULONG createOptions,
                         PDOKAN_FILE_INFO fileInfo) {
  DokanDriverImpl& impl = implOf(fileInfo);
  ACCESS_MASK genericDesiredAccess = 0;
  DWORD attributesAndFlags = 0;
  DWORD creationDisposition = 0;
  // Converts the kernel's access mask, attributes, options and disposition into the values a
  // user-mode CreateFile takes.
  DokanMapKernelToUserCreateFileFlags(desiredAccess, fileAttributes, createOptions, createDisposition,
                                      &genericDesiredAccess, &attributesAndFlags, &creationDisposition);
  SECURITY_ATTRIBUTES securityAttributes{};
  securityAttributes.nLength = static_cast<DWORD>(sizeof(SECURITY_ATTRIBUTES));
  // Without a security context the descriptor stays null.
  securityAttributes.lpSecurityDescriptor =
      securityContext != nullptr ? securityContext->AccessState.SecurityDescriptor : nullptr;
  // Storage handles are not inherited by child processes.
  securityAttributes.bInheritHandle = FALSE;
  const std::u16string path = text(fileName);
  // The file info goes by reference, so changes the operation makes to it reach Dokan; the raw
  // createOptions travel beside the mapped values.
  return impl.call([&] {
    return impl.createFileHandle(path, creationDisposition, attributesAndFlags, &securityAttributes,
                                 genericDesiredAccess, shareAccess, createOptions, *fileInfo, fileInfo->IsDirectory);
  });
}

void do_Cleanup(LPCWSTR fileName, PDOKAN_FILE_INFO fileInfo) {
  // Only Cleanup passes DeleteOnClose on; the deletion of files and folders is carried out inside
  // the clean-up operation.
  releaseContext(fileName, fileInfo, fileInfo->DeleteOnClose != 0);
}

// Never deletes: if Cleanup ran first the context is already 0 and nothing happens, otherwise the
// record is released without deletion.
void do_CloseFile(LPCWSTR fileName, PDOKAN_FILE_INFO fileInfo) { releaseContext(fileName, fileInfo, false); }

NTSTATUS do_ReadFile(LPCWSTR fileName, LPVOID buffer, DWORD bufferLength, LPDWORD readLength, LONGLONG offset,
                     PDOKAN_FILE_INFO fileInfo) {
  DokanDriverImpl& impl = implOf(fileInfo);
  const std::u16string path = text(fileName);
  // For a folder getInternalHandle logs and yields null, which readFile receives as is; the bytes
  // read come back through *readLength.
  return impl.call(
      [&] { return impl.readFile(getInternalHandle(fileInfo), path, buffer, bufferLength, *readLength, offset); });
}

NTSTATUS do_WriteFile(LPCWSTR fileName, LPCVOID buffer, DWORD numberOfBytesToWrite, LPDWORD numberOfBytesWritten,
                      LONGLONG offset, PDOKAN_FILE_INFO fileInfo) {
  DokanDriverImpl& impl = implOf(fileInfo);
  const std::u16string path = text(fileName);
  // The append flag becomes a bool beside the caller's offset; the count written comes back
  // through *numberOfBytesWritten.
  return impl.call([&] {
    return impl.writeFile(getInternalHandle(fileInfo), path, buffer, numberOfBytesToWrite, *numberOfBytesWritten,
                          offset, fileInfo->WriteToEndOfFile != 0);
  });
}

NTSTATUS do_FlushFileBuffers(LPCWSTR, PDOKAN_FILE_INFO fileInfo) {
  InternalHandle* record = getInternalHandle(fileInfo);
  // Checked before call: a folder or an already released context has no record to flush and
  // answers STATUS_INVALID_HANDLE without reaching the volume.
  if (record == nullptr) {
    return STATUS_INVALID_HANDLE;
  }
  DokanDriverImpl& impl = implOf(fileInfo);
  // A failing flush arrives as an exception, which call turns into its status; otherwise the flush
  // counts as done.
  return impl.call([&] {
    impl.volume().flushGuard(record->file.get());
    return STATUS_SUCCESS;
  });
}

NTSTATUS do_GetFileInformation(LPCWSTR fileName, LPBY_HANDLE_FILE_INFORMATION information, PDOKAN_FILE_INFO fileInfo) {
  DokanDriverImpl& impl = implOf(fileInfo);
  const std::u16string path = text(fileName);
  // Works for files and folders alike, since storageHandle reads either kind of context.
  return impl.call(
      [&] { return impl.getFileInformation(storageHandle(fileInfo), path, fileInfo->IsDirectory != 0, *information); });
}

NTSTATUS do_GetFileInformationEx(LPCWSTR fileName, LPBY_HANDLE_FILE_INFORMATION information, LPFILETIME changeTime,
                                 PDOKAN_FILE_INFO fileInfo) {
  DokanDriverImpl& impl = implOf(fileInfo);
  const std::u16string path = text(fileName);
  // The same as do_GetFileInformation, with the change time pointer handed on as well.
  return impl.call([&] {
    return impl.getFileInformation(storageHandle(fileInfo), path, fileInfo->IsDirectory != 0, *information, changeTime);
  });
}

DokanDriverImpl::Fill fillFor(PFillFindData fillFindData, PDOKAN_FILE_INFO fileInfo) {
  // Binds Dokan's fill callback and file info into one function, so listing code adds entries one
  // at a time without Dokan's types.
  return [fillFindData, fileInfo](WIN32_FIND_DATAW& entry) { fillFindData(&entry, fileInfo); };
}

NTSTATUS do_FindFiles(LPCWSTR fileName, PFillFindData fillFindData, PDOKAN_FILE_INFO fileInfo) {
  DokanDriverImpl& impl = implOf(fileInfo);
  const std::u16string path = text(fileName);
  const DokanDriverImpl::Fill fill = fillFor(fillFindData, fileInfo);
  return impl.call([&] { return impl.findFiles(path, fill); });
}

NTSTATUS do_FindFilesWithPattern(LPCWSTR pathName, LPCWSTR searchPattern, PFillFindData fillFindData,
                                 PDOKAN_FILE_INFO fileInfo) {
  DokanDriverImpl& impl = implOf(fileInfo);
  const std::u16string path = text(pathName);
  const std::u16string pattern = text(searchPattern);
  const DokanDriverImpl::Fill fill = fillFor(fillFindData, fileInfo);
  // The pattern is handed on for the operation to match; nothing is filtered here.
  return impl.call([&] { return impl.findFilesWithPattern(path, pattern, fill); });
}

NTSTATUS do_SetFileAttributes(LPCWSTR fileName, DWORD fileAttributes, PDOKAN_FILE_INFO fileInfo) {
  DokanDriverImpl& impl = implOf(fileInfo);
  const std::u16string path = text(fileName);
  // Attributes are set by path alone; the open item's context is not used.
  return impl.call([&] { return impl.setFileAttributes(path, fileAttributes); });
}

NTSTATUS do_SetFileTime(LPCWSTR, const FILETIME* creationTime, const FILETIME* lastAccessTime,
                        const FILETIME* lastWriteTime, PDOKAN_FILE_INFO fileInfo) {
  DokanDriverImpl& impl = implOf(fileInfo);
  if (fileInfo->IsDirectory) {
    // A folder's context is its raw storage handle, not a file record; without this, setting a
    // folder's times (touch, tar, cp -p) would always fail.
    InternalHandle folder{nullptr, storageHandle(fileInfo)};
    // With no file object, only the handle member is filled; the record lives on this frame just
    // for the call.
    return impl.call([&] { return impl.setFileTime(&folder, creationTime, lastAccessTime, lastWriteTime); });
  }
  // For a file, the record from the context, or null once the context has been released.
  return impl.call(
      [&] { return impl.setFileTime(getInternalHandle(fileInfo), creationTime, lastAccessTime, lastWriteTime); });
}

// Files are deleted at the clean-up that carries DeleteOnClose.
NTSTATUS do_DeleteFile(LPCWSTR, PDOKAN_FILE_INFO) { return STATUS_SUCCESS; }

NTSTATUS do_MoveFile(LPCWSTR fileName, LPCWSTR newFileName, BOOL replaceIfExisting, PDOKAN_FILE_INFO fileInfo) {
  DokanDriverImpl& impl = implOf(fileInfo);
  const std::u16string path = text(fileName);
  const std::u16string newPath = text(newFileName);
  // Only a value of exactly 1 counts as replace.
  return impl.call([&] { return impl.moveFile(storageHandle(fileInfo), path, newPath, replaceIfExisting == 1); });
}

NTSTATUS do_ExchangeFiles(LPCWSTR fileName, LPCWSTR otherFileName, PDOKAN_FILE_INFO fileInfo) {
  DokanDriverImpl& impl = implOf(fileInfo);
  const std::u16string path = text(fileName);
  const std::u16string otherPath = text(otherFileName);
  // The open item's storage handle goes along with both names.
  return impl.call([&] { return impl.exchangeFiles(storageHandle(fileInfo), path, otherPath); });
}

NTSTATUS do_CreateHardLink(LPCWSTR fileName, LPCWSTR newFileName, PDOKAN_FILE_INFO fileInfo) {
  DokanDriverImpl& impl = implOf(fileInfo);
  const std::u16string path = text(fileName);
  const std::u16string newPath = text(newFileName);
  // A hard link is made by path alone; the open item's handle is not used.
  return impl.call([&] { return impl.linkFile(path, newPath); });
}

NTSTATUS do_SetEndOfFile(LPCWSTR fileName, LONGLONG byteOffset, PDOKAN_FILE_INFO fileInfo) {
  DokanDriverImpl& impl = implOf(fileInfo);
  const std::u16string path = text(fileName);
  // The requested end is passed as the signed value Dokan gave.
  return impl.call([&] { return impl.setEndOfFile(getInternalHandle(fileInfo), path, byteOffset); });
}

NTSTATUS do_SetAllocationSize(LPCWSTR fileName, LONGLONG allocSize, PDOKAN_FILE_INFO fileInfo) {
  DokanDriverImpl& impl = implOf(fileInfo);
  const std::u16string path = text(fileName);
  // Kept apart from SetEndOfFile: allocation size has its own operation.
  return impl.call([&] { return impl.setAllocationSize(getInternalHandle(fileInfo), path, allocSize); });
}

// The storage folder's file system's figures: each item of the drive is one item there.
NTSTATUS do_GetFileCounts(PULONGLONG totalFiles, PULONGLONG freeFiles, PULONGLONG freeFilesAvailable,
                          PDOKAN_FILE_INFO fileInfo) {
  DokanDriverImpl& impl = implOf(fileInfo);
  return impl.call([&] { return impl.getFileCounts(totalFiles, freeFiles, freeFilesAvailable); });
}

NTSTATUS do_GetDiskFreeSpace(PULONGLONG freeBytesAvailable, PULONGLONG totalNumberOfBytes,
                             PULONGLONG totalNumberOfFreeBytes, PDOKAN_FILE_INFO fileInfo) {
  // Runs outside call, so an exception from getUsage is not turned into a status here.
  const Usage usage = implOf(fileInfo).getUsage();
  // Each out-pointer may be null and is then skipped; both free figures get the same number, so no
  // per-user figure differs from the total free space.
  if (freeBytesAvailable != nullptr) {
    *freeBytesAvailable = usage.freeBytes;
  }
  if (totalNumberOfFreeBytes != nullptr) {
    *totalNumberOfFreeBytes = usage.freeBytes;
  }
  if (totalNumberOfBytes != nullptr) {
    *totalNumberOfBytes = usage.totalBytes;
  }
  return STATUS_SUCCESS;
}

NTSTATUS do_GetVolumeInformation(LPWSTR volumeNameBuffer, DWORD volumeNameSize, LPDWORD volumeSerialNumber,
                                 LPDWORD maximumComponentLength, LPDWORD fileSystemFlags, LPWSTR fileSystemNameBuffer,
                                 DWORD fileSystemNameSize, PDOKAN_FILE_INFO fileInfo) {
  DokanDriverImpl& impl = implOf(fileInfo);
  // The outputs start empty or zero, so a failing operation still leaves defined values in Dokan's
  // buffers; the status is returned only after all are copied.
  std::u16string volumeName;
  std::u16string fileSystemName;
  DWORD serial = 0;
  DWORD componentLength = 0;
  DWORD flags = 0;
  const NTSTATUS status =
      impl.call([&] { return impl.getVolumeInformation(volumeName, fileSystemName, serial, componentLength, flags); });
  copyBounded(volumeNameBuffer, volumeNameSize, volumeName);
  if (volumeSerialNumber != nullptr) {
    *volumeSerialNumber = serial;
  }
  if (maximumComponentLength != nullptr) {
    *maximumComponentLength = componentLength;
  }
  if (fileSystemFlags != nullptr) {
    *fileSystemFlags = flags;
  }
  copyBounded(fileSystemNameBuffer, fileSystemNameSize, fileSystemName);
  return status;
}

NTSTATUS do_Mounted(PDOKAN_FILE_INFO fileInfo) {
  DokanDriverImpl& impl = implOf(fileInfo);
  // mounted returns nothing, so the result is success unless it throws and call maps the
  // exception.
  return impl.call([&] {
    impl.mounted();
    return STATUS_SUCCESS;
  });
}

NTSTATUS do_Unmounted(PDOKAN_FILE_INFO fileInfo) {
  DokanDriverImpl& impl = implOf(fileInfo);
  return impl.call([&] {
    impl.unmounted();
    return STATUS_SUCCESS;
  });
}

NTSTATUS do_GetFileSecurity(LPCWSTR fileName, PSECURITY_INFORMATION securityInformation,
                            PSECURITY_DESCRIPTOR securityDescriptor, ULONG bufferLength, PULONG lengthNeeded,
                            PDOKAN_FILE_INFO fileInfo) {
  DokanDriverImpl& impl = implOf(fileInfo);
  const std::u16string path = text(fileName);
  // The operation reports the descriptor's length through *lengthNeeded.
  return impl.call([&] {
    return impl.getFileSecurity(storageHandle(fileInfo), path, *securityInformation, securityDescriptor, bufferLength,
                                *lengthNeeded);
  });
}

NTSTATUS do_SetFileSecurity(LPCWSTR fileName, PSECURITY_INFORMATION securityInformation,
                            PSECURITY_DESCRIPTOR securityDescriptor, ULONG, PDOKAN_FILE_INFO fileInfo) {
  DokanDriverImpl& impl = implOf(fileInfo);
  const std::u16string path = text(fileName);
  // The buffer length Dokan gives is not used; the descriptor is handed on as is.
  return impl.call(
      [&] { return impl.setFileSecurity(storageHandle(fileInfo), path, *securityInformation, securityDescriptor); });
}

} // namespace

DokanDriverImpl& implOf(PDOKAN_FILE_INFO fileInfo) {
  // The context is the number the options were given (DokanDriver::mountOptions): the address of the
  // implementation, which outlives the mount.
  return *reinterpret_cast<DokanDriverImpl*>(fileInfo->DokanOptions->GlobalContext);
}

InternalHandle* getInternalHandle(PDOKAN_FILE_INFO fileInfo) {
  // A folder's context is a raw handle, not a record, so it is never read as one; the request is
  // logged and null returned instead.
  if (fileInfo->IsDirectory) {
    LOG_ERROR << "Requesting internal handle for a directory";
    return nullptr;
  }
  return reinterpret_cast<InternalHandle*>(fileInfo->Context);
}

// Gives the handle behind either kind of context; a null context or null handle becomes
// INVALID_HANDLE_VALUE, one sentinel for every caller.
HANDLE storageHandle(PDOKAN_FILE_INFO fileInfo) {
  HANDLE handle = nullptr;
  if (fileInfo->IsDirectory) {
    handle = reinterpret_cast<HANDLE>(fileInfo->Context);
  } else if (const auto* record = reinterpret_cast<InternalHandle*>(fileInfo->Context); record != nullptr) {
    handle = record->handle;
  }
  return handle == nullptr ? INVALID_HANDLE_VALUE : handle;
}

NTSTATUS do_DeleteDirectory(LPCWSTR fileName, PDOKAN_FILE_INFO fileInfo) {
  // Reached both when deletion is asked and when it is withdrawn; only a request checks, through
  // canDeleteFolder, whether the folder may go, and the removal itself waits for clean-up.
  if (fileInfo->DeleteOnClose) {
    DokanDriverImpl& impl = implOf(fileInfo);
    const std::u16string path = text(fileName);
    return impl.call([&] { return impl.canDeleteFolder(path); });
  }
  LOG_VERBOSE << "Notification that deletion is no longer requested.";
  return STATUS_SUCCESS;
}

void fillOperations(DOKAN_OPERATIONS& operations) {
  // Starts from a zeroed structure, so every callback not set here is null; LockFile, UnlockFile
  // and FindStreams are nulled explicitly to mark them unhandled.
  operations = DOKAN_OPERATIONS{};
  operations.ZwCreateFile = do_ZwCreateFile;
  operations.Cleanup = do_Cleanup;
  operations.CloseFile = do_CloseFile;
  operations.ReadFile = do_ReadFile;
  operations.WriteFile = do_WriteFile;
  operations.FlushFileBuffers = do_FlushFileBuffers;
  operations.GetFileInformation = do_GetFileInformation;
  operations.GetFileInformationEx = do_GetFileInformationEx;
  operations.FindFiles = do_FindFiles;
  operations.FindFilesWithPattern = do_FindFilesWithPattern;
  operations.SetFileAttributes = do_SetFileAttributes;
  operations.SetFileTime = do_SetFileTime;
  operations.DeleteFile = do_DeleteFile;
  operations.DeleteDirectory = do_DeleteDirectory;
  operations.MoveFile = do_MoveFile;
  operations.ExchangeFiles = do_ExchangeFiles;
  operations.CreateHardLink = do_CreateHardLink;
  operations.GetFileCounts = do_GetFileCounts;
  operations.SetEndOfFile = do_SetEndOfFile;
  operations.SetAllocationSize = do_SetAllocationSize;
  operations.LockFile = nullptr;
  operations.UnlockFile = nullptr;
  operations.GetDiskFreeSpace = do_GetDiskFreeSpace;
  operations.GetVolumeInformation = do_GetVolumeInformation;
  operations.Mounted = do_Mounted;
  operations.Unmounted = do_Unmounted;
  operations.GetFileSecurity = do_GetFileSecurity;
  operations.SetFileSecurity = do_SetFileSecurity;
  operations.FindStreams = nullptr;
}

} // namespace norvex::daemon
