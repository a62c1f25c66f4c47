// The driver's pure arithmetic: plain sizes, the reported usage, the serial number and the exit
// codes of a mount, and the status of a path that has no storage path.
#include "driver/mount_result.h"
#include "driver/path_status.h"
#include "driver/plain_size.h"
#include "driver/usage.h"
#include "driver/volume_serial.h"
#include "platform/win32/windows.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace norvex::daemon {
namespace {

TEST(DriverPlainSize, SubtractsTheHeaderAndBorrowsFromTheHighHalf) {
  struct Row {
    DWORD low, high;
    std::uint64_t header;
    DWORD expectedLow, expectedHigh;
  };
  const Row rows[] = {
      {8, 0, 8, 0, 0},           // header only
      {5, 0, 8, 0, 0},           // shorter than the header
      {0, 0, 8, 0, 0},           // empty storage file
      {108, 0, 8, 100, 0},       // ordinary file
      {3, 1, 8, 0xFFFFFFFBu, 0}, // 2^32 + 3 bytes: 2^32 - 5 after the borrow
      {7, 5, 8, 0xFFFFFFFFu, 4}, // borrow from a larger high half
      {20, 2, 12, 8, 2},         // 12-byte header without borrow
      {0xFFFFFFFFu, 0xFFFFFFFFu, 8, 0xFFFFFFF7u, 0xFFFFFFFFu},
      {42, 0, 0, 42, 0}, // no header
  };
  for (const Row& row : rows) {
    DWORD low = row.low;
    DWORD high = row.high;
    toPlainSize(low, high, row.header);
    EXPECT_EQ(low, row.expectedLow) << row.low << "/" << row.high;
    EXPECT_EQ(high, row.expectedHigh) << row.low << "/" << row.high;
  }
}

TEST(DriverUsage, BoundsFreeSpaceByQuotaAndDisk) {
  struct Row {
    std::int64_t quota, used;
    std::uint64_t available, diskTotal;
    std::uint64_t expectedFree, expectedTotal;
  };
  const Row rows[] = {
      {10'000'000, 4'000'000, 100'000'000, 500'000'000, 6'000'000, 10'000'000},
      {10'000'000, 4'000'000, 1'000'000, 500'000'000, 1'000'000, 10'000'000},       // disk fuller than the quota
      {10'000'000, 12'000'000, 100'000'000, 500'000'000, 0, 10'000'000},            // used beyond the quota
      {900'000'000, 4'000'000, 100'000'000, 500'000'000, 100'000'000, 500'000'000}, // quota beyond the disk
      {900'000'000, 4'000'000, 800'000'000, 500'000'000, 800'000'000, 500'000'000},
      {0, 0, 100'000'000, 500'000'000, 0, 0},            // no quota
      {-1, 0, 100'000'000, 500'000'000, 0, 500'000'000}, // negative quota seen unsigned
      {10'000'000, 4'000'000, 0, 0, 0, 0},               // disk could not be queried
      {INT64_MAX, INT64_MIN, 7, 100, 7, 100},            // no overflow in the remainder
  };
  for (const Row& row : rows) {
    const Usage usage = computeUsage(row.quota, row.used, row.available, row.diskTotal);
    EXPECT_EQ(usage.freeBytes, row.expectedFree) << row.quota << " " << row.used;
    EXPECT_EQ(usage.totalBytes, row.expectedTotal) << row.quota << " " << row.used;
  }
}

TEST(DriverUsage, AnExtensionFitsTheQuotaAndTheDiskLessItsMargin) {
  struct Row {
    std::int64_t quota, used;
    std::uint64_t available, diskTotal;
    std::uint64_t expectedRoom;
  };
  constexpr std::uint64_t GiB = 1ULL << 30;
  const Row rows[] = {
      {10'000'000, 4'000'000, 100'000'000, 500'000'000, 6'000'000},  // the quota bounds it
      {900'000'000, 0, 100'000'000, 500'000'000, 95'000'000},        // the disk less 1%
      {INT64_MAX, 0, 2 * GiB, 1000 * GiB, 2 * GiB - (256ULL << 20)}, // a margin of at most 256 MiB
      {INT64_MAX, 0, 1'000'000, 500'000'000, 0},                     // the disk within its margin
      {10'000'000, 12'000'000, 100'000'000, 500'000'000, 0},         // used beyond the quota
      {10'000'000, 4'000'000, 0, 0, 6'000'000},                      // disk unknown: the quota alone
  };
  for (const Row& row : rows) {
    EXPECT_EQ(extensionRoom(row.quota, row.used, row.available, row.diskTotal), row.expectedRoom)
        << row.quota << " " << row.used << " " << row.available;
  }
}

TEST(DriverUsage, QuotaRemainderNeverNegative) {
  EXPECT_EQ(quotaRemainder(10, 4), 6);
  EXPECT_EQ(quotaRemainder(10, 10), 0);
  EXPECT_EQ(quotaRemainder(10, 11), 0);
  EXPECT_EQ(quotaRemainder(-5, 0), 0);
  EXPECT_EQ(quotaRemainder(INT64_MAX, -1), INT64_MAX);
}

TEST(DriverVolumeSerial, IsTheLowHalfOfFnv1aOverUtf16LittleEndian) {
  EXPECT_EQ(volumeSerialNumber(u"abc"), 0x5111225Du);
  // Empty text: the low half of the offset basis.
  EXPECT_EQ(volumeSerialNumber(u""), 0x84222325u);
  // The high byte of each unit counts: a non-Latin letter differs from its low byte alone.
  EXPECT_NE(volumeSerialNumber(u"\u0141"), volumeSerialNumber(u"A"));
}

TEST(DriverMountResult, MapsEachDokanResultToItsExitCode) {
  const std::pair<int, std::uint32_t> rows[] = {{0, 4},    {-3, 211}, {-7, 212}, {-4, 213}, {-5, 215},
                                                {-6, 216}, {-1, 216}, {-2, 216}, {1, 216},  {-8, 216}};
  for (const auto& [result, code] : rows) {
    EXPECT_EQ(exitCodeForMountResult(result), code) << result;
  }
}

TEST(DriverPathStatus, EachOutcomeLeavesTheErrorOfAMissedCall) {
  struct Row {
    StoragePath::Outcome outcome;
    DWORD error;
  };
  const Row rows[] = {
      {StoragePath::Outcome::Translated, ERROR_SUCCESS},
      {StoragePath::Outcome::NameUnknown, ERROR_FILE_NOT_FOUND},
      {StoragePath::Outcome::FolderUnknown, ERROR_PATH_NOT_FOUND},
      {StoragePath::Outcome::Reserved, ERROR_ACCESS_DENIED},
      {StoragePath::Outcome::Refused, ERROR_GEN_FAILURE},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(pathError(row.outcome), row.error) << static_cast<int>(row.outcome);
    SetLastError(0);
    setPathError(StoragePath{row.outcome, {}});
    EXPECT_EQ(GetLastError(), row.error);
  }
}

} // namespace
} // namespace norvex::daemon
