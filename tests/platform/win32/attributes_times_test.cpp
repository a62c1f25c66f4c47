/*
 * Exercises the Win32 file layer on a real POSIX folder, where folder.win gives the Win32 form of
 * a path and folder.posix the POSIX form of the same item. Read-only maps onto the POSIX write
 * bits. Hidden, system, archive and creation time are checked only where the folder supports user
 * extended attributes, so those parts skip without them. The time tests write FILETIME tick counts
 * with SetFileTime and read them back with GetFileInformationByHandle. The last two tests check
 * that an open handle stays with its item after a rename, not with the path it was opened under.
 */
#include "platform/win32/windows.h"

#include "win32_folder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using norvex::daemon::fixtures::Win32Folder;

namespace {

TEST(Attributes, FromTypeAndWriteBit) {
  Win32Folder folder;
  folder.writeFile("file", "");
  std::filesystem::create_directory(folder.posix("sub"));
  // A plain writable file has no other bits, so it reports FILE_ATTRIBUTE_NORMAL rather than 0.
  EXPECT_EQ(GetFileAttributesW(folder.win("file").c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW(folder.win("sub").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  // A missing last part gives ERROR_FILE_NOT_FOUND; a missing folder on the way gives
  // ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(GetFileAttributesW(folder.win("absent").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(folder.win("absent\\x").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  ASSERT_TRUE(SetFileAttributesW(folder.win("file").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(folder.win("file").c_str()), FILE_ATTRIBUTE_READONLY);
  struct stat status {};
  ::stat(folder.posix("file").c_str(), &status);
  // READONLY clears the write bits of owner, group and others alike (mask 0222).
  EXPECT_EQ(status.st_mode & 0222, 0u); // no one may write
  // Attributes 0 give the owner's write bit back, and the file reads as NORMAL again.
  ASSERT_TRUE(SetFileAttributesW(folder.win("file").c_str(), 0));
  EXPECT_EQ(GetFileAttributesW(folder.win("file").c_str()), FILE_ATTRIBUTE_NORMAL);
  ::stat(folder.posix("file").c_str(), &status);
  EXPECT_NE(status.st_mode & S_IWUSR, 0u);
}

TEST(Attributes, HiddenSystemArchiveRoundTrip) {
  Win32Folder folder;
  if (!folder.supportsUserXattrs()) {
    GTEST_SKIP() << "no user extended attributes on " << folder.path();
  }
  folder.writeFile("file", "");
  std::filesystem::create_directory(folder.posix("sub"));
  const DWORD cases[] = {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE,
                         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_ARCHIVE};
  // Each value is set and must read back exactly, so read-only combined with the stored bits does
  // not disturb them.
  for (DWORD attributes : cases) {
    ASSERT_TRUE(SetFileAttributesW(folder.win("file").c_str(), attributes));
    EXPECT_EQ(GetFileAttributesW(folder.win("file").c_str()), attributes);
  }
  // Bits that are not kept are dropped; the folder bit comes from the type alone.
  ASSERT_TRUE(SetFileAttributesW(folder.win("sub").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY));
  EXPECT_EQ(GetFileAttributesW(folder.win("sub").c_str()), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);

  // Attributes given at creation are kept, and show in a listing.
  HANDLE handle =
      CreateFileW(folder.win("hidden").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  CloseHandle(handle);
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(folder.win("hid*").c_str(), &entry);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  // A listing reports the same bits for the new file as GetFileAttributesW does.
  EXPECT_EQ(entry.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN);
  FindClose(find);

  // CREATE_ALWAYS gives an overwritten file the bits it names, none included; OPEN_ALWAYS keeps
  // the file's own.
  const struct {
    DWORD disposition;
    DWORD given;
    DWORD after;
  } opens[] = {
      {CREATE_ALWAYS, 0, FILE_ATTRIBUTE_NORMAL},
      {CREATE_ALWAYS, FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_SYSTEM},
      {OPEN_ALWAYS, 0, FILE_ATTRIBUTE_HIDDEN},
  };
  // Each row first sets HIDDEN, so the result shows whether the open kept it or replaced it.
  for (const auto& open : opens) {
    ASSERT_TRUE(SetFileAttributesW(folder.win("hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
    handle =
        CreateFileW(folder.win("hidden").c_str(), GENERIC_WRITE, 0, nullptr, open.disposition, open.given, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
    EXPECT_EQ(GetFileAttributesW(folder.win("hidden").c_str()), open.after) << open.disposition << " " << open.given;
  }
  // A file that CREATE_ALWAYS makes new has no bits unless given some.
  handle = CreateFileW(folder.win("new").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  CloseHandle(handle);
  EXPECT_EQ(GetFileAttributesW(folder.win("new").c_str()), FILE_ATTRIBUTE_NORMAL);
}

// Splits a 64-bit tick count into FILETIME's low and high 32-bit halves, and ticksOf joins them
// back: e.g. 0x100000002 gives high 1 and low 2.
FILETIME ticks(std::uint64_t value) { return FILETIME{DWORD(value), DWORD(value >> 32)}; }
std::uint64_t ticksOf(const FILETIME& time) { return (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

TEST(Times, SetFileTimeRoundTripAndNullLeavesAlone) {
  Win32Folder folder;
  folder.writeFile("file", "x");
  HANDLE handle =
      CreateFileW(folder.win("file").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  const std::uint64_t access = 133444736001234500ull; // 2023-11-14, 100-ns exact
  const std::uint64_t write = 125911584000000000ull;  // 2000-01-01
  FILETIME accessTime = ticks(access);
  FILETIME writeTime = ticks(write);
  // The null creation time leaves that time alone; both given times must come back to the exact
  // tick, not rounded to whole seconds.
  ASSERT_TRUE(SetFileTime(handle, nullptr, &accessTime, &writeTime));
  BY_HANDLE_FILE_INFORMATION info{};
  ASSERT_TRUE(GetFileInformationByHandle(handle, &info));
  EXPECT_EQ(ticksOf(info.ftLastAccessTime), access);
  EXPECT_EQ(ticksOf(info.ftLastWriteTime), write);

  // 10'000'000 ticks of 100 ns is one second later.
  FILETIME laterWrite = ticks(write + 10'000'000);
  ASSERT_TRUE(SetFileTime(handle, nullptr, nullptr, &laterWrite));
  ASSERT_TRUE(GetFileInformationByHandle(handle, &info));
  EXPECT_EQ(ticksOf(info.ftLastAccessTime), access); // untouched
  EXPECT_EQ(ticksOf(info.ftLastWriteTime), write + 10'000'000);

  // Creation time is tried only where user extended attributes exist; setting it must leave the
  // write time from the step before.
  if (folder.supportsUserXattrs()) {
    FILETIME created = ticks(write - 10'000'000);
    ASSERT_TRUE(SetFileTime(handle, &created, nullptr, nullptr));
    ASSERT_TRUE(GetFileInformationByHandle(handle, &info));
    EXPECT_EQ(ticksOf(info.ftCreationTime), write - 10'000'000);
    EXPECT_EQ(ticksOf(info.ftLastWriteTime), write + 10'000'000);
  }
  CloseHandle(handle);

  // Folders opened with backup semantics take times too.
  std::filesystem::create_directory(folder.posix("sub"));
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, and FILE_WRITE_ATTRIBUTES
  // is the only access asked for, which is enough for SetFileTime here.
  HANDLE sub = CreateFileW(folder.win("sub").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(sub, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(sub, nullptr, nullptr, &writeTime));
  ASSERT_TRUE(GetFileInformationByHandle(sub, &info));
  EXPECT_EQ(ticksOf(info.ftLastWriteTime), write);
  CloseHandle(sub);
}

// A handle keeps to its item when a folder above it is renamed, even with another item now at the
// path it was opened under: its attributes and creation time are the moved item's.
TEST(Times, AHandleKeepsToItsItemAfterItsFolderMoves) {
  Win32Folder folder;
  if (!folder.supportsUserXattrs()) {
    GTEST_SKIP() << "no user extended attributes on " << folder.path();
  }
  std::filesystem::create_directory(folder.posix("a"));
  folder.writeFile("a/file", "");
  ASSERT_TRUE(SetFileAttributesW(folder.win("a/file").c_str(), FILE_ATTRIBUTE_HIDDEN));
  HANDLE handle =
      CreateFileW(folder.win("a/file").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // The folder moves to b, and a fresh a/file marked SYSTEM takes the old path, so looking up by
  // path would now give SYSTEM.
  std::filesystem::rename(folder.posix("a"), folder.posix("b"));
  std::filesystem::create_directory(folder.posix("a"));
  folder.writeFile("a/file", "");
  ASSERT_TRUE(SetFileAttributesW(folder.win("a/file").c_str(), FILE_ATTRIBUTE_SYSTEM));

  BY_HANDLE_FILE_INFORMATION info{};
  ASSERT_TRUE(GetFileInformationByHandle(handle, &info));
  // The handle still reports HIDDEN, the moved file's attribute.
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN);
  const std::uint64_t created = 125911584000000000ull; // 2000-01-01
  FILETIME creationTime = ticks(created);
  // Set through the handle, the creation time must land on b/file, while the new a/file keeps its
  // own, as the two opens below check.
  ASSERT_TRUE(SetFileTime(handle, &creationTime, nullptr, nullptr));
  CloseHandle(handle);

  handle = CreateFileW(folder.win("b/file").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(GetFileInformationByHandle(handle, &info));
  EXPECT_EQ(ticksOf(info.ftCreationTime), created);
  CloseHandle(handle);
  handle = CreateFileW(folder.win("a/file").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(GetFileInformationByHandle(handle, &info));
  EXPECT_NE(ticksOf(info.ftCreationTime), created);
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_SYSTEM);
  CloseHandle(handle);
}

// A handle for attributes alone holds the item without its data; its times still go to that very
// item, not to whatever the path it was opened under leads to now.
TEST(Times, AnAttributeOnlyHandleSetsTimesOnItsOwnItemAfterItsFolderMoves) {
  Win32Folder folder;
  std::filesystem::create_directory(folder.posix("a"));
  folder.writeFile("a/file", "");
  HANDLE handle = CreateFileW(folder.win("a/file").c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  char byte = 0;
  DWORD count = 0;
  // Opened for attributes alone, the handle gives no data, so ReadFile fails.
  EXPECT_FALSE(ReadFile(handle, &byte, 1, &count, nullptr)); // no data through it
  std::filesystem::rename(folder.posix("a"), folder.posix("b"));
  std::filesystem::create_directory(folder.posix("a"));
  folder.writeFile("a/file", "");

  const std::uint64_t written = 125911584000000000ull; // 2000-01-01
  FILETIME writeTime = ticks(written);
  // The write time must reach the moved file, which stat confirms below.
  ASSERT_TRUE(SetFileTime(handle, nullptr, nullptr, &writeTime));
  BY_HANDLE_FILE_INFORMATION info{};
  ASSERT_TRUE(GetFileInformationByHandle(handle, &info));
  EXPECT_EQ(ticksOf(info.ftLastWriteTime), written);
  CloseHandle(handle);

  struct stat moved {};
  struct stat made {};
  ASSERT_EQ(::stat(folder.posix("b/file").c_str(), &moved), 0);
  ASSERT_EQ(::stat(folder.posix("a/file").c_str(), &made), 0);
  // 125911584000000000 ticks is 12591158400 seconds from the FILETIME start; taking off the
  // 11644473600 seconds between that start and the Unix one leaves 946684800.
  EXPECT_EQ(moved.st_mtim.tv_sec, 946684800); // 2000-01-01 in Unix time
  // The new a/file was never given that time.
  EXPECT_NE(made.st_mtim.tv_sec, 946684800);
}

} // namespace
