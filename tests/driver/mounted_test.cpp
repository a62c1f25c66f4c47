// The volume mounted for real and used with ordinary file calls.
#include "golden_tree.h"
#include "mounted_files.h"
#include "mounted_volume.h"
#include "operation_volume.h"

#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace norvex::daemon::test {
namespace {

// NORVEX_TESTDATA is a compile-time macro naming the folder that holds the test data.
const std::filesystem::path goldenStorage = std::filesystem::path(NORVEX_TESTDATA) / "driver" / "golden" / "storage";

// Every file and folder under `root` ("dir/" for folders), with the files' contents.
reference::Tree treeOf(const std::filesystem::path& root) {
  // Folders are keyed with a trailing "/" and empty contents, the same form as the tree
  // reference::decode returns, so the two compare directly.
  reference::Tree tree;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    const std::string relative = std::filesystem::relative(item.path(), root).string();
    if (item.is_directory()) {
      tree[relative + "/"] = "";
    } else {
      tree[relative] = readAll(item.path());
    }
  }
  return tree;
}

// Only decimal names and the IV list, at every depth.
void expectOnlyStoredNames(const std::filesystem::path& storage) {
  // Only a ".iv_list" directly in the storage folder is exempt; one at any deeper level fails the
  // digits-only check like any other name.
  for (const auto& item : std::filesystem::recursive_directory_iterator(storage)) {
    const std::string name = item.path().filename().string();
    if (item.path().parent_path() == storage && name == ".iv_list") {
      continue;
    }
    // A name passes only if it is non-empty and made of digits alone.
    EXPECT_TRUE(!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) << item.path();
  }
}

const std::string keyText = utf8(testKey);

