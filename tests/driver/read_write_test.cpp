// Contents through the volume: reads, writes, appends, the end of file, sizes and times.
#include "operation_volume.h"

#include "platform/win32/windows.h"

#include <gtest/gtest.h>

#include <fstream>

namespace norvex::daemon::test {
namespace {

// A fresh volume per test, with the file opened through create so the writes and reads share one
// record.
TEST(DriverReadWrite, WritesAtOffsetsReadBackAndEndReadsGiveNothing) {
  OperationVolume volume;
  Open open = volume.createFile(u"\\f");
  ASSERT_EQ(open.status, STATUS_SUCCESS);
  EXPECT_EQ(volume.write(open, "hello world", 0), STATUS_SUCCESS);
  // Overwrites 5 bytes at offset 6, turning "hello world" into "hello WORLD". The size stays at
  // 11.
  EXPECT_EQ(volume.write(open, "WORLD", 6), STATUS_SUCCESS);
  EXPECT_EQ(volume.read(open, 100, 0), "hello WORLD");
  // Reads 4 bytes from offset 3: indexes 3 to 6, which are "lo W".
  EXPECT_EQ(volume.read(open, 4, 3), "lo W");
  // 11 is exactly the end, and 12 and 1000 lie past it. Each read returns nothing, with success
  // rather than an end-of-file status.
  for (const LONGLONG offset : {11, 12, 1000}) {
    NTSTATUS status = 0;
    EXPECT_EQ(volume.read(open, 10, offset, &status), "") << offset;
    EXPECT_EQ(status, STATUS_SUCCESS);
  }
  volume.close(open);
  // Stored encrypted: the plain text is nowhere in the storage file, which is 8 bytes longer.
  const auto item = volume.storageItem(u"\\f");
  std::ifstream in(item, std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 8 header bytes plus 11 plain bytes. The stored content is exactly as long as the plain text,
  // so no padding is added.
  EXPECT_EQ(stored.size(), 8u + 11u);
  EXPECT_EQ(stored.find("hello"), std::string::npos);
}

TEST(DriverReadWrite, WriteToEndAppendsWhateverTheOffset) {
  OperationVolume volume;
  volume.putFile(u"\\log", "one");
  Open open = volume.openFile(u"\\log");
  // The flag is set on the record after opening, so the offset of 0 given below is ignored and
  // "two" lands after "one".
  open.info.WriteToEndOfFile = 1;
  DWORD written = 0;
  EXPECT_EQ(volume.write(open, "two", 0, &written), STATUS_SUCCESS);
  EXPECT_EQ(written, 3u);
  volume.close(open);
  EXPECT_EQ(volume.contents(u"\\log"), "onetwo");
}

TEST(DriverReadWrite, NeverWrittenBytesReadAsZeros) {
  struct Row {
    const char* name;
    // Extends a file holding "abc" to 70,000 bytes or more.
    void (*extend)(OperationVolume&, Open&);
    std::uint64_t size;
  };
  // Both rows take "abc" to 70,000 bytes. The write puts 'Z' at index 69,999, the last byte, while
  // the end-of-file move leaves every added byte zero.
  const Row rows[] = {
      {"write past the end",
       [](OperationVolume& volume, Open& open) { EXPECT_EQ(volume.write(open, "Z", 69'999), STATUS_SUCCESS); }, 70'000},
      {"end of file moved up",
       [](OperationVolume& volume, Open& open) {
         EXPECT_EQ(volume.operations.SetEndOfFile(open.path.c_str(), 70'000, &open.info), STATUS_SUCCESS);
       },
       70'000},
  };
  for (const Row& row : rows) {
    // Labels failures with the row name. Each row also gets its own volume, so the rows share no
    // state.
    SCOPED_TRACE(row.name);
    OperationVolume volume;
    volume.putFile(u"\\sparse", "abc");
    Open open = volume.openFile(u"\\sparse");
    row.extend(volume, open);
    volume.close(open);
    EXPECT_EQ(volume.sizeOf(u"\\sparse"), row.size);
    const std::string data = volume.contents(u"\\sparse");
    ASSERT_EQ(data.size(), row.size);
    EXPECT_EQ(data.substr(0, 3), "abc");
    // For the write row, the first non-zero byte after index 3 is the 'Z' at 69,999. For the other
    // row, no non-zero byte follows "abc".
    EXPECT_EQ(data.find_first_not_of('\0', 3), data.back() == 'Z' ? row.size - 1 : std::string::npos);
  }
}

TEST(DriverReadWrite, AnEmptyWriteChangesNothingWhereverItLands) {
  OperationVolume volume;
  volume.putFile(u"\\e", "abc");
  Open open = volume.openFile(u"\\e");
  // These offsets are the start, the exact end (3) and well past the end. None of them grows the
  // file.
  for (const LONGLONG offset : {0, 3, 70'000}) {
    // Starts at 99 so the test shows that the count is set to 0, not merely left alone.
    DWORD written = 99;
    EXPECT_EQ(volume.write(open, "", offset, &written), STATUS_SUCCESS) << offset;
    EXPECT_EQ(written, 0u) << offset;
  }
  volume.close(open);
  ASSERT_EQ(volume.sizeOf(u"\\e"), 3u);
  EXPECT_EQ(volume.contents(u"\\e"), "abc");
}

TEST(DriverReadWrite, EndOfFileCutsAFile) {
  OperationVolume volume;
  volume.putFile(u"\\t", "0123456789");
  Open open = volume.openFile(u"\\t");
  EXPECT_EQ(volume.operations.SetEndOfFile(u"\\t", 4, &open.info), STATUS_SUCCESS);
  EXPECT_EQ(volume.read(open, 100, 0), "0123");
  // Growing again after a cut: the old bytes beyond the cut are gone, zeros come instead.
  EXPECT_EQ(volume.operations.SetEndOfFile(u"\\t", 6, &open.info), STATUS_SUCCESS);
  // The length is given explicitly because the literal holds zero bytes, which would otherwise end
  // the string early.
  EXPECT_EQ(volume.read(open, 100, 0), std::string("0123\0\0", 6));
  volume.close(open);
  // The storage file follows the plain size of 6 plus the 8-byte header, so the cut bytes are not
  // kept.
  EXPECT_EQ(std::filesystem::file_size(volume.storageItem(u"\\t")), 8u + 6u);
}

// An allocation, as on Windows: a larger one reserves the storage and keeps the size and bytes,
// a smaller one cuts the file.
TEST(DriverReadWrite, AnAllocationReservesWithoutChangingTheSizeAndASmallerOneCuts) {
  OperationVolume volume;
  volume.putFile(u"\\a", "0123456789");
  Open open = volume.openFile(u"\\a");
  // One million is larger than the 10-byte file: it succeeds, yet the content and the stored
  // length of 18 stay the same.
  EXPECT_EQ(volume.operations.SetAllocationSize(u"\\a", 1'000'000, &open.info), STATUS_SUCCESS);
  EXPECT_EQ(volume.read(open, 100, 0), "0123456789");
  EXPECT_EQ(std::filesystem::file_size(volume.storageItem(u"\\a")), 8u + 10u);
  EXPECT_EQ(volume.operations.SetAllocationSize(u"\\a", 4, &open.info), STATUS_SUCCESS);
  volume.close(open);
  EXPECT_EQ(volume.contents(u"\\a"), "0123");
}

// Growth beyond what the quota leaves is refused before a byte is written, however it comes: the
// file stays as it was. Growth within it goes ahead.
TEST(DriverReadWrite, AnExtensionBeyondTheRoomIsRefusedAndLeavesTheFile) {
  OperationVolume volume; // quota 10,000,000 bytes
  volume.putFile(u"\\s", "abc");
  // 9,000,000 used of the 10,000,000 quota leaves 1,000,000 bytes. The end of 2,000,000, the write
  // at 5,000,000 and the allocation of 2,000,000 each need more than that.
  volume.driver->signals().setUsedSize(9'000'000);
  Open open = volume.openFile(u"\\s");
  EXPECT_EQ(volume.operations.SetEndOfFile(u"\\s", 2'000'000, &open.info), STATUS_DISK_FULL);
  EXPECT_EQ(volume.write(open, "Z", 5'000'000), STATUS_DISK_FULL);
  EXPECT_EQ(volume.operations.SetAllocationSize(u"\\s", 2'000'000, &open.info), STATUS_DISK_FULL);
  // A size this close to INT64_MAX gets STATUS_FILE_TOO_LARGE rather than STATUS_DISK_FULL.
  EXPECT_EQ(volume.operations.SetEndOfFile(u"\\s", INT64_MAX - 4, &open.info), STATUS_FILE_TOO_LARGE);
  EXPECT_EQ(volume.read(open, 100, 0), "abc");
  EXPECT_EQ(std::filesystem::file_size(volume.storageItem(u"\\s")), 8u + 3u);
  // Appending at the end is not an extension of this kind, and growth within the room goes ahead.
  EXPECT_EQ(volume.write(open, "d", 3), STATUS_SUCCESS);
  // Growing from 4 to 900,000 bytes adds less than the 1,000,000 bytes left.
  EXPECT_EQ(volume.operations.SetEndOfFile(u"\\s", 900'000, &open.info), STATUS_SUCCESS);
  volume.close(open);
  EXPECT_EQ(volume.sizeOf(u"\\s"), 900'000u);
}

TEST(DriverReadWrite, NegativeSizesAndOffsetsAreInvalid) {
  OperationVolume volume;
  volume.putFile(u"\\n", "abc");
  Open open = volume.openFile(u"\\n");
  // Both calls are refused, and the content is checked afterwards to show that neither changed it.
  EXPECT_EQ(volume.operations.SetEndOfFile(u"\\n", -1, &open.info), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(volume.write(open, "x", -5), STATUS_INVALID_PARAMETER);
  volume.close(open);
  EXPECT_EQ(volume.contents(u"\\n"), "abc");
}

TEST(DriverReadWrite, RequestsWithoutAnOpenFileUseATemporaryOne) {
  OperationVolume volume;
  volume.putFile(u"\\tmp", "temporary");
  LogCapture log;
  // A fresh info has a Context of 0, so no file is open. The driver logs at info level and opens
  // the file only for this request.
  DOKAN_FILE_INFO info = volume.freshInfo();
  char buffer[32] = {};
  DWORD count = 0;
  EXPECT_EQ(volume.operations.ReadFile(u"\\tmp", buffer, sizeof buffer, &count, 0, &info), STATUS_SUCCESS);
  EXPECT_EQ(std::string(buffer, count), "temporary");
  EXPECT_TRUE(log.mentions(log::Severity::info, "Invalid handle when reading file"));

  EXPECT_EQ(volume.operations.WriteFile(u"\\tmp", "TEMP", 4, &count, 0, &info), STATUS_SUCCESS);
  EXPECT_EQ(count, 4u);
  EXPECT_TRUE(log.mentions(log::Severity::info, "Invalid handle when writing file"));
  // Four bytes written at offset 0 replace the start of "temporary".
  EXPECT_EQ(volume.contents(u"\\tmp"), "TEMPorary");

  EXPECT_EQ(volume.operations.ReadFile(u"\\missing", buffer, sizeof buffer, &count, 0, &info),
            DokanNtStatusFromWin32(ERROR_FILE_NOT_FOUND));
  // The 2 in the message is the Win32 code ERROR_FILE_NOT_FOUND, which the call also returns as an
  // NTSTATUS.
  EXPECT_TRUE(log.mentions(log::Severity::error, "Unable to open file when reading 2"));
  EXPECT_EQ(volume.operations.WriteFile(u"\\missing", "x", 1, &count, 0, &info),
            DokanNtStatusFromWin32(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(log.mentions(log::Severity::error, "Unable to open file when writing 2"));
  // storageItem gives an empty path for a name never made, and exists reports false for it.
  EXPECT_FALSE(std::filesystem::exists(volume.storageItem(u"\\missing")));
}

TEST(DriverReadWrite, EndOfFileWithoutAFileObjectIsAnInvalidHandle) {
  OperationVolume volume;
  LogCapture log;
  DOKAN_FILE_INFO info = volume.freshInfo();
  // Unlike a read or write, setting the end of file with no open file is refused. It is logged
  // once at warning level and again at debug level with the path.
  EXPECT_EQ(volume.operations.SetEndOfFile(u"\\x", 10, &info), STATUS_INVALID_HANDLE);
  EXPECT_TRUE(log.mentions(log::Severity::warning, "FD unavailable while setting eof"));
  EXPECT_TRUE(log.mentions(log::Severity::debug, "FD unavailable while setting eof for \\x"));
}

TEST(DriverReadWrite, FlushOfAFolderHandleIsAnInvalidHandle) {
  OperationVolume volume;
  Open folder = volume.createFolder(u"\\d");
  LogCapture log;
  // A folder handle is refused here, while the file handle below succeeds.
  EXPECT_EQ(volume.operations.FlushFileBuffers(u"\\d", &folder.info), STATUS_INVALID_HANDLE);
  EXPECT_TRUE(log.mentions(log::Severity::error, "Requesting internal handle for a directory"));
  volume.close(folder);

  Open file = volume.createFile(u"\\f");
  EXPECT_EQ(volume.operations.FlushFileBuffers(u"\\f", &file.info), STATUS_SUCCESS);
  volume.close(file);
}

TEST(DriverFileInformation, SizesArePlainForFilesAndUnchangedForFolders) {
  struct Row {
    std::uintmax_t storageSize;
    std::uint64_t plainSize;
  };
  // Pairs of stored size and plain size. The plain size is the stored size less the 8-byte header,
  // and shorter files read as 0: for example, 5 gives 0, 9 gives 1 and 1008 gives 1000.
  const Row rows[] = {{8, 0}, {5, 0}, {9, 1}, {1008, 1000}};
  for (const Row& row : rows) {
    OperationVolume volume;
    volume.putFile(u"\\s", "");
    // Changes the stored file's length without going through the volume.
    std::filesystem::resize_file(volume.storageItem(u"\\s"), row.storageSize);
    Open open = volume.openFile(u"\\s");
    // Opening a storage file shorter than its header gives it a new header first.
    if (row.storageSize < 8) {
      EXPECT_EQ(std::filesystem::file_size(volume.storageItem(u"\\s")), 8u);
    }
    BY_HANDLE_FILE_INFORMATION information{};
    EXPECT_EQ(volume.operations.GetFileInformation(u"\\s", &information, &open.info), STATUS_SUCCESS);
    EXPECT_EQ(information.nFileSizeLow, row.plainSize) << row.storageSize;
    volume.close(open);
  }
  OperationVolume volume;
  Open folder = volume.createFolder(u"\\dir");
  BY_HANDLE_FILE_INFORMATION information{};
  EXPECT_EQ(volume.operations.GetFileInformation(u"\\dir", &information, &folder.info), STATUS_SUCCESS);
  EXPECT_NE(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  volume.close(folder);
  // The size fields are those of the storage folder itself, without a header taken off.
  HANDLE handle = CreateFileW(volume.driver->volume().findPath(u"\\dir").path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, which the call above passes.
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION direct{};
  EXPECT_TRUE(GetFileInformationByHandle(handle, &direct));
  CloseHandle(handle);
  EXPECT_EQ(information.nFileSizeLow, direct.nFileSizeLow);
  EXPECT_EQ(information.nFileSizeHigh, direct.nFileSizeHigh);
}

TEST(DriverFileInformation, WithoutAHandleTheItemIsReopened) {
  OperationVolume volume;
  volume.putFile(u"\\r", "12345");
  LogCapture log;
  DOKAN_FILE_INFO info = volume.freshInfo();
  BY_HANDLE_FILE_INFORMATION information{};
  // With no open file the item is reopened, logged as a warning, and its plain size of 5 is still
  // reported.
  EXPECT_EQ(volume.operations.GetFileInformation(u"\\r", &information, &info), STATUS_SUCCESS);
  EXPECT_EQ(information.nFileSizeLow, 5u);
  EXPECT_TRUE(log.mentions(log::Severity::warning, "Invalid handle"));
  EXPECT_EQ(volume.operations.GetFileInformation(u"\\gone", &information, &info),
            DokanNtStatusFromWin32(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(log.mentions(log::Severity::error, "Unable to reopen"));
}

TEST(DriverFileInformation, AHandleWithoutInformationFallsBackToASearch) {
  OperationVolume volume;
  volume.putFile(u"\\r", "12345");
  // A live handle that is no file: GetFileInformationByHandle refuses it.
  WIN32_FIND_DATAW found{};
  // A search handle over the storage folder is a live handle but not a file handle. The 6 in the
  // logged failure below is the Win32 code ERROR_INVALID_HANDLE.
  HANDLE search = FindFirstFileW((volume.settings.storage + u"\\*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  // fileInfo's Context holds the address of an InternalHandle record built around the search
  // handle. rootInfo's Context holds the raw search handle, with IsDirectory set.
  InternalHandle record{nullptr, search};
  DOKAN_FILE_INFO fileInfo = volume.freshInfo();
  fileInfo.Context = reinterpret_cast<ULONG64>(&record);
  DOKAN_FILE_INFO rootInfo = volume.freshInfo();
  rootInfo.IsDirectory = 1;
  rootInfo.Context = reinterpret_cast<ULONG64>(search);
  LogCapture log;

  // A file: attributes, times and the plain size from its entry; the other members untouched.
  BY_HANDLE_FILE_INFORMATION information{};
  // A marker value: it must survive the call, showing that the fallback fills only attributes,
  // times and size.
  information.nNumberOfLinks = 77;
  EXPECT_EQ(volume.operations.GetFileInformation(u"\\r", &information, &fileInfo), STATUS_SUCCESS);
  EXPECT_TRUE(log.mentions(log::Severity::warning, "GetFileInformationByHandle failure: 6"));
  EXPECT_EQ(information.nFileSizeLow, 5u);
  EXPECT_EQ(information.nFileSizeHigh, 0u);
  EXPECT_EQ(information.nNumberOfLinks, 77u);
  EXPECT_EQ(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  WIN32_FIND_DATAW entry{};
  HANDLE direct = FindFirstFileW(volume.driver->volume().findPath(u"\\r").path.c_str(), &entry);
  ASSERT_NE(direct, INVALID_HANDLE_VALUE);
  FindClose(direct);
  EXPECT_EQ(information.ftLastWriteTime.dwLowDateTime, entry.ftLastWriteTime.dwLowDateTime);
  EXPECT_EQ(information.ftLastWriteTime.dwHighDateTime, entry.ftLastWriteTime.dwHighDateTime);

  // The root: only the storage folder's attributes.
  BY_HANDLE_FILE_INFORMATION root{};
  // A marker value again. The root fallback fills attributes only, so the size stays 1234 and the
  // write time stays 0.
  root.nFileSizeLow = 1234;
  EXPECT_EQ(volume.operations.GetFileInformation(u"\\", &root, &rootInfo), STATUS_SUCCESS);
  EXPECT_EQ(root.dwFileAttributes, GetFileAttributesW(volume.settings.storage.c_str()));
  EXPECT_NE(root.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(root.nFileSizeLow, 1234u);
  EXPECT_EQ(root.ftLastWriteTime.dwLowDateTime, 0u);

  // An item that the search cannot find either.
  EXPECT_EQ(volume.operations.GetFileInformation(u"\\gone", &information, &fileInfo),
            DokanNtStatusFromWin32(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(log.mentions(log::Severity::error, "Unable to search file"));
  // Closed only after the last call that uses fileInfo, whose record holds this handle.
  FindClose(search);
}

TEST(DriverFileInformation, TimesSetThroughTheHandleAreReported) {
  OperationVolume volume;
  Open open = volume.createFile(u"\\time");
  const FILETIME written{0x12345600, 0x01D00000}; // some day in 2014, in whole seconds
  // Only the last-write time is passed; the null creation and access times are left unchanged.
  EXPECT_EQ(volume.operations.SetFileTime(u"\\time", nullptr, nullptr, &written, &open.info), STATUS_SUCCESS);
  BY_HANDLE_FILE_INFORMATION information{};
  EXPECT_EQ(volume.operations.GetFileInformation(u"\\time", &information, &open.info), STATUS_SUCCESS);
  EXPECT_EQ(information.ftLastWriteTime.dwHighDateTime, written.dwHighDateTime);
  EXPECT_EQ(information.ftLastWriteTime.dwLowDateTime, written.dwLowDateTime);
  volume.close(open);

  LogCapture log;
  DOKAN_FILE_INFO info = volume.freshInfo();
  // Without an open file the time cannot be set, unlike attributes, which are applied by path.
  EXPECT_EQ(volume.operations.SetFileTime(u"\\time", nullptr, nullptr, &written, &info), STATUS_INVALID_HANDLE);
  EXPECT_TRUE(log.mentions(log::Severity::warning, "FD unavailable while setting time"));
}

TEST(DriverFileInformation, FolderTimesAreSetThroughTheFolderHandle) {
  OperationVolume volume;
  Open created = volume.createFolder(u"\\d");
  // Closed and reopened, so the times are set through a handle that opened an existing folder.
  volume.close(created);
  Open folder = volume.openFolder(u"\\d");
  const FILETIME written{0x12345600, 0x01D00000};
  EXPECT_EQ(volume.operations.SetFileTime(u"\\d", nullptr, nullptr, &written, &folder.info), STATUS_SUCCESS);
  BY_HANDLE_FILE_INFORMATION information{};
  EXPECT_EQ(volume.operations.GetFileInformation(u"\\d", &information, &folder.info), STATUS_SUCCESS);
  EXPECT_EQ(information.ftLastWriteTime.dwHighDateTime, written.dwHighDateTime);
  EXPECT_EQ(information.ftLastWriteTime.dwLowDateTime, written.dwLowDateTime);
  volume.close(folder);
}

TEST(DriverFileInformation, AttributesAreAppliedToTheStorageItem) {
  OperationVolume volume;
  volume.putFile(u"\\ro", "x");
  LogCapture log;
  DOKAN_FILE_INFO info = volume.freshInfo();
  // No open file is needed for attributes. The 1 in the log is the FILE_ATTRIBUTE_READONLY flag
  // value passed in.
  EXPECT_EQ(volume.operations.SetFileAttributes(u"\\ro", FILE_ATTRIBUTE_READONLY, &info), STATUS_SUCCESS);
  EXPECT_TRUE(log.mentions(log::Severity::info, "Set file attributes: 1"));
  EXPECT_TRUE(log.mentions(log::Severity::debug, "Set file attributes \\ro: 1"));
  const auto permissions = std::filesystem::status(volume.storageItem(u"\\ro")).permissions();
  // The read-only attribute shows as a cleared owner_write bit in the std::filesystem permissions
  // of the stored item.
  EXPECT_EQ(permissions & std::filesystem::perms::owner_write, std::filesystem::perms::none);
  EXPECT_EQ(volume.operations.SetFileAttributes(u"\\absent", FILE_ATTRIBUTE_NORMAL, &info),
            DokanNtStatusFromWin32(ERROR_FILE_NOT_FOUND));
  // Clearing the attribute on the same item succeeds as well.
  EXPECT_EQ(volume.operations.SetFileAttributes(u"\\ro", FILE_ATTRIBUTE_NORMAL, &info), STATUS_SUCCESS);
}

} // namespace
} // namespace norvex::daemon::test
