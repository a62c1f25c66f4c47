/*
 * Checks renaming by handle through SetFileInformationByHandle with FileRenameInfo, using a record
 * built the way callers build one. renameByHandle allocates a zeroed buffer for the fixed header
 * plus the name and its terminator and fills it in; openForWriting opens with DELETE access and
 * backup semantics, so folders can be opened as well as files. The tests pin the record layout and
 * cover moving within and across folders while the handle keeps writing into the item. They also
 * cover the replace flag, folders that keep their contents, and records whose lengths do not fit.
 */
#include "platform/win32/windows.h"

#include "win32_folder.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

using norvex::daemon::fixtures::Win32Folder;

namespace {

// A FILE_RENAME_INFO with room for the name and its terminator, as callers build it.
BOOL renameByHandle(HANDLE handle, const std::u16string& target, bool replace) {
  // With the name offset pinned at 20 and two-byte WCHARs, a 3-character target needs 20 + (3 + 1)
  // * 2 = 28 bytes.
  std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + (target.size() + 1) * sizeof(WCHAR);
  // The trailing () zeroes the whole buffer, so the terminator after the copied name and any
  // header padding are 0.
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]());
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
  info->ReplaceIfExists = replace ? 1 : 0;
  info->RootDirectory = nullptr;
  // The length is in bytes and leaves out the terminator.
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(WCHAR));
  std::copy(target.begin(), target.end(), info->FileName);
  return SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(size));
}

HANDLE openForWriting(const std::u16string& path) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

TEST(RenameByHandle, LayoutOfTheRecord) {
  // These figures are what the size computation in renameByHandle depends on; if the layout
  // changes, the buffer sizes change with it.
  EXPECT_EQ(offsetof(FILE_RENAME_INFO, FileName), 20u);
  EXPECT_EQ(sizeof(FILE_RENAME_INFO), 24u);
}

TEST(RenameByHandle, PlainAndIntoAnotherFolderWithTheHandleFollowing) {
  Win32Folder folder;
  folder.writeFile("old", "abc");
  std::filesystem::create_directory(folder.posix("sub"));
  HANDLE handle = openForWriting(folder.win("old"));
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);

  ASSERT_TRUE(renameByHandle(handle, folder.win("new"), false));
  EXPECT_FALSE(std::filesystem::exists(folder.posix("old")));
  EXPECT_EQ(folder.readFile("new"), "abc");

  // A target with a folder part moves the item across folders, and the same handle stays valid.
  ASSERT_TRUE(renameByHandle(handle, folder.win("sub\\moved"), false));
  EXPECT_FALSE(std::filesystem::exists(folder.posix("new")));
  // The handle still writes into the item, and path-based calls follow it.
  LARGE_INTEGER end{};
  // A zero distance from FILE_END puts the pointer at the end, so "def" is appended to "abc".
  ASSERT_TRUE(SetFilePointerEx(handle, end, nullptr, FILE_END));
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(handle, "def", 3, &count, nullptr));
  FILETIME time{0x12345600, 0x01D00000};
  ASSERT_TRUE(SetFileTime(handle, nullptr, nullptr, &time));
  // The target has no folder part, so the item is expected to stay in sub, where it was last
  // moved.
  ASSERT_TRUE(renameByHandle(handle, u"last", false)); // a bare name stays in its folder
  CloseHandle(handle);
  EXPECT_EQ(folder.readFile("sub/last"), "abcdef");
}

TEST(RenameByHandle, ReplaceOnAndOff) {
  Win32Folder folder;
  folder.writeFile("source", "new");
  folder.writeFile("target", "old");
  std::filesystem::create_directory(folder.posix("folder"));
  HANDLE handle = openForWriting(folder.win("source"));
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);

  // With replace off, an existing target gives ERROR_ALREADY_EXISTS and keeps its content.
  EXPECT_FALSE(renameByHandle(handle, folder.win("target"), false));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(folder.readFile("target"), "old");

  EXPECT_FALSE(renameByHandle(handle, folder.win("folder"), true)); // a folder is never replaced
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(std::filesystem::is_directory(folder.posix("folder")));

  // A missing parent folder gives ERROR_PATH_NOT_FOUND, even with replace on.
  EXPECT_FALSE(renameByHandle(handle, folder.win("absent\\x"), true));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // The handle still names "source" after the three refusals, so this rename with replace on moves
  // it over "target".
  ASSERT_TRUE(renameByHandle(handle, folder.win("target"), true));
  EXPECT_EQ(folder.readFile("target"), "new");
  EXPECT_FALSE(std::filesystem::exists(folder.posix("source")));
  CloseHandle(handle);
}

TEST(RenameByHandle, FoldersKeepTheirContents) {
  Win32Folder folder;
  std::filesystem::create_directory(folder.posix("dir"));
  folder.writeFile("dir/inner", "x");
  HANDLE handle = openForWriting(folder.win("dir"));
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // A folder renamed through its handle takes its contents along.
  ASSERT_TRUE(renameByHandle(handle, folder.win("renamed"), false));
  EXPECT_EQ(folder.readFile("renamed/inner"), "x");
  CloseHandle(handle);
}

TEST(RenameByHandle, MalformedRecordsAreRefused) {
  Win32Folder folder;
  folder.writeFile("source", "");
  HANDLE handle = openForWriting(folder.win("source"));
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // The record is zeroed and sizeof(info) is 24, so only 4 bytes after the header can hold a name.
  FILE_RENAME_INFO info{};
  info.FileNameLength = 400; // claims more than the buffer holds
  EXPECT_FALSE(SetFileInformationByHandle(handle, FileRenameInfo, &info, sizeof(info)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // An odd byte count cannot be a whole number of two-byte characters.
  info.FileNameLength = 3; // half a character
  EXPECT_FALSE(SetFileInformationByHandle(handle, FileRenameInfo, &info, sizeof(info)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The same bytes passed under the FileBasicInfo class are refused with the same error.
  EXPECT_FALSE(SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof(info)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(handle);
}

} // namespace
