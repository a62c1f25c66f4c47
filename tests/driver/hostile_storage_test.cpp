// A storage folder with hostile items planted in it, mounted for real: whatever the drive is asked
// to do, nothing outside the storage folder changes, no new item appears outside, the drive keeps
// answering (the mount's watchdog fails the run on a hang), and the storage folder holds what
// each row expects.
#include "mounted_files.h"
#include "mounted_volume.h"
#include "operation_volume.h"

#include "platform/text/text.h"
#include "support/thrown_message.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace norvex::daemon::test {
namespace {

namespace fs = std::filesystem;

const std::string keyText = utf8(testKey);
constexpr auto mountLimit = std::chrono::seconds(60);

// temp/{storage,mount,outside}; the storage holds the stored forms of "victim.txt" and
// "victimdir/inner.txt", made through a first mount.
struct Folders {
  TempFolder temp;
  fs::path storage = temp.path() / "storage";
  fs::path mount = temp.path() / "mount";
  fs::path outside = temp.path() / "outside";
  fs::path storedFile;
  fs::path storedFolder;

  Folders() {
    fs::create_directories(storage);
    fs::create_directories(outside / "dir");
    writeAll(outside / "secret.txt", "outside bytes, never to change");
    writeAll(outside / "dir" / "kept.txt", "kept");
    // Bytes that read as a damaged name list: a load that trusted them would cut them away.
    writeAll(outside / "names.bin", std::string("\x05\x00\x00\x00garbage that is no record", 29));
    {
      MountedVolume volume(storage, mount, keyText, EncryptionMethod::AES_CTR_256, mountLimit);
      writeAll(volume.root() / "victim.txt", "victim");
      fs::create_directory(volume.root() / "victimdir");
      writeAll(volume.root() / "victimdir" / "inner.txt", "inner");
      volume.unmount();
    }
    for (const auto& item : fs::directory_iterator(storage)) {
      if (item.path().filename() == ".iv_list") {
        continue;
      }
      (item.is_directory() ? storedFolder : storedFile) = item.path();
    }
  }
  // The temp folder's own entries and everything under outside/.
  std::map<std::string, std::string> outsideState() const {
    auto state = snapshot(outside);
    for (const auto& item : fs::directory_iterator(temp.path())) {
      state["top:" + item.path().filename().string()] = "";
    }
    return state;
  }
};

void replaceByLink(const fs::path& item, const fs::path& target) {
  fs::remove_all(item);
  fs::create_symlink(target, item);
}

int bindSocket(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) {
    ::close(fd);
    return -1;
  }
  std::copy(text.begin(), text.end(), address.sun_path);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The errno of opening `path` with `flags` through the drive (0 when it opened).
int openErrno(const fs::path& path, int flags) {
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    return errno;
  }
  ::close(fd);
  return 0;
}

int statErrno(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? 0 : errno;
}

std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) {
    names.insert(item.path().filename().string());
  }
  return names;
}

// Works through the drive on the planted file's name: every call answers, none reaches further.
void workOnPlantedFile(const fs::path& root) {
  EXPECT_EQ(listing(root), (std::set<std::string>{"victimdir"})) << "the planted item is left out";
  EXPECT_EQ(statErrno(root / "victim.txt"), EACCES);
  EXPECT_EQ(openErrno(root / "victim.txt", O_RDONLY), EACCES);
  EXPECT_EQ(openErrno(root / "victim.txt", O_WRONLY | O_TRUNC), EACCES);
  EXPECT_EQ(openErrno(root / "victim.txt", O_RDWR | O_APPEND), EACCES);
  // Everything else still works.
  EXPECT_EQ(readAll(root / "victimdir" / "inner.txt"), "inner");
  writeAll(root / "fresh.txt", "fresh");
  EXPECT_EQ(readAll(root / "fresh.txt"), "fresh");
  std::error_code error;
  fs::remove(root / "victim.txt", error);
}

