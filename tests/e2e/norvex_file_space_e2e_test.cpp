// Space through real mounts of norvex: fallocate that keeps the size, and extensions that the
// storage disk or the quota has no room for. The stored format has no holes, so an extension is
// stored in full; one that cannot fit is refused before anything is written.
#include "norvex_runs.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace norvex::e2e {
namespace {

namespace fs = std::filesystem;

class NorvexFileSpace : public NorvexRuns {
protected:
  // Runs a program of the system to its end: its exit code and output.
  std::pair<int, std::string> run(const std::string& program, const std::vector<std::string>& arguments) {
    Program tool(program, arguments, environment(), folders.root + "/tool." + std::to_string(runs++) + ".log");
    watchdog.watch(tool.pid());
    return {tool.wait(std::chrono::seconds(60)).value_or(-1), tool.output()};
  }

  // The disk space a file takes.
  static std::uint64_t allocatedBytes(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_blocks) * 512 : 0;
  }

  // The one storage file of `size` bytes in `storage`; empty when there is none.
  static std::string storageFileOfSize(const std::string& storage, std::uint64_t size) {
    for (const auto& entry : fs::directory_iterator(storage)) {
      if (entry.is_regular_file() && entry.path().filename() != ".iv_list" && entry.file_size() == size) {
        return entry.path().string();
      }
    }
    return "";
  }
};

// The bytes in use on the disk that holds `path`.
std::uint64_t diskUsed(const std::string& path) {
  struct statvfs status {};
  if (::statvfs(path.c_str(), &status) != 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(status.f_blocks - status.f_bfree) * status.f_frsize;
}

// A small disk of its own for the storage, unmounted at the end whatever happens.
struct SmallDisk {
  explicit SmallDisk(std::string folder) : path(std::move(folder)) {
    fs::create_directories(path);
    mounted = ::mount("norvex-test", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=32m,mode=0700") == 0;
    error = mounted ? 0 : errno;
  }
  ~SmallDisk() {
    if (mounted && ::umount2(path.c_str(), 0) != 0) {
      ::umount2(path.c_str(), MNT_DETACH);
    }
  }
  std::string path;
  bool mounted = false;
  int error = 0;
};

TEST_F(NorvexFileSpace, FallocateKeepingTheSizeReservesTheStorageAndKeepsTheSize) {
  ASSERT_EQ(mount(folders.storage, folders.mount).first, 0);
  const std::string file = folders.mount + "/download.part";
  writeFile(file, "abc");
  auto [code, output] = run("/usr/bin/fallocate", {"-n", "-l", "4MiB", file});
  ASSERT_EQ(code, 0) << output;
  EXPECT_EQ(fs::file_size(file), 3u);
  EXPECT_EQ(readFile(file), "abc");
  const std::string stored = storageFileOfSize(folders.storage, 8 + 3);
  ASSERT_FALSE(stored.empty());
  EXPECT_GE(allocatedBytes(stored), 4u << 20) << "the storage past the header is reserved";

  // Without -n the file takes the size, and the new bytes read as zeros.
  std::tie(code, output) = run("/usr/bin/fallocate", {"-l", "100000", file});
  ASSERT_EQ(code, 0) << output;
  EXPECT_EQ(fs::file_size(file), 100000u);
  const std::string content = readFile(file);
  EXPECT_EQ(content.substr(0, 3), "abc");
  EXPECT_EQ(content.find_first_not_of('\0', 3), std::string::npos);
  EXPECT_EQ(norvex({"unmount", folders.mount}).first, 0);
}

// truncate far beyond the free space of the storage disk, or beyond the quota, fails at once with
// "No space left on device"; the file and the disk stay as they were.
TEST_F(NorvexFileSpace, AnExtensionBeyondTheRoomIsRefusedAndLeavesTheFile) {
  SmallDisk disk(folders.root + "/small");
  ASSERT_TRUE(disk.mounted) << std::strerror(disk.error);
  struct Case {
    const char* name;
    std::string storage;
    std::vector<std::string> extra;
    std::string tooLarge, fits;
  };
  const Case cases[] = {
      {"the storage disk is small", disk.path + "/storage", {}, "1G", "8M"},
      {"the quota is small", folders.storage, {"--quota", "2M"}, "1T", "1M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keyFile = folders.root + "/" + std::to_string(runs) + ".key";
    auto [code, output] = mount(c.storage, folders.mount, c.extra);
    ASSERT_EQ(code, 0) << output;
    const std::string file = folders.mount + "/image";
    writeFile(file, "abc");
    const std::uint64_t before = diskUsed(c.storage);
    std::tie(code, output) = run("/usr/bin/truncate", {"-s", c.tooLarge, file});
    EXPECT_NE(code, 0);
    EXPECT_NE(output.find("No space left on device"), std::string::npos) << output;
    EXPECT_EQ(fs::file_size(file), 3u);
    EXPECT_EQ(readFile(file), "abc");
    if (c.storage.starts_with(disk.path)) { // a disk of its own: nothing else writes there
      EXPECT_EQ(diskUsed(c.storage), before) << "nothing was written";
    }
    // A write far past the end is refused the same way.
    std::tie(code, output) = run("/usr/bin/dd", {"if=/dev/zero", "of=" + file, "bs=1", "count=1",
                                                 "seek=" + std::to_string(3ULL << 30), "conv=notrunc"});
    EXPECT_NE(code, 0);
    EXPECT_NE(output.find("No space left on device"), std::string::npos) << output;
    EXPECT_EQ(fs::file_size(file), 3u);
    // What fits goes ahead, stored in full.
    std::tie(code, output) = run("/usr/bin/truncate", {"-s", c.fits, file});
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(norvex({"unmount", folders.mount}).first, 0);
    started.clear();
  }
}

} // namespace
} // namespace norvex::e2e
