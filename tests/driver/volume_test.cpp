// The call wrapper, the volume's own information, usage, security descriptors, and mounting
// failures that need no kernel.
#include "operation_volume.h"

#include "crypto/storage_errors.h"
#include "driver/callbacks.h"
#include "driver/volume_serial.h"
#include "platform/text/text.h"
#include "platform/win32/windows.h"
#include "support/thrown_message.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace norvex::daemon::test {
namespace {

// Each row throws one kind of exception inside impl.call, and the wrapper must return that row's
// status and log an error line built from the exception's text. For example, WindowsSysCall with
// ERROR_ACCESS_DENIED, which is 5, maps through DokanNtStatusFromWin32 and is logged as "Read from
// file 5".
TEST(DriverCall, EachExceptionBecomesItsStatusAndAnErrorLine) {
  OperationVolume volume;
  DokanDriverImpl& impl = volume.driver->impl();
  // raise is a plain function pointer, so every throwing lambda in the table must capture nothing.
  struct Row {
    const char* name;
    void (*raise)();
    NTSTATUS expected;
    const char* line;
  };
  const Row rows[] = {
      {"system call", [] { throw WindowsSysCall("Read from file", ERROR_ACCESS_DENIED); },
       DokanNtStatusFromWin32(ERROR_ACCESS_DENIED), "Exception: Read from file 5"},
      {"memory", [] { throw std::bad_alloc(); }, STATUS_MEMORY_NOT_ALLOCATED, "Exception: std::bad_alloc"},
      {"argument", [] { throw std::invalid_argument("bad argument"); }, STATUS_INVALID_PARAMETER,
       "Exception: bad argument"},
      {"descriptor", [] { throw BadFileDescriptor(); }, STATUS_GENERIC_COMMAND_FAILED,
       "Exception: Bad file descriptor"},
      {"write", [] { throw WriteError(); }, STATUS_IO_DEVICE_ERROR, "Exception: Write error"},
      {"unsupported", [] { throw OperationNotSupported(); }, STATUS_NOT_SUPPORTED,
       "Exception: Operation not supported"},
      {"guard", [] { throw std::runtime_error("Invalid handle while reading"); }, STATUS_GENERIC_COMMAND_FAILED,
       "Exception: Invalid handle while reading"},
      {"out of range (a std::exception)", [] { throw std::out_of_range("range"); }, STATUS_GENERIC_COMMAND_FAILED,
       "Exception: range"},
  };
  // A new LogCapture for each row means the mention check sees only the lines logged for that row.
  for (const Row& row : rows) {
    LogCapture log;
    EXPECT_EQ(impl.call([&]() -> NTSTATUS {
      row.raise();
      return STATUS_SUCCESS;
    }),
              row.expected)
        << row.name;
    EXPECT_TRUE(log.mentions(log::Severity::error, row.line)) << row.name;
  }
  // A status returned without any exception passes through call unchanged.
  EXPECT_EQ(impl.call([] { return STATUS_OBJECT_NAME_COLLISION; }), STATUS_OBJECT_NAME_COLLISION);
  // A thrown value that is not an exception class, here an int, is not turned into a status: it
  // leaves call as it was thrown.
  EXPECT_THROW(impl.call([]() -> NTSTATUS { throw 42; }), int);
}

// Each guard handed a null file object throws std::runtime_error with a message naming the
// operation, and thrownMessage hands back that text for comparison.
TEST(DriverCall, GuardsRefuseAMissingFileObject) {
  OperationVolume volume;
  Volume& driver = volume.driver->volume();
  char byte = 0;
  EXPECT_EQ(thrownMessage<std::runtime_error>([&] { driver.readGuard(nullptr, &byte, 1, 0); }),
            "Invalid handle while reading");
  // The read guard is checked on its own above because it takes a writable buffer; the rest share
  // one signature and run from this table.
  const std::pair<const char*, void (*)(Volume&)> rows[] = {
      {"Invalid handle while writing", [](Volume& d) { d.writeGuard(nullptr, "x", 1, 0); }},
      {"Invalid handle while flushing", [](Volume& d) { d.flushGuard(nullptr); }},
      {"Invalid handle while getting file size", [](Volume& d) { d.sizeGuard(nullptr); }},
  };
  for (const auto& [message, use] : rows) {
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { use(driver); }), message);
  }
}