struct Row {
  const char* name;
  // Plants the item in the storage folder (after the first mount).
  std::function<void(Folders&)> plant;
  // Whether the mount is expected to refuse to start.
  bool mountRefused;
  // What the drive is asked to do.
  std::function<void(const fs::path& root)> work;
  // What the storage folder holds afterwards.
  std::function<void(const Folders&)> expectStorage;
};

class HostileStorageMounted : public ::testing::TestWithParam<Row> {};

TEST_P(HostileStorageMounted, NothingOutsideChangesAndTheDriveAnswers) {
  const Row& row = GetParam();
  Folders folders;
  ASSERT_FALSE(folders.storedFile.empty());
  ASSERT_FALSE(folders.storedFolder.empty());
  row.plant(folders);
  const auto outsideBefore = folders.outsideState();
  if (row.mountRefused) {
    const std::string message = thrownMessage<std::runtime_error>([&] {
      MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256, mountLimit);
    });
    EXPECT_NE(message.find("is not a regular file"), std::string::npos) << message;
  } else {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256, mountLimit);
    row.work(volume.root());
    EXPECT_EQ(volume.unmount(), 4u);
  }
  EXPECT_EQ(folders.outsideState(), outsideBefore);
  row.expectStorage(folders);
}

void expectLinkKept(const fs::path& item, const fs::path& target) {
  EXPECT_TRUE(fs::is_symlink(item)) << item;
  if (fs::is_symlink(item)) {
    EXPECT_EQ(fs::read_symlink(item), target);
  }
}

const Row rows[] = {
    {"StoredFileIsALinkToAnOutsideFile", [](Folders& f) { replaceByLink(f.storedFile, f.outside / "secret.txt"); },
     false, workOnPlantedFile,
     // The delete through the drive is refused too: the link stays as it was, never followed.
     [](const Folders& f) { expectLinkKept(f.storedFile, f.outside / "secret.txt"); }},
    {"StoredFolderIsALinkToAnOutsideFolder", [](Folders& f) { replaceByLink(f.storedFolder, f.outside / "dir"); },
     false,
     [](const fs::path& root) {
       EXPECT_EQ(listing(root), (std::set<std::string>{"victim.txt"}));
       EXPECT_EQ(statErrno(root / "victimdir"), EACCES);
       EXPECT_EQ(statErrno(root / "victimdir" / "inner.txt"), EACCES);
       EXPECT_EQ(openErrno(root / "victimdir" / "kept.txt", O_RDONLY), EACCES);
       EXPECT_NE(openErrno(root / "victimdir" / "new.txt", O_CREAT | O_WRONLY), 0);
       EXPECT_NE(::mkdir((root / "victimdir" / "newdir").c_str(), 0755), 0);
       std::error_code error;
       EXPECT_FALSE(fs::is_directory(root / "victimdir", error));
       fs::remove_all(root / "victimdir", error);
       EXPECT_EQ(readAll(root / "victim.txt"), "victim");
     },
     [](const Folders& f) { expectLinkKept(f.storedFolder, f.outside / "dir"); }},
    {"NameListIsALinkToAnOutsideFile",
     [](Folders& f) { replaceByLink(f.storage / ".iv_list", f.outside / "names.bin"); }, true, nullptr,
     [](const Folders& f) { expectLinkKept(f.storage / ".iv_list", f.outside / "names.bin"); }},
    {"StoredFileIsAFifo",
     [](Folders& f) {
       fs::remove(f.storedFile);
       ASSERT_EQ(::mkfifo(f.storedFile.c_str(), 0600), 0);
     },
     false, workOnPlantedFile, [](const Folders& f) { EXPECT_TRUE(fs::is_fifo(f.storedFile)); }},
    {"StoredFileIsASocket",
     [](Folders& f) {
       fs::remove(f.storedFile);
       int fd = bindSocket(f.storedFile);
       ASSERT_GE(fd, 0);
       ::close(fd); // the socket file stays after its descriptor is gone
     },
     false, workOnPlantedFile, [](const Folders& f) { EXPECT_TRUE(fs::is_socket(f.storedFile)); }},
};

INSTANTIATE_TEST_SUITE_P(Rows, HostileStorageMounted, ::testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace norvex::daemon::test