TEST(DriverMounted, OrdinaryFileCallsSurviveARemount) {
  MountFolders folders;
  reference::Tree seen;
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    const auto& root = volume.root();
    std::filesystem::create_directories(root / "a" / "b" / "c");
    writeAll(root / "a" / "b" / "c" / "deep.txt", "deep");

    // Writes at offsets, then reads back, with a gap that must read as zeros.
    const int fd = ::open((root / "offsets.bin").c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    // The writes land out of order, at 0, then 100000, then 50000, so the file grows to 100004
    // bytes with two gaps of never-written bytes.
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "tail", 4, 100'000), 4);
    ASSERT_EQ(::pwrite(fd, "MID", 3, 50'000), 3);
    char buffer[8] = {};
    // Reading back before the handle is closed checks the data is visible through the same
    // descriptor.
    ASSERT_EQ(::pread(fd, buffer, 4, 100'000), 4);
    EXPECT_EQ(std::string(buffer, 4), "tail");
    ASSERT_EQ(::close(fd), 0);
    // The expected bytes are all zeros apart from the three writes, which is what the gaps must
    // read as.
    std::string expected(100'004, '\0');
    expected.replace(0, 4, "head");
    expected.replace(50'000, 3, "MID");
    expected.replace(100'000, 4, "tail");
    EXPECT_EQ(readAll(root / "offsets.bin"), expected);

    // Truncate down and up: the new bytes are zeros.
    writeAll(root / "trunc.txt", "0123456789");
    // Shrinking to 4 bytes and growing back to 8 must not bring back "4567"; the four new bytes
    // read as zeros.
    std::filesystem::resize_file(root / "trunc.txt", 4);
    EXPECT_EQ(readAll(root / "trunc.txt"), "0123");
    std::filesystem::resize_file(root / "trunc.txt", 8);
    EXPECT_EQ(readAll(root / "trunc.txt"), std::string("0123\0\0\0\0", 8));
    EXPECT_EQ(std::filesystem::file_size(root / "trunc.txt"), 8u);

    // Append.
    writeAll(root / "log.txt", "one\n");
    {
      // std::ios::app makes each write go to the end of the existing contents.
      std::ofstream out(root / "log.txt", std::ios::app);
      out << "two\n";
    }
    EXPECT_EQ(readAll(root / "log.txt"), "one\ntwo\n");

    // Rename within a folder and across folders, and delete.
    writeAll(root / "old name.txt", "renamed");
    std::filesystem::rename(root / "old name.txt", root / "new name.txt");
    std::filesystem::rename(root / "new name.txt", root / "a" / "b" / "moved.txt");
    writeAll(root / "doomed", "x");
    std::filesystem::remove(root / "doomed");
    std::filesystem::create_directory(root / "empty dir");
    std::filesystem::create_directory(root / "removed dir");
    std::filesystem::remove(root / "removed dir");
    EXPECT_FALSE(std::filesystem::exists(root / "doomed"));
    EXPECT_FALSE(std::filesystem::exists(root / "removed dir"));
    // The error_code overload returns false instead of throwing when the folder still has
    // contents.
    std::error_code error;
    EXPECT_FALSE(std::filesystem::remove(root / "a", error)) << "a folder with contents is not removed";

    // Names beyond ASCII, inside and outside the Basic Multilingual Plane.
    writeAll(root / "Zürich – Ωμέγα 日本.txt", "unicode");
    writeAll(root / "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89.txt", "astral");

    // The tree seen through the mount is kept so it can be compared with both the decoded storage
    // and the remounted volume.
    seen = treeOf(root);
    EXPECT_EQ(seen.count("a/b/moved.txt"), 1u);
    EXPECT_EQ(seen["a/b/moved.txt"], "renamed");
    EXPECT_EQ(seen["\xF0\x9F\x98\x80\xF0\x9F\x8E\x89.txt"], "astral");
    EXPECT_EQ(volume.unmount(), 4u);
  }
  // After unmount the mount folder, made for this test, is gone.
  EXPECT_FALSE(std::filesystem::exists(folders.mount));
  expectOnlyStoredNames(folders.storage);
  // The storage folder is readable by anyone who knows the format.
  EXPECT_EQ(reference::decode(folders.storage, keyText, EncryptionMethod::AES_CTR_256), seen);
  {
    MountedVolume again(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    EXPECT_EQ(treeOf(again.root()), seen);
  }
  EXPECT_FALSE(std::filesystem::exists(folders.mount));
}

TEST(DriverMounted, HandlesOpenedBeforeATruncatingOpenSeeTheNewContents) {
  // A service appends to a log while `> log` empties it, or an editor rewrites a file another
  // program holds open: the older handle must read and write the file as it now is.
  MountFolders folders;
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    const auto file = volume.root() / "log.txt";
    writeAll(file, "old text that was longer");
    // The older handle is opened before the file is truncated and rewritten.
    const int older = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(older, 0);
    writeAll(file, "new content"); // an open with O_TRUNC
    char buffer[64] = {};
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(::pread(older, buffer, sizeof buffer, 0))), "new content");
    // Writing "XY" at offset 4 of "new content" replaces "co", giving "new XYntent".
    EXPECT_EQ(::pwrite(older, "XY", 2, 4), 2);
    ::close(older);
    EXPECT_EQ(readAll(file), "new XYntent");
  }
  MountedVolume again(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  // The write made through the older handle survives a remount.
  EXPECT_EQ(readAll(again.root() / "log.txt"), "new XYntent");
}

TEST(DriverMounted, AnOpenFileStaysUsableThroughItsHandleAfterItsNameIsGone) {
  MountFolders folders;
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  const auto file = volume.root() / "scratch.tmp";
  const int fd = ::open(file.c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "temporary", 9), 9);
  // The name is removed while the descriptor stays open; every following call works through the
  // descriptor only.
  ASSERT_EQ(::unlink(file.c_str()), 0);

  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_size, 9);
  // A link count of 0 shows the file has no name left but is still open.
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(::ftruncate(fd, 4), 0) << std::strerror(errno);
  // Both access and modification times are set to 1e9 seconds past the epoch.
  const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  EXPECT_EQ(::futimens(fd, times), 0) << std::strerror(errno);
  char buffer[16] = {};
  // pread asks for 16 bytes but gets 4, the size after the ftruncate.
  EXPECT_EQ(::pread(fd, buffer, sizeof buffer, 0), 4);
  EXPECT_EQ(std::string(buffer, 4), "temp");
  EXPECT_EQ(::fstat(fd, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_size, 4);
  ::close(fd);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(DriverMounted, AFileReplacedByARenameStaysReadableThroughItsOpenHandle) {
  MountFolders folders;
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    const auto& root = volume.root();
    writeAll(root / "config", "old settings");
    writeAll(root / "config.new", "new settings");
    const int reader = ::open((root / "config").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    // The rename replaces "config" while the reader still holds the old file open.
    ASSERT_EQ(::rename((root / "config.new").c_str(), (root / "config").c_str()), 0) << std::strerror(errno);
    char buffer[32] = {};
    // The reader keeps seeing the old contents, 12 bytes, not the file that now has its name.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(::pread(reader, buffer, sizeof buffer, 0))), "old settings");
    struct stat st {};
    EXPECT_EQ(::fstat(reader, &st), 0) << std::strerror(errno);
    EXPECT_EQ(st.st_size, 12);
    EXPECT_EQ(st.st_nlink, 0u) << "the replaced file is unlinked, as by unlink";
    EXPECT_EQ(st.st_mode & S_IFMT, static_cast<mode_t>(S_IFREG));
    ::close(reader);
    EXPECT_EQ(readAll(root / "config"), "new settings");
    // Nothing of the replaced file is left, under any name.
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(root)) {
      names.push_back(item.path().filename().string());
    }
    // Only "config" is listed, so the replaced file left no hidden entry behind.
    EXPECT_EQ(names, std::vector<std::string>{"config"});
  }
  // The storage holds the one file and the name list.
  std::size_t stored = 0;
  for (const auto& item : std::filesystem::directory_iterator(folders.storage)) {
    stored += item.path().filename() != ".iv_list" ? 1 : 0;
  }
  EXPECT_EQ(stored, 1u);
}

// df -i: each item of the drive is one item of the storage folder's file system, so the drive
// shows that file system's figures.
TEST(DriverMounted, FileFiguresAreTheStorageFileSystems) {
  MountFolders folders;
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  struct statvfs shown {};
  struct statvfs storage {};
  ASSERT_EQ(::statvfs(volume.root().c_str(), &shown), 0) << std::strerror(errno);
  ASSERT_EQ(::statvfs(folders.storage.c_str(), &storage), 0) << std::strerror(errno);
  // The total number of files must match exactly, since it does not change while the test runs.
  EXPECT_EQ(shown.f_files, storage.f_files);
  // Other programs make and remove files on the same file system meanwhile.
  const auto near = [](fsfilcnt_t a, fsfilcnt_t b) { return (a > b ? a - b : b - a) < 1000; };
  EXPECT_TRUE(near(shown.f_ffree, storage.f_ffree)) << shown.f_ffree << " " << storage.f_ffree;
  EXPECT_TRUE(near(shown.f_favail, storage.f_favail)) << shown.f_favail << " " << storage.f_favail;
}

TEST(DriverMounted, EveryFolderListsItsDotEntriesOnce) {
  MountFolders folders;
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  std::filesystem::create_directory(volume.root() / "sub");
  writeAll(volume.root() / "sub" / "file", "x");
  for (const auto& folder : {volume.root(), volume.root() / "sub"}) {
    DIR* dir = ::opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    // readdir also returns "." and ".."; after sorting, each must appear exactly once beside the
    // folder's one item.
    while (const dirent* entry = ::readdir(dir)) {
      names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", folder == volume.root() ? "sub" : "file"})) << folder;
  }
}

TEST(DriverMounted, TenThousandFilesInOneFolder) {
  MountFolders folders;
  constexpr int count = 10'000;
  const auto countEntries = [](const std::filesystem::path& folder) {
    // Counts the entries without "." and "..", which directory_iterator never yields.
    return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
  };
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256,
                         std::chrono::seconds(280));
    std::filesystem::create_directory(volume.root() / "many");
    for (int i = 0; i < count; ++i) {
      writeAll(volume.root() / "many" / ("entry " + std::to_string(i)), std::to_string(i));
    }
    EXPECT_EQ(countEntries(volume.root() / "many"), count);
  }
  MountedVolume again(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  EXPECT_EQ(countEntries(again.root() / "many"), count);
  // Spot checks the first, second, middle and last names after the remount.
  for (const int i : {0, 1, 4'999, 9'999}) {
    EXPECT_EQ(readAll(again.root() / "many" / ("entry " + std::to_string(i))), std::to_string(i));
  }
}

TEST(DriverMounted, GoldenFolderReadsBackExactly) {
  MountFolders folders;
  // The folder made by MountFolders is removed first so the copy becomes the storage folder itself
  // instead of landing inside it.
  std::filesystem::remove_all(folders.storage);
  std::filesystem::copy(goldenStorage, folders.storage, std::filesystem::copy_options::recursive);
  reference::Tree expected = goldenTree();
  {
    MountedVolume volume(folders.storage, folders.mount, goldenKey, goldenMethod);
    EXPECT_EQ(treeOf(volume.root()), expected);
    writeAll(volume.root() / "Dokumente" / "Entwürfe" / "über.txt", "through the mount");
  }
  // The write made through the mount is checked after the block's end has unmounted the volume.
  expected["Dokumente/Entwürfe/über.txt"] = "through the mount";
  EXPECT_EQ(reference::decode(folders.storage, goldenKey, goldenMethod), expected);
}

TEST(DriverMounted, StopLeavesAMountDirectoryThatHoldsFilesAndCleanExitRemovesTheStorage) {
  MountFolders folders;
  // The mount folder exists beforehand with a file of its own and without the owner's write bit.
  std::filesystem::create_directories(folders.mount);
  writeAll(folders.mount / "underneath.txt", "not ours");
  // An existing read-only mount directory is taken as it is and made writable again.
  std::filesystem::permissions(folders.mount, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  {
    LogCapture log;
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    // The mount covers the folder, so the file underneath is not seen through it.
    EXPECT_FALSE(std::filesystem::exists(volume.root() / "underneath.txt")); // hidden by the mount
    writeAll(volume.root() / "inside.txt", "volume data");
    EXPECT_EQ(volume.unmount(), 4u);
    EXPECT_TRUE(log.mentions(log::Severity::warning, "Mount directory left in place"));
    EXPECT_TRUE(log.contains(log::Severity::info, "norvex::daemon::DokanDriver::stop", "stopping Dokan driver"));
    EXPECT_TRUE(log.contains(log::Severity::info, "norvex::daemon::DokanDriver::stop", "Mount point removed ok: 1"));
    EXPECT_TRUE(log.contains(log::Severity::info, "norvex::daemon::DokanDriver::exec", "Dokan main result 0"));
  }
  // After unmount the write bit is back and the file underneath is untouched.
  const auto permissions = std::filesystem::status(folders.mount).permissions();
  EXPECT_NE(permissions & std::filesystem::perms::owner_write, std::filesystem::perms::none);
  EXPECT_EQ(readAll(folders.mount / "underneath.txt"), "not ours");
  // A plain unmount keeps the storage folder and its name list.
  EXPECT_TRUE(std::filesystem::exists(folders.storage / ".iv_list"));

  // With its file gone the mount folder is empty; after unmount(true) both it and the storage
  // folder are expected to be gone.
  std::filesystem::remove(folders.mount / "underneath.txt");
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    EXPECT_EQ(readAll(volume.root() / "inside.txt"), "volume data");
    EXPECT_EQ(volume.unmount(true), 4u);
  }
  EXPECT_FALSE(std::filesystem::exists(folders.mount));
  EXPECT_FALSE(std::filesystem::exists(folders.storage));
}

TEST(DriverMounted, StopFromTheMountedNotificationEndsTheMount) {
  // The driver thread stops the driver from inside the mounted notification when a stop was asked
  // for during the mount; that runs on the volume's own thread and must not wait for the unmount.
  MountFolders folders;
  // The driver is built directly, without MountedVolume, so the test can attach its own mounted
  // callback.
  VolumeSettings settings;
  settings.storage = fromStoredUtf8(folders.storage.string());
  settings.mount = fromStoredUtf8(folders.mount.string());
  const NameStoreSettings names{settings.storage, EncryptionMethod::AES_CTR_256, testKey};
  const auto factory = buildEncryptorFactory(names.method, names.key);
  DokanDriver driver(settings, names, *factory);
  bool mounted = false;
  // The first callback marks the mount and asks the driver to stop from inside the notification;
  // the second does nothing.
  driver.signals().setCallbacks({[&] {
                                   mounted = true;
                                   driver.stop();
                                 },
                                 [] {}});
  const Watchdog watchdog(folders.mount, std::chrono::seconds(60));
  // exec returns once the stop from the callback has ended the mount.
  EXPECT_EQ(driver.exec(), 4u);
  EXPECT_TRUE(mounted);
  // Afterwards nothing is mounted, the mount folder is gone and the storage folder keeps its name
  // list.
  EXPECT_FALSE(isMountPoint(folders.mount));
  EXPECT_FALSE(std::filesystem::exists(folders.mount));
  EXPECT_TRUE(std::filesystem::exists(folders.storage / ".iv_list"));
}

} // namespace
} // namespace norvex::daemon::test