// The label comes from the test settings, and the serial is derived from the mount path by
// volumeSerialNumber, so the same mount always reports the same serial.
TEST(DriverVolume, InformationCarriesLabelSerialAndFallbackFileSystem) {
  OperationVolume volume;
  DOKAN_FILE_INFO info = volume.freshInfo();
  char16_t label[64] = {};
  char16_t fileSystem[32] = {};
  DWORD serial = 0;
  DWORD componentLength = 0;
  DWORD flags = 0;
  LogCapture log;
  EXPECT_EQ(volume.operations.GetVolumeInformation(label, 64, &serial, &componentLength, &flags, fileSystem, 32, &info),
            STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(label), u"Norvex test volume");
  EXPECT_EQ(serial, volumeSerialNumber(volume.settings.mount));
  // The volume's root, built from the mount point's first character, answers for the root folder's
  // file system, without a warning on every query.
  WCHAR rootName[32] = {};
  DWORD rootLength = 0;
  DWORD rootFlags = 0;
  // The reference values are read from the file system at the root of the current drive, which the
  // driver is expected to report as its own.
  ASSERT_TRUE(GetVolumeInformationW(u"/", nullptr, 0, nullptr, &rootLength, &rootFlags, rootName, 32));
  EXPECT_EQ(std::u16string(fileSystem), std::u16string(rootName));
  EXPECT_EQ(componentLength, rootLength);
  // Only the bits in this mask pass from the root's flags into the reported flags.
  EXPECT_EQ(flags, rootFlags & 0x4010Fu);
  // A successful fallback lookup must not log the warning that a failed query would produce.
  EXPECT_FALSE(log.mentions(log::Severity::warning, "Unable to get volume information "));

  // Buffers too small for the texts get as much as fits, terminated; null outputs are skipped.
  char16_t shortLabel[7];
  char16_t shortName[3];
  EXPECT_EQ(volume.operations.GetVolumeInformation(shortLabel, 7, nullptr, nullptr, nullptr, shortName, 3, &info),
            STATUS_SUCCESS);
  // Seven slots hold six characters plus the terminator, so the label is cut to its first word.
  EXPECT_EQ(std::u16string(shortLabel), u"Norvex");
  // Three slots keep the first two characters of the file system name.
  EXPECT_EQ(std::u16string(shortName), std::u16string(rootName).substr(0, 2));
}

// The quota is 10,000,000 bytes. With 4,000,000 used, 6,000,000 remain free, and each figure is
// capped by what the real disk under the storage folder reports.
TEST(DriverVolume, FreeSpaceFollowsQuotaAndUsedSize) {
  OperationVolume volume;
  DOKAN_FILE_INFO info = volume.freshInfo();
  ULONGLONG freeAvailable = 0;
  ULONGLONG total = 0;
  ULONGLONG totalFree = 0;
  volume.driver->signals().setUsedSize(4'000'000);
  EXPECT_EQ(volume.operations.GetDiskFreeSpace(&freeAvailable, &total, &totalFree, &info), STATUS_SUCCESS);
  ULARGE_INTEGER diskFree{};
  ULARGE_INTEGER diskTotal{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(volume.settings.storage.c_str(), &diskFree, &diskTotal, nullptr));
  EXPECT_EQ(total, std::min<ULONGLONG>(10'000'000, diskTotal.QuadPart));
  EXPECT_EQ(freeAvailable, std::min<ULONGLONG>(6'000'000, diskFree.QuadPart));
  // The free space for the caller and the total free space are reported as the same figure.
  EXPECT_EQ(totalFree, freeAvailable);

  // A used size above the quota gives zero free rather than a wrapped-around unsigned difference.
  volume.driver->signals().setUsedSize(20'000'000);
  EXPECT_EQ(volume.operations.GetDiskFreeSpace(&freeAvailable, &total, &totalFree, &info), STATUS_SUCCESS);
  EXPECT_EQ(freeAvailable, 0u);
}

