// Change times through a real mount: every call POSIX says changes an item moves its ctime, a
// look or a read never does, and the time survives a remount.
#include "mounted_files.h"
#include "mounted_volume.h"
#include "operation_volume.h"

#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace norvex::daemon::test {
namespace {

namespace fs = std::filesystem;

const std::string keyText = utf8(testKey);

struct stat statOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
  return st;
}

long long nanosecondsOf(const timespec& time) { return time.tv_sec * 1'000'000'000LL + time.tv_nsec; }

// Longer than the storage file system's clock step, so that a change shows as a later time.
void pause() { ::usleep(30'000); }

int readSome(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    return -errno;
  }
  char buffer[64];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return got < 0 ? -errno : 0;
}

TEST(DriverMountedTimes, EveryChangeMovesTheChangeTimeAndNothingElseDoes) {
  MountFolders folders;
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  const fs::path root = volume.root();
  struct Case {
    const char* what;
    const char* item; // the item whose ctime is watched, made by the case as a file ("d/...": in a folder)
    std::function<int(const fs::path&)> act; // on the item: 0 or -errno
    bool moves;
  };
  const Case cases[] = {
      {"chmod", "chmod", [](const fs::path& p) { return ::chmod(p.c_str(), 0640) == 0 ? 0 : -errno; }, true},
      {"chmod to the mode it has", "chmod-same",
       [](const fs::path& p) { return ::chmod(p.c_str(), statOf(p).st_mode & 07777) == 0 ? 0 : -errno; }, true},
      {"chown to the owner it has", "chown-same",
       [](const fs::path& p) { return ::chown(p.c_str(), ::getuid(), ::getgid()) == 0 ? 0 : -errno; }, true},
      {"write", "write",
       [](const fs::path& p) {
         const int fd = ::open(p.c_str(), O_WRONLY);
         const bool wrote = fd >= 0 && ::pwrite(fd, "x", 1, 2) == 1;
         ::close(fd);
         return wrote ? 0 : -EIO;
       },
       true},
      {"truncate", "truncate", [](const fs::path& p) { return ::truncate(p.c_str(), 1) == 0 ? 0 : -errno; }, true},
      {"utimens", "utimens", [](const fs::path& p) { return ::utimensat(AT_FDCWD, p.c_str(), nullptr, 0); }, true},
      {"rename (the moved item)", "rename",
       [](const fs::path& p) {
         const fs::path to = p.parent_path() / "renamed";
         return ::rename(p.c_str(), to.c_str()) == 0 && ::rename(to.c_str(), p.c_str()) == 0 ? 0 : -errno;
       },
       true},
      {"a new item in a folder (the folder)", "d/new-item",
       [](const fs::path& p) {
         const fs::path made = p.parent_path() / "made";
         const int fd = ::open(made.c_str(), O_CREAT | O_WRONLY, 0644);
         ::close(fd);
         return fd >= 0 ? 0 : -errno;
       },
       true},
      {"stat", "stat", [](const fs::path& p) { return statOf(p).st_size == 3 ? 0 : -EIO; }, false},
      {"open and read", "read", readSome, false},
      {"open for writing, nothing written", "open-write",
       [](const fs::path& p) {
         const int fd = ::open(p.c_str(), O_WRONLY);
         ::close(fd);
         return fd >= 0 ? 0 : -errno;
       },
       false},
      {"listing the folder", "d/listed",
       [](const fs::path& p) {
         int count = 0;
         for ([[maybe_unused]] const auto& entry : fs::directory_iterator(p.parent_path())) {
           ++count;
         }
         return count > 0 ? 0 : -EIO;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path item = root / c.item;
    fs::path watched = item;
    if (item.parent_path() != root) {
      fs::create_directory(root / ("folder-" + std::string(c.what)));
      item = root / ("folder-" + std::string(c.what)) / item.filename();
      watched = item.parent_path(); // a case in a folder watches the folder
    }
    writeAll(item, "abc");
    pause();
    const struct stat before = statOf(watched);
    pause();
    ASSERT_EQ(c.act(item), 0);
    const struct stat after = statOf(watched);
    if (c.moves) {
      EXPECT_GT(nanosecondsOf(after.st_ctim), nanosecondsOf(before.st_ctim));
    } else {
      EXPECT_EQ(nanosecondsOf(after.st_ctim), nanosecondsOf(before.st_ctim));
    }
    EXPECT_EQ(after.st_ctim.tv_nsec % 100, 0) << "100 ns steps";
  }
}

TEST(DriverMountedTimes, ChangeTimeOutlivesARemountAndDiffersFromTheWriteTime) {
  MountFolders folders;
  long long changed = 0;
  long long written = 0;
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    writeAll(volume.root() / "item", "abc");
    pause();
    ASSERT_EQ(::chmod((volume.root() / "item").c_str(), 0600), 0);
    const struct stat st = statOf(volume.root() / "item");
    changed = nanosecondsOf(st.st_ctim);
    written = nanosecondsOf(st.st_mtim);
    EXPECT_GT(changed, written);
    volume.unmount();
  }
  MountedVolume again(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  const struct stat st = statOf(again.root() / "item");
  EXPECT_EQ(nanosecondsOf(st.st_ctim), changed);
  EXPECT_EQ(nanosecondsOf(st.st_mtim), written);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The mount table's options of the mount at `mountPoint`.
std::string mountTableOptions(const fs::path& mountPoint) {
  FILE* table = std::fopen("/proc/self/mounts", "r");
  if (table == nullptr) {
    return {};
  }
  char device[4096];
  char point[4096];
  char type[256];
  char options[4096];
  std::string found;
  while (std::fscanf(table, "%4095s %4095s %255s %4095s %*d %*d", device, point, type, options) == 4) {
    if (point == mountPoint.string()) {
      found = options;
    }
  }
  std::fclose(table);
  return found;
}

bool hasOption(const std::string& options, const std::string& option) {
  return ("," + options + ",").find("," + option + ",") != std::string::npos;
}

// After each read, the access time moves as the mount's option says, and the change time never.
TEST(DriverMountedTimes, ReadsMoveAccessTimesAsTheMountOptionSays) {
  struct Case {
    const char* options;
    bool firstRead;  // the first read after a write (the access time is not after the write time)
    bool secondRead; // a read at once after that one
    bool dayOldRead; // a read of a file last read two days ago and written before that
    bool listing;    // a listing of a folder that an item was just made in
    bool secondListing;
    const char* kernelFlag; // what the mount table shows, where libfuse passes the option on
  };
  const Case cases[] = {
      {"", true, false, true, true, false, nullptr},
      {"relatime", true, false, true, true, false, nullptr},
      {"strictatime", true, true, true, true, true, nullptr},
      {"noatime", false, false, false, false, false, "noatime"},
      {"nodiratime", true, false, true, false, false, nullptr},
      {"strictatime,nodiratime", true, true, true, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("-o ") + c.options);
    MountFolders folders;
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256,
                         std::chrono::seconds(240), toWide(c.options));
    if (c.kernelFlag != nullptr) {
      EXPECT_TRUE(hasOption(mountTableOptions(volume.root()), c.kernelFlag)) << mountTableOptions(volume.root());
    }
    const fs::path file = volume.root() / "file";
    writeAll(file, std::string(5000, 'a'));
    const long long changed = nanosecondsOf(statOf(file).st_ctim);
    // Reads `path` (or lists it) after a pause: whether its access time moved.
    const auto accessMoves = [&](const fs::path& path, bool list) {
      pause();
      const long long before = nanosecondsOf(statOf(path).st_atim);
      pause();
      if (list) {
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(path)) {
        }
      } else {
        EXPECT_EQ(readSome(path), 0);
      }
      const struct stat after = statOf(path);
      EXPECT_EQ(after.st_atim.tv_nsec % 100, 0);
      return nanosecondsOf(after.st_atim) != before;
    };
    EXPECT_EQ(accessMoves(file, false), c.firstRead) << "first read";
    EXPECT_EQ(accessMoves(file, false), c.secondRead) << "second read";
    EXPECT_EQ(nanosecondsOf(statOf(file).st_ctim), changed) << "a read is no change";

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const timespec past[2] = {{now.tv_sec - 2 * 86400, 0}, {now.tv_sec - 3 * 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), past, 0), 0);
    EXPECT_EQ(statOf(file).st_atim.tv_sec, past[0].tv_sec) << "a time set shows as set";
    EXPECT_EQ(accessMoves(file, false), c.dayOldRead) << "read of a day-old access";

    const fs::path folder = volume.root() / "folder";
    fs::create_directory(folder);
    pause();
    writeAll(folder / "item", "x");
    const long long folderChanged = nanosecondsOf(statOf(folder).st_ctim);
    EXPECT_EQ(accessMoves(folder, true), c.listing) << "listing";
    EXPECT_EQ(accessMoves(folder, true), c.secondListing) << "second listing";
    EXPECT_EQ(nanosecondsOf(statOf(folder).st_ctim), folderChanged) << "a listing is no change";
  }
}

} // namespace
} // namespace norvex::daemon::test
