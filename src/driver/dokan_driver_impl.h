// DokanDriverImpl: every filesystem operation of the volume, over the file-side state it owns (its
// Volume). Each operation returns the NTSTATUS that Dokan passes on, and runs inside `call`, the
// one place where exceptions become statuses. The Dokan options' global context points to it.
//
// Ownership: owns the Volume; refers to the driver's MountSignals, which outlive it.
// Threading: the volume's single callback thread (no lock); `getUsage` may run on any thread.
#pragma once

#include "driver/internal_handle.h"
#include "driver/mount_signals.h"
#include "driver/operation_ref.h"
#include "driver/path_status.h"
#include "driver/usage.h"
#include "driver/volume.h"
#include "platform/dokan/dokan.h"
#include "platform/win32/security_descriptor.h"
#include "platform/win32/types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace norvex::daemon {

class DokanDriverImpl {
public:
  using Fill = std::function<void(WIN32_FIND_DATAW&)>;

  DokanDriverImpl(const VolumeSettings& settings, std::unique_ptr<NameStore> names, EncryptorFactory& factory,
                  MountSignals& signals);
  DokanDriverImpl(const DokanDriverImpl&) = delete;
  DokanDriverImpl& operator=(const DokanDriverImpl&) = delete;

  Volume& volume() { return volume_; }

  // Runs the operation and returns its status. An exception becomes a status and an error line,
  // by the first matching type: WindowsSysCall (the status of its error code), std::bad_alloc,
  // std::invalid_argument, BadFileDescriptor, WriteError, OperationNotSupported, then any other
  // std::exception. Anything not derived from std::exception passes through.
  NTSTATUS call(OperationRef operation);

  // Open and create (open_create.cpp).
  NTSTATUS createFileHandle(const std::u16string& volumePath, DWORD creationDisposition, DWORD attributesAndFlags,
                            SECURITY_ATTRIBUTES* securityAttributes, DWORD desiredAccess, DWORD shareAccess,
                            ULONG createOptions, DOKAN_FILE_INFO& fileInfo, UCHAR& isDirectory);

  // Contents (read_write.cpp). A null record makes the operation reopen the storage file for
  // its own duration.
  NTSTATUS readFile(InternalHandle* record, const std::u16string& volumePath, void* buffer, DWORD bufferLength,
                    DWORD& bytesRead, std::int64_t offset);
  NTSTATUS writeFile(InternalHandle* record, const std::u16string& volumePath, const void* buffer, DWORD byteCount,
                     DWORD& bytesWritten, std::int64_t offset, bool writeToEnd);
  NTSTATUS setEndOfFile(InternalHandle* record, const std::u16string& volumePath, std::int64_t size);
  // An allocation below the size cuts the file; a larger one reserves the storage and keeps the size.
  NTSTATUS setAllocationSize(InternalHandle* record, const std::u16string& volumePath, std::int64_t size);

  // Sizes, attributes and times (file_info.cpp). With `changeTime`, also the storage item's own
  // change time (left zero when the item could only be found by its name).
  NTSTATUS getFileInformation(HANDLE handle, const std::u16string& volumePath, bool isFolder,
                              BY_HANDLE_FILE_INFORMATION& information, FILETIME* changeTime = nullptr);
  NTSTATUS setFileAttributes(const std::u16string& volumePath, DWORD attributes);
  NTSTATUS setFileTime(InternalHandle* record, const FILETIME* creation, const FILETIME* lastAccess,
                       const FILETIME* lastWrite);
  // The storage size halves reduced by this volume's header size.
  void toPlainSize(DWORD& low, DWORD& high) const;
  // `attributes` of the item at `storage` as shown: REPARSE_POINT and SYSTEM only when its tag
  // proves them (crypto/item_seal.h), a link's contents read through `open` when given: readlink
  // then reads the very bytes that were checked.
  DWORD provenAttributes(const StoragePath& storage, DWORD attributes, HANDLE open = nullptr);

  // Listing (listing.cpp).
  NTSTATUS findFiles(const std::u16string& volumePath, const Fill& fill);
  NTSTATUS findFilesWithPattern(const std::u16string& volumePath, const std::u16string& pattern, const Fill& fill);

  // Delete, move and clean-up (delete_move.cpp).
  NTSTATUS cleanupFile(InternalHandle* record, const std::u16string& volumePath, bool deleteOnClose);
  NTSTATUS cleanupFolder(HANDLE handle, const std::u16string& volumePath, bool deleteOnClose);
  NTSTATUS canDeleteFolder(const std::u16string& volumePath);
  NTSTATUS moveFile(HANDLE handle, const std::u16string& volumePath, const std::u16string& newVolumePath, bool replace);
  NTSTATUS exchangeFiles(HANDLE handle, const std::u16string& volumePath, const std::u16string& otherVolumePath);
  NTSTATUS linkFile(const std::u16string& volumePath, const std::u16string& newVolumePath);

  // Volume information and usage (volume_info.cpp), security (security.cpp).
  NTSTATUS getVolumeInformation(std::u16string& volumeName, std::u16string& fileSystemName, DWORD& serialNumber,
                                DWORD& maximumComponentLength, DWORD& fileSystemFlags);
  Usage getUsage();
  // The storage file system's file (inode) figures, for statfs (volume_info.cpp).
  NTSTATUS getFileCounts(PULONGLONG totalFiles, PULONGLONG freeFiles, PULONGLONG freeFilesAvailable);
  // The bytes an extension of a file may add now (extensionRoom of usage.h, with the disk's figures).
  std::uint64_t extensionRoom();
  // Reads through `handle` (the open's own storage handle) when valid, else opens the item again.
  NTSTATUS getFileSecurity(HANDLE handle, const std::u16string& volumePath, SECURITY_INFORMATION& securityInformation,
                           PSECURITY_DESCRIPTOR descriptor, ULONG length, ULONG& lengthNeeded);
  // The descriptor of an item whose tag does not prove it is the one it shows (ItemSeal), and a
  // change of it is stored over that one.
  NTSTATUS setFileSecurity(HANDLE handle, const std::u16string& volumePath, SECURITY_INFORMATION& securityInformation,
                           PSECURITY_DESCRIPTOR descriptor);

  // The mount's notifications (dokan_driver_impl.cpp): once mounted the name store makes its index
  // when the folder had none, then the driver's owner hears of it.
  void mounted();
  void unmounted();

private:
  // Extensions are checked before a byte is written, so a refused one leaves the file as it was:
  // STATUS_DISK_FULL when growing `file` to `newSize` would not fit (extensionRoom), STATUS_FILE_TOO_LARGE
  // when its storage size would pass the largest file offset; STATUS_SUCCESS otherwise, or when
  // the file is that long already.
  NTSTATUS checkExtension(VirtualFile& file, std::uint64_t newSize);
  // The descriptor an item whose tag does not prove its stored one shows; nullopt for any other.
  std::optional<DescriptorParts> provenDescriptor(const std::u16string& volumePath);

  Volume volume_;
  MountSignals& signals_;
};

// The status of the calling thread's last Win32 error.
NTSTATUS lastErrorStatus();

} // namespace norvex::daemon