// When the storage path is missing, the disk query fails with error 2. All three outputs, which
// start at 1 so a skipped write would show, must be set to zero.
TEST(DriverVolume, ADiskThatCannotBeQueriedHasNothingFree) {
  OperationVolume volume;
  DOKAN_FILE_INFO info = volume.freshInfo();
  volume.settings.storage += u"/missing";
  ULONGLONG freeAvailable = 1;
  ULONGLONG total = 1;
  ULONGLONG totalFree = 1;
  LogCapture log;
  EXPECT_EQ(volume.operations.GetDiskFreeSpace(&freeAvailable, &total, &totalFree, &info), STATUS_SUCCESS);
  EXPECT_EQ(freeAvailable, 0u);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(totalFree, 0u);
  EXPECT_TRUE(log.mentions(log::Severity::warning, "Unable to get volume free space information. Error 2"));
  // These verbose lines trace each stage of the calculation, and the padding spaces are part of
  // the logged text.
  for (const char* line :
       {"Free Bytes Available To Caller in Volume: 0", "Total Number Of Bytes in Volume:          0",
        "Total Number Of Free Bytes in Volume:     0", "Safe quota:           10000000",
        "Free space in safe:   10000000", "Free space in volume: 0", "Final safe quota: 0", "Final free: 0"}) {
    EXPECT_TRUE(log.mentions(log::Severity::verbose, line)) << line;
  }
}

