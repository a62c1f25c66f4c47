/*
 * Checks the layer's volume queries against the host. The free-space test compares the layer's
 * totals with statvfs for a fresh temporary folder, checks the order of the three figures, and
 * checks that a missing path fails with a code. The volume-information test shows that only the
 * root folder "/" and a drive root such as "C:\" answer, that all of them report the same serial,
 * name-length limit and name, and that a name buffer too small to hold the name fails.
 */
#include "platform/win32/windows.h"

#include "win32_folder.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

using norvex::daemon::fixtures::Win32Folder;

namespace {

TEST(Volume, FreeSpaceAgreesWithStatvfs) {
  Win32Folder folder;
  ULARGE_INTEGER available{};
  ULARGE_INTEGER total{};
  ULARGE_INTEGER free{};
  // The POSIX path is only widened, not turned to backslashes, so this also shows that forward
  // slashes are accepted.
  ASSERT_TRUE(GetDiskFreeSpaceExW(norvex::daemon::fixtures::wide(folder.path()).c_str(), &available, &total, &free));
  struct statvfs status {};
  ASSERT_EQ(::statvfs(folder.path().c_str(), &status), 0);
  // Each operand is cast to ULONGLONG before multiplying so the product is computed in 64 bits;
  // the layer's total must be exactly blocks times fragment size.
  EXPECT_EQ(total.QuadPart, ULONGLONG(status.f_blocks) * status.f_frsize);
  EXPECT_GT(total.QuadPart, 0u);
  // The expected order is available ≤ free ≤ total, as with an unprivileged caller's quota against
  // the whole disk.
  EXPECT_LE(available.QuadPart, free.QuadPart);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  // With all three out-pointers null the call still succeeds; win("") yields the folder path
  // ending in a backslash.
  EXPECT_TRUE(GetDiskFreeSpaceExW(folder.win("").c_str(), nullptr, nullptr, nullptr));
  // The parent "absent" does not exist, so the path cannot be walked and the call must fail.
  EXPECT_FALSE(GetDiskFreeSpaceExW(folder.win("absent\\x").c_str(), &available, &total, &free));
  // GetLastError is read at once, before any other layer call can overwrite the code.
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(Volume, InformationOnlyForRealFolders) {
  DWORD serial = 0;
  DWORD length = 0;
  DWORD flags = 0;
  WCHAR name[64] = {};
  // "/tmp" is a real folder but not a volume root, so it is refused with ERROR_INVALID_NAME.
  EXPECT_FALSE(GetVolumeInformationW(u"/tmp", nullptr, 0, &serial, &length, &flags, name, 64));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  // A drive letter without its trailing backslash is not taken as a root.
  EXPECT_FALSE(GetVolumeInformationW(u"C:", nullptr, 0, &serial, &length, &flags, name, 64));

  ASSERT_TRUE(GetVolumeInformationW(u"/", nullptr, 0, &serial, &length, &flags, name, 64));
  EXPECT_GT(length, 0u);
  EXPECT_TRUE(flags & FILE_CASE_SENSITIVE_SEARCH);
  const std::u16string rootName = name;
  EXPECT_FALSE(rootName.empty());

  // A drive root, as the driver builds it from a mount point's first character, is the root folder.
  for (const char16_t* driveRoot : {u"/:\\", u"C:\\"}) {
    DWORD driveSerial = 0;
    DWORD driveLength = 0;
    WCHAR driveName[64] = {};
    ASSERT_TRUE(GetVolumeInformationW(driveRoot, nullptr, 0, &driveSerial, &driveLength, nullptr, driveName, 64));
    EXPECT_EQ(driveSerial, serial);
    EXPECT_EQ(driveLength, length);
    EXPECT_EQ(std::u16string(driveName), rootName);
  }
  // The root name was shown non-empty above, so one unit cannot hold it plus its terminator.
  EXPECT_FALSE(GetVolumeInformationW(u"/", nullptr, 0, nullptr, nullptr, nullptr, name, 1)); // name won't fit
}

} // namespace
