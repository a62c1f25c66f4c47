// DokanMain's checks and results, the Mounted/Unmounted notifications, every way a volume ends:
// DokanRemoveMountPoint from another thread or from a callback, an unmount from outside, a
// removal while files are open and an aborted connection; and a serving thread that sleeps once
// requests stop.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "memory_fs.h"
#include "mounted_volume.h"
#include "platform/text/utf.h"

namespace {

using namespace norvex::daemon::fixtures;

bool isMounted(const std::string& mountPoint) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    if (line.find(" " + mountPoint + " ") != std::string::npos) {
      return true;
    }
  }
  return false;
}

struct TempFolder {
  std::string path;
  TempFolder() {
    char pattern[] = "/tmp/norvex-dokan-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempFolder() { rmdir(path.c_str()); }
};

int mainWith(const std::u16string& mountPoint, USHORT version = DOKAN_VERSION, LPCWSTR mountOptions = nullptr) {
  MemoryFs fs;
  DOKAN_OPERATIONS ops = MemoryFs::operations();
  DOKAN_OPTIONS options{};
  options.Version = version;
  options.ThreadCount = 1;
  options.GlobalContext = reinterpret_cast<std::uintptr_t>(&fs);
  options.MountPoint = mountPoint.c_str();
  options.MountOptions = mountOptions;
  return DokanMain(&options, &ops);
}

class DokanMainTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (const std::string reason = fuseUnavailableReason(); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
  }
};

TEST_F(DokanMainTest, RefusesWhatItCannotMount) {
  TempFolder folder;
  const std::u16string wide = norvex::daemon::utf8ToUtf16(folder.path).value();
  EXPECT_EQ(mainWith(wide, 121), DOKAN_VERSION_ERROR);
  EXPECT_EQ(mainWith(wide + u"/missing"), DOKAN_MOUNT_POINT_ERROR);
  const std::string file = folder.path + "/file";
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
  EXPECT_EQ(mainWith(norvex::daemon::utf8ToUtf16(file).value()), DOKAN_MOUNT_POINT_ERROR);
  unlink(file.c_str());
  EXPECT_EQ(mainWith(u""), DOKAN_MOUNT_POINT_ERROR);
  EXPECT_EQ(DokanMain(nullptr, nullptr), DOKAN_ERROR);
  EXPECT_EQ(mainWith(wide, DOKAN_VERSION, u"no_such_option_here"), DOKAN_START_ERROR);
  // Accepted by libfuse, refused by the kernel for this kind of file system.
  EXPECT_EQ(mainWith(wide, DOKAN_VERSION, u"blksize=4096"), DOKAN_MOUNT_ERROR);
  EXPECT_FALSE(isMounted(folder.path));
}

TEST_F(DokanMainTest, SecondMountAtTheSameFolderIsRefused) {
  MemoryFs fs;
  MountedVolume volume(fs);
  ASSERT_TRUE(volume.ready());
  // The folder is a mount now, whoever serves it: the mount fails, nothing goes on top.
  EXPECT_EQ(mainWith(volume.mountPointWide()), DOKAN_MOUNT_ERROR);
  EXPECT_EQ(DokanRemoveMountPoint(u"/tmp/norvex-dokan-not-mounted"), FALSE);
}

TEST_F(DokanMainTest, RemoveFromAnotherThreadEndsMainAfterTheNotifications) {
  MemoryFs fs;
  MountedVolume volume(fs);
  ASSERT_TRUE(volume.ready());
  EXPECT_TRUE(isMounted(volume.mountPoint()));
  BOOL removed = FALSE;
  std::thread stopper([&] { removed = DokanRemoveMountPoint(volume.mountPointWide().c_str()); });
  stopper.join();
  EXPECT_EQ(removed, TRUE);
  EXPECT_EQ(volume.waitForEnd(10), DOKAN_SUCCESS);
  EXPECT_FALSE(isMounted(volume.mountPoint()));
  EXPECT_EQ(fs.events(), (std::vector<std::string>{"Mounted", "Unmounted"}));
}

TEST_F(DokanMainTest, UnmountFromOutsideEndsMain) {
  for (const char* tool : {"umount", "fusermount3"}) {
    SCOPED_TRACE(tool);
    MemoryFs fs;
    MountedVolume volume(fs);
    ASSERT_TRUE(volume.ready());
    const std::vector<std::string> command = std::string(tool) == "umount"
                                                 ? std::vector<std::string>{"umount", volume.mountPoint()}
                                                 : std::vector<std::string>{"fusermount3", "-u", volume.mountPoint()};
    EXPECT_EQ(runProgram(command), 0);
    EXPECT_EQ(volume.waitForEnd(10), DOKAN_SUCCESS);
    EXPECT_FALSE(isMounted(volume.mountPoint()));
    EXPECT_EQ(fs.events(), (std::vector<std::string>{"Mounted", "Unmounted"}));
  }
}

