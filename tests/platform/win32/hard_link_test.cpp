// CreateHardLinkW: one item under two names, the refusals, and how the storage file system's
// answers read.
#include "platform/win32/hard_link.h"

#include "platform/win32/errno_map.h"
#include "platform/win32/windows.h"

#include "win32_folder.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace norvex::daemon {
namespace {

using fixtures::Win32Folder;

ino_t inodeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

TEST(CreateHardLink, GivesTheFileASecondNameAndRefusesWhatLinuxRefuses) {
  Win32Folder folder;
  folder.writeFile("file", "abc");
  std::filesystem::create_directory(folder.posix("sub"));
  ASSERT_TRUE(CreateHardLinkW(folder.win("sub/second").c_str(), folder.win("file").c_str(), nullptr));
  EXPECT_EQ(inodeOf(folder.posix("sub/second")), inodeOf(folder.posix("file")));
  BY_HANDLE_FILE_INFORMATION information{};
  HANDLE handle =
      CreateFileW(folder.win("file").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(GetFileInformationByHandle(handle, &information));
  CloseHandle(handle);
  EXPECT_EQ(information.nNumberOfLinks, 2u);

  struct Refused {
    const char* name;
    const char* existing;
    DWORD error;
  };
  const Refused refused[] = {
      {"sub/second", "file", ERROR_ALREADY_EXISTS}, // a name in use stays as it is
      {"folder-link", "sub", ERROR_ACCESS_DENIED},  // folders have one name
      {"other", "missing", ERROR_FILE_NOT_FOUND},
      {"missing/other", "file", ERROR_PATH_NOT_FOUND},
  };
  for (const Refused& row : refused) {
    SetLastError(0);
    EXPECT_FALSE(CreateHardLinkW(folder.win(row.name).c_str(), folder.win(row.existing).c_str(), nullptr)) << row.name;
    EXPECT_EQ(GetLastError(), row.error) << row.name;
  }
  SECURITY_ATTRIBUTES attributes{};
  EXPECT_FALSE(CreateHardLinkW(folder.win("other").c_str(), folder.win("file").c_str(), &attributes));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A file system that has no hard links reads as "not supported", whatever word it uses for it;
// everything else reads as the one errno table says.
TEST(CreateHardLink, RefusalsOfTheFileSystemReadAsNotSupported) {
  for (const HardLinkRefusal& row : hardLinkRefusals()) {
    EXPECT_EQ(win32ErrorOfHardLink(row.errnoValue), row.win32Error) << row.errnoValue;
    EXPECT_EQ(row.win32Error, ERROR_NOT_SUPPORTED) << row.errnoValue;
  }
  EXPECT_EQ(win32ErrorOfHardLink(ENOTSUP), ERROR_NOT_SUPPORTED);
  for (const int other : {EMLINK, ENOSPC, EACCES, EROFS}) {
    EXPECT_EQ(win32ErrorOfHardLink(other), win32ErrorFromErrno(other)) << other;
  }
  EXPECT_EQ(win32ErrorOfHardLink(EMLINK), ERROR_TOO_MANY_LINKS);
}

} // namespace
} // namespace norvex::daemon
