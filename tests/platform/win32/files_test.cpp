/*
 * Tests the layer's Win32 file calls against a real folder. Each test makes a Win32Folder fixture
 * and builds items through it or through std::filesystem with POSIX paths. It then calls
 * CreateFileW, ReadFile, SetFileInformationByHandle and the rest with the fixture's UTF-16 paths.
 * The checks cover return values, the code GetLastError leaves and what ends up on disk. The open
 * helper fixes the share mode so callers vary only access, disposition and flags. Handles are
 * closed by hand at the end of each test.
 */
#include "platform/win32/windows.h"

#include "win32_folder.h"

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using norvex::daemon::fixtures::Win32Folder;

namespace {

// Asks for read and write sharing, no security attributes and no template handle, so only the
// three arguments differ between calls.
HANDLE open(const std::u16string& path, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, flags, nullptr);
}

// Each row starts from a fresh folder, where "item" holds five bytes if the row says it exists.
// The row checks whether the open succeeds, which last-error code it leaves, and whether and how
// large the item is afterwards. A successful CREATE_ALWAYS or OPEN_ALWAYS still sets
// ERROR_ALREADY_EXISTS when the file was there before.
TEST(CreateFileW, DispositionsOnExistingAndMissingFiles) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD lastError;
    std::uintmax_t sizeAfter; // 5 = left alone, 0 = emptied or created
    bool presentAfter;
  };
  const Case cases[] = {
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, 5, true},
      {CREATE_NEW, false, true, ERROR_SUCCESS, 0, true},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 0, true},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, 0, true},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, 5, true},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, 0, false},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 5, true},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, 0, true},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, 0, true},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << (c.exists ? " existing" : " missing"));
    // A new fixture per row keeps one disposition's leftovers out of the next row.
    Win32Folder folder;
    if (c.exists) {
      folder.writeFile("item", "12345");
    }
    // Seeds the last error with a non-zero value, so rows expecting ERROR_SUCCESS show that the
    // call set it rather than left it untouched.
    SetLastError(0xDEAD);
    HANDLE handle = open(folder.win("item"), GENERIC_READ | GENERIC_WRITE, c.disposition);
    EXPECT_EQ(handle != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.lastError);
    if (handle != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(handle));
    }
    // OPEN_EXISTING and TRUNCATE_EXISTING on a missing item must not create it, so the size check
    // runs only where the item is meant to remain.
    EXPECT_EQ(std::filesystem::exists(folder.posix("item")), c.presentAfter);
    if (c.presentAfter) {
      EXPECT_EQ(std::filesystem::file_size(folder.posix("item")), c.sizeAfter);
    }
  }
}