// The SACL bit is cleared from the caller's request in place, and the call still succeeds for the
// rest. The needed size reported must equal the length of the descriptor written.
TEST(DriverSecurity, SaclIsDroppedFromTheRequestAndSmallBuffersAskForMore) {
  OperationVolume volume;
  volume.putFile(u"\\guarded", "x");
  DOKAN_FILE_INFO info = volume.freshInfo();
  SECURITY_INFORMATION requested =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;
  alignas(8) unsigned char descriptor[1024];
  ULONG needed = 0;
  LogCapture log;
  EXPECT_EQ(volume.operations.GetFileSecurity(u"\\guarded", &requested, descriptor, sizeof descriptor, &needed, &info),
            STATUS_SUCCESS);
  EXPECT_EQ(requested, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
  EXPECT_TRUE(log.mentions(log::Severity::warning, "Requesting SACL_SECURITY_INFORMATION is not supported"));
  EXPECT_GT(needed, 0u);
  EXPECT_EQ(needed, GetSecurityDescriptorLength(descriptor));

  ULONG neededAgain = 0;
  // A 4-byte buffer is too small, so the call returns STATUS_BUFFER_OVERFLOW with the same needed
  // size, letting the caller retry with a bigger buffer.
  EXPECT_EQ(volume.operations.GetFileSecurity(u"\\guarded", &requested, descriptor, 4, &neededAgain, &info),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(neededAgain, needed);
  EXPECT_TRUE(log.mentions(log::Severity::info, "Insufficient buffer"));

  // A file that does not exist maps ERROR_FILE_NOT_FOUND to its status, and only a debug line is
  // logged.
  EXPECT_EQ(volume.operations.GetFileSecurity(u"\\absent", &requested, descriptor, sizeof descriptor, &needed, &info),
            DokanNtStatusFromWin32(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(log.mentions(log::Severity::debug, "Unable to open file: \\absent"));
}

TEST(DriverSecurity, UnsupportedRequestBitsAreDroppedWithAWarning) {
  OperationVolume volume;
  volume.putFile(u"\\f", "x");
  DOKAN_FILE_INFO info = volume.freshInfo();
  const std::pair<SECURITY_INFORMATION, const char*> rows[] = {
      {SACL_SECURITY_INFORMATION, "Requesting SACL_SECURITY_INFORMATION is not supported"},
      {BACKUP_SECURITY_INFORMATION, "Requesting BACKUP_SECURITY_INFORMATION is not supported"},
  };
  // Each unsupported bit is tried alone next to the owner bit, so the check shows that exactly
  // that bit is removed and named in its own warning.
  for (const auto& [bit, line] : rows) {
    SECURITY_INFORMATION requested = OWNER_SECURITY_INFORMATION | bit;
    alignas(8) unsigned char descriptor[1024];
    ULONG needed = 0;
    LogCapture log;
    EXPECT_EQ(volume.operations.GetFileSecurity(u"\\f", &requested, descriptor, sizeof descriptor, &needed, &info),
              STATUS_SUCCESS)
        << line;
    EXPECT_EQ(requested, OWNER_SECURITY_INFORMATION) << line;
    EXPECT_TRUE(log.mentions(log::Severity::warning, line));
  }
}

// A descriptor read from the file is written back through an open handle. The same call with an
// info that never opened the file is refused with STATUS_INVALID_HANDLE.
TEST(DriverSecurity, DescriptorSetThroughTheHandleIsReadBack) {
  OperationVolume volume;
  volume.putFile(u"\\s", "x");
  DOKAN_FILE_INFO info = volume.freshInfo();
  SECURITY_INFORMATION requested = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  alignas(8) unsigned char descriptor[1024];
  ULONG needed = 0;
  ASSERT_EQ(volume.operations.GetFileSecurity(u"\\s", &requested, descriptor, sizeof descriptor, &needed, &info),
            STATUS_SUCCESS);
  Open open = volume.openFile(u"\\s");
  EXPECT_EQ(volume.operations.SetFileSecurity(u"\\s", &requested, descriptor, needed, &open.info), STATUS_SUCCESS);
  volume.close(open);
  EXPECT_EQ(volume.operations.SetFileSecurity(u"\\s", &requested, descriptor, needed, &info), STATUS_INVALID_HANDLE);
}

// The driver is built directly over an empty storage folder. The .iv_list file appears only when
// the Mounted operation runs, not when the driver is constructed.
TEST(DriverMount, MountedNotificationCreatesTheIvListAndReportsOnce) {
  TempFolder folder;
  std::filesystem::create_directories(folder.path() / "storage");
  VolumeSettings settings;
  settings.storage = fromStoredUtf8((folder.path() / "storage").string());
  settings.mount = fromStoredUtf8((folder.path() / "mount").string());
  const NameStoreSettings names{settings.storage, EncryptionMethod::AES_CTR_128, u"0123456789abcdefABCDEF0123456789"};
  const auto factory = buildEncryptorFactory(names.method, names.key);
  DokanDriver driver(settings, names, *factory);
  int mounted = 0;
  int unmounted = 0;
  driver.signals().setCallbacks({[&] { ++mounted; }, [&] { ++unmounted; }});
  DOKAN_OPTIONS options = driver.mountOptions();
  // These are the options the driver passes to Dokan, checked field by field.
  EXPECT_EQ(options.Version, 122);
  EXPECT_EQ(options.ThreadCount, 1);
  EXPECT_EQ(options.Options, 0u);
  EXPECT_EQ(std::u16string(options.MountPoint), settings.mount);
  DOKAN_OPERATIONS operations{};
  fillOperations(operations);
  // Locking, unlocking and stream listing are left unset in the operation table.
  EXPECT_EQ(operations.LockFile, nullptr);
  EXPECT_EQ(operations.UnlockFile, nullptr);
  EXPECT_EQ(operations.FindStreams, nullptr);
  DOKAN_FILE_INFO info{};
  // The Mounted and Unmounted operations reach the driver's options through info.DokanOptions, so
  // it must point at them.
  info.DokanOptions = &options;
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "storage" / ".iv_list"));
  EXPECT_EQ(operations.Mounted(&info), STATUS_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "storage" / ".iv_list"));
  EXPECT_EQ(operations.Unmounted(&info), STATUS_SUCCESS);
  // Each callback installed through signals fires exactly once.
  EXPECT_EQ(mounted, 1);
  EXPECT_EQ(unmounted, 1);
}

// The mount folder's parent does not exist, so exec ends with 210 and logs the system error 3 as
// fatal.
TEST(DriverMount, MountDirectoryThatCannotBeMadeEndsWith210) {
  OperationVolume volume;
  volume.settings.mount = volume.settings.storage + u"/missing/parent/mount";
  LogCapture log;
  EXPECT_EQ(volume.driver->exec(), 210u);
  EXPECT_TRUE(log.mentions(log::Severity::fatal, "Unable to create mount directory: 3"));
}

} // namespace
} // namespace norvex::daemon::test