TEST_F(DokanMainTest, RemoveFromInsideACallbackDoesNotDeadlock) {
  MemoryFs fs;
  char pattern[] = "/tmp/norvex-dokan-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  fs.removeInMounted = norvex::daemon::utf8ToUtf16(folder).value();
  DOKAN_OPERATIONS ops = MemoryFs::operations();
  DOKAN_OPTIONS options{};
  options.Version = DOKAN_VERSION;
  options.ThreadCount = 1;
  options.GlobalContext = reinterpret_cast<std::uintptr_t>(&fs);
  options.MountPoint = fs.removeInMounted.c_str();
  std::atomic<int> result{INT_MIN};
  std::thread runner([&] { result = DokanMain(&options, &ops); });
  // The kernel sends its first request once mount(2) returns; stat it so it does. Only the kernel
  // decides when that is, so this polls, for 5 s at most.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (result == INT_MIN && std::chrono::steady_clock::now() < deadline) {
    struct stat st {};
    stat(folder.c_str(), &st);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(result.load(), DOKAN_SUCCESS);
  if (result == INT_MIN) {
    DokanRemoveMountPoint(fs.removeInMounted.c_str());
  }
  runner.join();
  EXPECT_FALSE(isMounted(folder));
  EXPECT_EQ(fs.events(), (std::vector<std::string>{"Mounted", "Unmounted"}));
  rmdir(folder.c_str());
}

// A removal detaches the volume at once, as a lazy unmount does, but a file still open stays
// served: what the program writes after the removal arrives, and the end comes with its close.
// A second removal ends the serving at once, and the handles still open are closed.
TEST_F(DokanMainTest, RemoveWithAnOpenFileServesItUntilItIsClosed) {
  for (const bool insist : {false, true}) {
    SCOPED_TRACE(insist ? "removed twice" : "removed once");
    MemoryFs fs;
    fs.addFile(u"\\open", "");
    MountedVolume volume(fs);
    ASSERT_TRUE(volume.ready());
    const int fd = open(volume.path("open").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "before", 6), 6);
    EXPECT_EQ(DokanRemoveMountPoint(volume.mountPointWide().c_str()), TRUE);
    EXPECT_FALSE(isMounted(volume.mountPoint())) << "nothing new reaches the volume";
    if (insist) {
      EXPECT_EQ(DokanRemoveMountPoint(volume.mountPointWide().c_str()), TRUE);
      EXPECT_EQ(volume.waitForEnd(10), DOKAN_SUCCESS);
      const auto log = fs.log();
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(log[log.size() - 2], "Cleanup \\open");
      EXPECT_EQ(log.back(), "CloseFile \\open");
      EXPECT_EQ(write(fd, "after", 5), -1);
      EXPECT_EQ(errno, ENOTCONN);
      close(fd);
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(volume.ended()) << "a file is still open";
    EXPECT_EQ(write(fd, " after", 6), 6);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(volume.waitForEnd(10), DOKAN_SUCCESS);
    EXPECT_EQ(fs.contents(u"\\open"), "before after");
    EXPECT_EQ(fs.events(), (std::vector<std::string>{"Mounted", "Unmounted"}));
  }
}

// The connection aborted through /sys/fs/fuse/connections/N/abort: the volume ends and leaves no
// dead mount behind.
TEST_F(DokanMainTest, AnAbortedConnectionEndsMainAndComesOffTheMountPoint) {
  MemoryFs fs;
  MountedVolume volume(fs);
  ASSERT_TRUE(volume.ready());
  std::string device;
  {
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
      if (line.find(" " + volume.mountPoint() + " ") != std::string::npos) {
        std::istringstream fields(line);
        std::string id, parent;
        fields >> id >> parent >> device;
      }
    }
  }
  ASSERT_FALSE(device.empty());
  const std::string abortFile = "/sys/fs/fuse/connections/" + device.substr(device.find(':') + 1) + "/abort";
  if (access(abortFile.c_str(), W_OK) != 0) {
    GTEST_SKIP() << "the FUSE control file system is not mounted at /sys/fs/fuse/connections";
  }
  std::ofstream(abortFile) << "1";
  EXPECT_EQ(volume.waitForEnd(10), DOKAN_SUCCESS);
  EXPECT_FALSE(isMounted(volume.mountPoint()));
}

TEST_F(DokanMainTest, SeveralServingThreadsServeAndStop) {
  MemoryFs fs;
  MountedVolume volume(fs, 4);
  ASSERT_TRUE(volume.ready());
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Appended, not `"w" + std::to_string(t)`: GCC 12 at -O3 inlines that insert-at-front
        // and warns about an overlapping copy that cannot happen (-Wrestrict).
        const std::string name =
            volume.path(std::string("w").append(std::to_string(t)).append("_").append(std::to_string(i)));
        const int fd = open(name.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0 || write(fd, "abc", 3) != 3) {
          ++failures;
        }
        close(fd);
        if (unlink(name.c_str()) != 0) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(DokanRemoveMountPoint(volume.mountPointWide().c_str()), TRUE);
  EXPECT_EQ(volume.waitForEnd(10), DOKAN_SUCCESS);
}

// After a burst of requests, during which the serving thread looks for the next one without
// sleeping, an idle volume costs no processor time, and the next request is still served.
TEST_F(DokanMainTest, AServingThreadSleepsOnceRequestsStop) {
  MemoryFs fs;
  MountedVolume volume(fs);
  ASSERT_TRUE(volume.ready());
  const std::string name = volume.path("burst");
  for (int i = 0; i < 300; ++i) {
    const int fd = open(name.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    close(fd);
    ASSERT_EQ(unlink(name.c_str()), 0);
  }
  const auto processorTime = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto before = processorTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto spentMs = std::chrono::duration_cast<std::chrono::milliseconds>(processorTime() - before).count();
  // A thread that kept looking would spend the whole half second.
  EXPECT_LT(spentMs, 100);
  struct stat st {};
  EXPECT_EQ(stat(volume.mountPoint().c_str(), &st), 0);
  EXPECT_EQ(DokanRemoveMountPoint(volume.mountPointWide().c_str()), TRUE);
  EXPECT_EQ(volume.waitForEnd(10), DOKAN_SUCCESS);
}

} // namespace