// A missing parent folder reads as ERROR_PATH_NOT_FOUND, not ERROR_FILE_NOT_FOUND, whether opening
// or creating.
TEST(CreateFileW, MissingParentFolderIsAPathError) {
  Win32Folder folder;
  EXPECT_EQ(open(folder.win("absent\\item"), GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(open(folder.win("absent\\item"), GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open at all, even for read only. With the
// flag, the handle reports the directory attribute. OPEN_ALWAYS finds the folder, CREATE_NEW sees
// it as existing, and CREATE_ALWAYS may not replace it.
TEST(CreateFileW, FoldersNeedBackupSemantics) {
  Win32Folder folder;
  std::filesystem::create_directory(folder.posix("sub"));
  EXPECT_EQ(open(folder.win("sub"), GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(open(folder.win("sub"), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  HANDLE handle = open(folder.win("sub"), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info{};
  ASSERT_TRUE(GetFileInformationByHandle(handle, &info));
  EXPECT_TRUE(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  char byte = 0;
  DWORD count = 0;
  // A folder handle has no data to transfer, so ReadFile fails even though the handle was opened
  // for reading.
  EXPECT_FALSE(ReadFile(handle, &byte, 1, &count, nullptr));
  EXPECT_TRUE(CloseHandle(handle));

  handle = open(folder.win("sub"), GENERIC_READ, OPEN_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // OPEN_ALWAYS on an existing folder succeeds and reports ERROR_ALREADY_EXISTS, just as it does
  // for a file.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(handle);
  EXPECT_EQ(open(folder.win("sub"), GENERIC_READ, CREATE_NEW, FILE_FLAG_BACKUP_SEMANTICS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(open(folder.win("sub"), GENERIC_WRITE, CREATE_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// The access asked for at open decides each transfer. ReadFile needs read data access, and
// WriteFile and SetEndOfFile need write access. Each missing right fails with ERROR_ACCESS_DENIED.
TEST(CreateFileW, AccessRightsGovernTransfers) {
  Win32Folder folder;
  folder.writeFile("item", "abc");
  char buffer[8] = {};
  DWORD count = 99;

  HANDLE writeOnly = open(folder.win("item"), GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(writeOnly, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadFile(writeOnly, buffer, 3, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(writeOnly);

  HANDLE readOnly = open(folder.win("item"), GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFile(readOnly, "x", 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetEndOfFile(readOnly));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(readOnly);

  // Specific rights count like the generic ones; attribute-only access reads no data.
  HANDLE specific = open(folder.win("item"), FILE_READ_DATA | FILE_WRITE_DATA, OPEN_EXISTING);
  ASSERT_NE(specific, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(ReadFile(specific, buffer, 3, &count, nullptr));
  EXPECT_EQ(count, 3u);
  CloseHandle(specific);
  HANDLE control = open(folder.win("item"), READ_CONTROL | FILE_READ_ATTRIBUTES, OPEN_EXISTING);
  ASSERT_NE(control, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadFile(control, buffer, 3, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(control);

  // TRUNCATE_EXISTING without write access is refused and leaves the file alone.
  EXPECT_EQ(open(folder.win("item"), GENERIC_READ, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The refused truncate must leave the three original bytes in place.
  EXPECT_EQ(folder.readFile("item"), "abc");
}

// Whether a write is allowed is decided above this layer (the kernel checks the modes the drive
// shows): a read-only file is opened for writing when asked, and stays read-only.
bool writesPastReadOnly(Win32Folder& folder) {
  // Returns true only if every step holds: the read-only attribute is set, a write-and-truncate
  // open succeeds, two bytes are written, and the file then reads "xy". Afterwards the POSIX mode
  // must still have no write bits and the attribute must still show read-only. Failures return
  // false instead of asserting, so a forked child can report through its exit status.
  folder.writeFile("item", "abc");
  if (!SetFileAttributesW(folder.win("item").c_str(), FILE_ATTRIBUTE_READONLY)) {
    return false;
  }
  HANDLE writer = open(folder.win("item"), GENERIC_READ | GENERIC_WRITE, TRUNCATE_EXISTING);
  if (writer == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD written = 0;
  const bool wrote = WriteFile(writer, "xy", 2, &written, nullptr) && written == 2;
  CloseHandle(writer);
  struct stat st {};
  // Mask 0222 covers the owner, group and other write bits, and all three must still be clear
  // after the write.
  return wrote && folder.readFile("item") == "xy" && ::stat(folder.posix("item").c_str(), &st) == 0 &&
         (st.st_mode & 0222) == 0 && (GetFileAttributesW(folder.win("item").c_str()) & FILE_ATTRIBUTE_READONLY) != 0;
}

// Runs the check first as the test process's user (expected to be root) and then in a forked child
// that switches to a uid and gid which own a fresh folder.
TEST(CreateFileW, ReadOnlyFileIsOpenedForWritingWhenAsked) {
  Win32Folder folder;
  EXPECT_TRUE(writesPastReadOnly(folder)) << "as root";
  // A user other than root is refused a 0400 file by the system: the layer gives its own file the
  // owner's write bit for the open alone.
  Win32Folder own;
  // Hands the second folder to the child's uid and gid and sets mode 0755 so that user may create
  // "item" in it. chown here needs the privilege the test runs with.
  ASSERT_EQ(::chown(own.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(own.path().c_str(), 0755), 0);
  // The child alone drops its identity, because setuid cannot be reversed. The parent keeps its
  // rights for the tests that follow.
  const pid_t child = ::fork();
  if (child == 0) {
    // Supplementary groups are cleared and the gid is changed before the uid, since after setuid
    // the process may no longer change its groups. Exit 2 marks a failed switch and 1 a failed
    // check; the parent accepts only 0.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(2);
    }
    ::_exit(writesPastReadOnly(own) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "as a user the file belongs to";
}

// Drives one handle through a sequence: write 11 bytes, seek and read to the end, write past the
// end, try negative seeks, cut and extend with SetEndOfFile, flush, and read at an explicit
// offset.
TEST(FileHandle, ReadWriteSeekSizeTruncateFlush) {
  Win32Folder folder;
  HANDLE handle = open(folder.win("item"), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(handle, "hello world", 11, &count, nullptr));
  EXPECT_EQ(count, 11u);

  LARGE_INTEGER position{};
  position.QuadPart = 6;
  LARGE_INTEGER now{};
  ASSERT_TRUE(SetFilePointerEx(handle, position, &now, FILE_BEGIN));
  EXPECT_EQ(now.QuadPart, 6);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(handle, buffer, sizeof(buffer), &count, nullptr));
  // From offset 6 of "hello world" only five bytes remain, so the 16-byte read returns 5.
  EXPECT_EQ(std::string(buffer, count), "world"); // short read at the end
  ASSERT_TRUE(ReadFile(handle, buffer, sizeof(buffer), &count, nullptr));
  EXPECT_EQ(count, 0u); // at the end: success with nothing

  // Writing past the end fills the gap with zeros.
  position.QuadPart = 20;
  ASSERT_TRUE(SetFilePointerEx(handle, position, nullptr, FILE_BEGIN));
  ASSERT_TRUE(WriteFile(handle, "!", 1, &count, nullptr));
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(handle, &size));
  // One byte written at offset 20 of an 11-byte file makes it 21 bytes long.
  EXPECT_EQ(size.QuadPart, 21);

  position.QuadPart = -2;
  ASSERT_TRUE(SetFilePointerEx(handle, position, &now, FILE_END));
  // FILE_END with -2 on a 21-byte file lands at 19.
  EXPECT_EQ(now.QuadPart, 19);
  position.QuadPart = -1;
  // A target below zero fails with ERROR_NEGATIVE_SEEK, whether it is counted from the start or
  // from the current position (19 - 100).
  EXPECT_FALSE(SetFilePointerEx(handle, position, nullptr, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  position.QuadPart = -100;
  EXPECT_FALSE(SetFilePointerEx(handle, position, nullptr, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);

  position.QuadPart = 5;
  ASSERT_TRUE(SetFilePointerEx(handle, position, nullptr, FILE_BEGIN));
  // SetEndOfFile cuts the file at the current pointer, 5, which keeps "hello".
  ASSERT_TRUE(SetEndOfFile(handle));
  ASSERT_TRUE(GetFileSizeEx(handle, &size));
  EXPECT_EQ(size.QuadPart, 5);
  position.QuadPart = 1000;
  ASSERT_TRUE(SetFilePointerEx(handle, position, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(handle)); // extends
  ASSERT_TRUE(GetFileSizeEx(handle, &size));
  EXPECT_EQ(size.QuadPart, 1000);
  EXPECT_TRUE(FlushFileBuffers(handle));

  // The OVERLAPPED offset makes ReadFile read at position 1 even though the file pointer sits at
  // 1000, so the read returns "ello".
  OVERLAPPED at{};
  at.Offset = 1;
  ASSERT_TRUE(ReadFile(handle, buffer, 4, &count, &at));
  EXPECT_EQ(std::string(buffer, count), "ello");
  EXPECT_TRUE(CloseHandle(handle));
  // After close, the first five bytes on disk are still "hello" through both the cut and the
  // extension.
  EXPECT_EQ(folder.readFile("item").substr(0, 5), "hello");
}

// Null and INVALID_HANDLE_VALUE are both refused with ERROR_INVALID_HANDLE by ReadFile and
// CloseHandle. A live find handle is refused by ReadFile the same way.
TEST(FileHandle, InvalidHandlesAreRefused) {
  DWORD count = 0;
  char byte = 0;
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    EXPECT_FALSE(ReadFile(bad, &byte, 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  Win32Folder folder;
  std::filesystem::create_directory(folder.posix("sub"));
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(folder.win("*").c_str(), &entry);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadFile(find, &byte, 1, &count, nullptr)); // a find handle is no file
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  FindClose(find);
}

// The full information is derived from stat. A plain file reads FILE_ATTRIBUTE_NORMAL, the
// 300-byte size is split into two halves, and the link count is 2 after the hard link. The inode
// becomes the 64-bit file index and the mtime becomes file-time ticks.
TEST(FileHandle, InformationDescribesTheItem) {
  Win32Folder folder;
  folder.writeFile("item", std::string(300, 'x'));
  std::filesystem::create_hard_link(folder.posix("item"), folder.posix("link"));
  HANDLE handle = open(folder.win("item"), GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info{};
  ASSERT_TRUE(GetFileInformationByHandle(handle, &info));
  struct stat status {};
  ASSERT_EQ(::stat(folder.posix("item").c_str(), &status), 0);
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(info.nFileSizeLow, 300u);
  EXPECT_EQ(info.nFileSizeHigh, 0u);
  EXPECT_EQ(info.nNumberOfLinks, 2u);
  EXPECT_EQ((std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow, status.st_ino);
  std::uint64_t written =
      (std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  EXPECT_EQ(written,
            (std::uint64_t(status.st_mtim.tv_sec) + 11644473600ull) * 10000000ull + status.st_mtim.tv_nsec / 100);
  CloseHandle(handle);
}

// For {1000000000, 123456700}: (1000000000 + 11644473600) x 10^7 + 1234567 = 126444736001234567.
std::uint64_t ticksOf(const struct timespec& time) {
  return (std::uint64_t(time.tv_sec) + 11644473600ull) * 10000000ull + std::uint64_t(time.tv_nsec) / 100;
}

// Rebuilds one 64-bit tick count from a FILETIME, with the high half shifted up 32 bits.
std::uint64_t ticksOf(const FILETIME& time) { return (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

// The basic information is the full information's attributes and times, and the item's own
// change time besides: a change of its metadata alone moves that and leaves the write time.
TEST(FileHandle, BasicInformationCarriesTheChangeTime) {
  // Runs for a file and for a folder, and the folder needs backup semantics to open. utimensat
  // fixes the access and write times in the past, which sets the change time to the present.
  Win32Folder folder;
  folder.writeFile("item", "x");
  std::filesystem::create_directory(folder.posix("sub"));
  for (const auto& [name, flags] : {std::pair{"item", DWORD{0}}, std::pair{"sub", DWORD{FILE_FLAG_BACKUP_SEMANTICS}}}) {
    SCOPED_TRACE(name);
    const std::string posix = folder.posix(name);
    struct timespec past[2] = {{1'000'000'000, 123'456'700}, {1'000'000'100, 7'654'300}};
    ASSERT_EQ(::utimensat(AT_FDCWD, posix.c_str(), past, 0), 0);
    HANDLE handle = open(folder.win(name), FILE_READ_ATTRIBUTES, OPEN_EXISTING, flags);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION full{};
    ASSERT_TRUE(GetFileInformationByHandle(handle, &full));
    FILE_BASIC_INFO basic{};
    ASSERT_TRUE(GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic));
    struct stat status {};
    ASSERT_EQ(::stat(posix.c_str(), &status), 0);
    EXPECT_EQ(basic.FileAttributes, full.dwFileAttributes);
    EXPECT_EQ(std::uint64_t(basic.CreationTime.QuadPart), ticksOf(full.ftCreationTime));
    // The access and write times must equal the values just set, and the creation time must equal
    // the one the full information reports.
    EXPECT_EQ(std::uint64_t(basic.LastAccessTime.QuadPart), ticksOf(past[0]));
    EXPECT_EQ(std::uint64_t(basic.LastWriteTime.QuadPart), ticksOf(past[1]));
    EXPECT_EQ(std::uint64_t(basic.ChangeTime.QuadPart), ticksOf(status.st_ctim));
    // Setting the times is itself a metadata change, so the change time lies after the write time
    // fixed in the past.
    EXPECT_GT(std::uint64_t(basic.ChangeTime.QuadPart), ticksOf(past[1]));

    const LONGLONG changedBefore = basic.ChangeTime.QuadPart;
    ::usleep(20'000);
    ASSERT_EQ(::chmod(posix.c_str(), status.st_mode & 07777), 0); // the same mode: still a change
    ASSERT_TRUE(GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic));
    EXPECT_GT(basic.ChangeTime.QuadPart, changedBefore);
    EXPECT_EQ(std::uint64_t(basic.LastWriteTime.QuadPart), ticksOf(past[1]));

    // A buffer one byte short of FILE_BASIC_INFO is refused with ERROR_BAD_LENGTH.
    EXPECT_FALSE(GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic - 1));
    EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
    CloseHandle(handle);
  }
}

// For a file and a folder opened with attribute access only, FILE_ID_INFO must carry the same
// volume serial and file index as the full information.
TEST(FileHandle, IdInformationIsTheIdentityOfTheFullInformation) {
  Win32Folder folder;
  folder.writeFile("item", "x");
  std::filesystem::create_directory(folder.posix("sub"));
  for (const auto& [name, flags] : {std::pair{"item", DWORD{0}}, std::pair{"sub", DWORD{FILE_FLAG_BACKUP_SEMANTICS}}}) {
    SCOPED_TRACE(name);
    // An attribute-only handle holds no data descriptor: its identity still reads.
    HANDLE handle = open(folder.win(name), FILE_READ_ATTRIBUTES, OPEN_EXISTING, flags);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION full{};
    ASSERT_TRUE(GetFileInformationByHandle(handle, &full));
    FILE_ID_INFO id{};
    ASSERT_TRUE(GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id));
    EXPECT_EQ(id.VolumeSerialNumber, full.dwVolumeSerialNumber);
    // Rebuilds the index from the first eight of the 16 identifier bytes, with byte 0 lowest. The
    // other eight bytes must all be zero.
    std::uint64_t index = 0;
    for (int i = 7; i >= 0; --i) { // least significant byte first
      index = index << 8 | id.FileId.Identifier[i];
    }
    EXPECT_EQ(index, (std::uint64_t(full.nFileIndexHigh) << 32) | full.nFileIndexLow);
    EXPECT_EQ(std::count(std::begin(id.FileId.Identifier) + 8, std::end(id.FileId.Identifier), 0), 8);

    EXPECT_FALSE(GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id - 1));
    EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
    // FileStandardInfo given a buffer the size of FILE_ID_INFO is refused with
    // ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(GetFileInformationByHandleEx(handle, FileStandardInfo, &id, sizeof id));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(handle);
  }
}

// A folder cannot be made twice or under a missing parent. RemoveDirectoryW refuses a non-empty
// folder and a file, and DeleteFileW refuses a folder. Once an item is gone, removing it again
// gives ERROR_FILE_NOT_FOUND.
TEST(Paths, CreateRemoveAndDelete) {
  Win32Folder folder;
  EXPECT_TRUE(CreateDirectoryW(folder.win("sub").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(folder.win("sub").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(folder.win("absent\\sub").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  folder.writeFile("sub/file", "x");
  EXPECT_FALSE(RemoveDirectoryW(folder.win("sub").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(RemoveDirectoryW(folder.win("sub\\file").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(DeleteFileW(folder.win("sub").c_str())); // a folder
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // Here the read-only attribute does block the call, unlike the write-open in writesPastReadOnly,
  // and clearing the attribute lets the delete through.
  ASSERT_TRUE(SetFileAttributesW(folder.win("sub\\file").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(DeleteFileW(folder.win("sub\\file").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(SetFileAttributesW(folder.win("sub\\file").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(folder.win("sub\\file").c_str()));
  EXPECT_FALSE(DeleteFileW(folder.win("sub\\file").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(RemoveDirectoryW(folder.win("sub").c_str()));
  EXPECT_FALSE(RemoveDirectoryW(folder.win("sub").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A name passed to win() as UTF-8 with multi-byte sequences goes to CreateFileW as UTF-16 and
// appears on disk as the same UTF-8 bytes.
TEST(Paths, NonAsciiNamesCrossAsUtf8) {
  Win32Folder folder;
  std::u16string name = folder.win("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");
  HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  CloseHandle(handle);
  EXPECT_TRUE(std::filesystem::exists(folder.posix("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80")));
  // A high surrogate with no low surrogate after it has no UTF-8 form, and the path is refused
  // with ERROR_INVALID_NAME.
  const char16_t loneSurrogate[] = {u'/', 0xD800, 0};
  EXPECT_EQ(GetFileAttributesW(loneSurrogate), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

// The allocation of a file, as on Windows: larger reserves and keeps the size, smaller cuts, and
// only a handle that may write sets it.
TEST(SetFileInformationByHandle, AnAllocationReservesOrCuts) {
  Win32Folder folder;
  HANDLE handle = open(folder.win("item"), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(handle, "hello", 5, &count, nullptr));
  FILE_ALLOCATION_INFO allocation{};
  // Reserving 1 MiB for a 5-byte file leaves the reported size at 5.
  allocation.AllocationSize.QuadPart = 1 << 20;
  ASSERT_TRUE(SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof allocation));
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(handle, &size));
  EXPECT_EQ(size.QuadPart, 5);
  // An allocation of 2, below the size of 5, cuts "hello" to "he".
  allocation.AllocationSize.QuadPart = 2;
  ASSERT_TRUE(SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof allocation));
  ASSERT_TRUE(GetFileSizeEx(handle, &size));
  EXPECT_EQ(size.QuadPart, 2);
  // A negative allocation is refused with ERROR_INVALID_PARAMETER and leaves the file as it was.
  allocation.AllocationSize.QuadPart = -1;
  EXPECT_FALSE(SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof allocation));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(handle);
  EXPECT_EQ(folder.readFile("item"), "he");

  HANDLE readOnly = open(folder.win("item"), GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
  allocation.AllocationSize.QuadPart = 100;
  EXPECT_FALSE(SetFileInformationByHandle(readOnly, FileAllocationInfo, &allocation, sizeof allocation));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(readOnly);
}

} // namespace
