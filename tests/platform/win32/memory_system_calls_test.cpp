// What only the in-memory calls have: a capacity that fills like a disk, a reset, descriptor
// numbers no real call can mistake for its own, and one lock that keeps concurrent callers apart.
// Everything they share with the kernel's calls is in system_calls_conformance_test.cpp.
#include "platform/win32/test_doubles/memory_system_calls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace norvex::daemon {
namespace {

TEST(MemorySystemCalls, AFullCapacityRefusesGrowthWithENOSPC) {
  MemorySystemCalls calls;
  calls.setCapacity(10);
  const int fd = calls.open("/file", O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(calls.pwrite(fd, "12345678", 8, 0), 8);
  EXPECT_EQ(calls.pwrite(fd, "abcd", 4, 6), 4); // 2 bytes of growth: fits
  EXPECT_EQ(calls.pwrite(fd, "wxyz", 4, 8), 2); // what fits is written, as on a disk
  EXPECT_EQ(calls.pwrite(fd, "!", 1, 10), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(calls.ftruncate(fd, 11), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(calls.pwrite(fd, "AB", 2, 0), 2); // overwriting needs no room
  EXPECT_EQ(calls.fileBytes("/file"), (std::vector<std::uint8_t>{'A', 'B', '3', '4', '5', '6', 'a', 'b', 'w', 'x'}));
  // The room comes back once the last name and the last descriptor are gone.
  ASSERT_EQ(calls.unlinkat(AT_FDCWD, "/file", 0), 0);
  EXPECT_EQ(calls.open("/other", O_RDWR | O_CREAT | O_EXCL, 0600), fd + 1);
  EXPECT_EQ(calls.pwrite(fd + 1, "x", 1, 0), -1);
  EXPECT_EQ(errno, ENOSPC);
  calls.close(fd);
  EXPECT_EQ(calls.pwrite(fd + 1, "0123456789", 10, 0), 10);
}

// A reservation past the end takes its room at once, as on a disk: growth into it needs no more,
// and a cut below the end gives it back.
TEST(MemorySystemCalls, AReservationCountsAgainstTheCapacity) {
  MemorySystemCalls calls;
  calls.setCapacity(10);
  const int fd = calls.open("/file", O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(calls.pwrite(fd, "ab", 2, 0), 2);
  EXPECT_EQ(calls.fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 11), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(calls.fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 8), 0);
  EXPECT_EQ(calls.fileBytes("/file")->size(), 2u);
  const int other = calls.open("/other", O_RDWR | O_CREAT | O_EXCL, 0600);
  EXPECT_EQ(calls.pwrite(other, "0123", 4, 0), 2) << "8 of the 10 bytes are taken";
  EXPECT_EQ(calls.pwrite(fd, "cdefgh", 6, 2), 6) << "growth into the reservation";
  EXPECT_EQ(calls.ftruncate(fd, 1), 0);
  EXPECT_EQ(calls.pwrite(other, "23456789", 8, 2), 7);
  EXPECT_EQ(calls.fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 1), -1);
  EXPECT_EQ(errno, EOPNOTSUPP);
  calls.close(other);
  calls.close(fd);
}

TEST(MemorySystemCalls, DescriptorsAreNoRealCallsAndResetForgetsAll) {
  MemorySystemCalls calls;
  ASSERT_TRUE(calls.makeFolders("/a/b"));
  const int first = calls.open("/a/b", O_PATH | O_DIRECTORY, 0);
  const int second = calls.open("/a", O_PATH | O_DIRECTORY, 0);
  ASSERT_GE(first, 1 << 30);
  EXPECT_EQ(second, first + 1);
  struct stat status {};
  EXPECT_EQ(::fstat(first, &status), -1); // a call past the seam touches no real file
  EXPECT_EQ(errno, EBADF);
  calls.close(first);
  EXPECT_EQ(calls.open("/a", O_RDONLY | O_DIRECTORY, 0), first); // the lowest free number again
  EXPECT_EQ(calls.openDescriptors(), 2u);

  calls.reset();
  EXPECT_EQ(calls.openDescriptors(), 0u);
  EXPECT_EQ(calls.folderNames("/"), std::vector<std::string>{});
  EXPECT_EQ(calls.fstat(second, &status), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(MemorySystemCalls, ConcurrentCallersEachSeeTheirOwnWrites) {
  MemorySystemCalls calls;
  constexpr int writers = 4;
  constexpr int blocks = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < writers; ++t) {
    threads.emplace_back([&calls, t] {
      const std::string path = std::string("/file").append(std::to_string(t));
      const int fd = calls.open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0);
      for (int block = 0; block < blocks; ++block) {
        const char byte = static_cast<char>('a' + t);
        ASSERT_EQ(calls.pwrite(fd, &byte, 1, block), 1);
        struct stat status {};
        ASSERT_EQ(calls.fstatat(AT_FDCWD, "/", &status, 0), 0);
        ASSERT_EQ(calls.fstat(fd, &status), 0);
        ASSERT_EQ(status.st_size, block + 1);
      }
      calls.close(fd);
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < writers; ++t) {
    EXPECT_EQ(calls.fileBytes(std::string("/file").append(std::to_string(t))),
              std::vector<std::uint8_t>(blocks, static_cast<std::uint8_t>('a' + t)));
  }
  EXPECT_EQ(calls.openDescriptors(), 0u);
}

} // namespace
} // namespace norvex::daemon
