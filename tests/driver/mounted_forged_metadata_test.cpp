// What the drive shows beside contents is authenticated: a storage folder whose extended
// attributes or contents were forged without the key, mounted for real, shows each forged item
// only as a private regular file or folder of the mounting user, never a link or special file,
// and nothing outside the storage folder changes whatever is done through the drive. Genuine
// items, a folder renamed through the drive among them, show as they were made.
#include "mounted_files.h"
#include "mounted_volume.h"
#include "operation_volume.h"

#include "driver/storage_adoption.h"
#include "names/key_refused.h"
#include "platform/dokan/posix_descriptor.h"
#include "platform/text/text.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace norvex::daemon::test {
namespace {

namespace fs = std::filesystem;

const std::string keyText = utf8(testKey);
constexpr auto mountLimit = std::chrono::seconds(120);
// The first bytes of every PNG file: known to whoever wants to forge a link out of one.
const std::string pngStart("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10", 24);

std::vector<std::string> xattrNames(const fs::path& item) {
  char names[4096] = {};
  const ssize_t length = ::llistxattr(item.c_str(), names, sizeof names);
  std::vector<std::string> list;
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    list.emplace_back(names + at);
  }
  return list;
}

std::string xattrOf(const fs::path& item, const std::string& name) {
  char value[65536];
  const ssize_t length = ::lgetxattr(item.c_str(), name.c_str(), value, sizeof value);
  return length < 0 ? std::string() : std::string(value, static_cast<std::size_t>(length));
}

void setXattr(const fs::path& item, const std::string& name, const std::string& value) {
  ASSERT_EQ(::lsetxattr(item.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << item << " " << name;
}

void removeEveryXattr(const fs::path& item) {
  for (const auto& name : xattrNames(item)) {
    ::lremovexattr(item.c_str(), name.c_str());
  }
}

// Every extended attribute of `from` put on `to`, which keeps none of its own.
void copyEveryXattr(const fs::path& from, const fs::path& to) {
  removeEveryXattr(to);
  for (const auto& name : xattrNames(from)) {
    setXattr(to, name, xattrOf(from, name));
  }
}

std::string asBytes(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string attributeBits(std::uint32_t bits) {
  return {static_cast<char>(bits), static_cast<char>(bits >> 8), static_cast<char>(bits >> 16),
          static_cast<char>(bits >> 24)};
}

std::set<fs::path> storedItems(const fs::path& storage) {
  std::set<fs::path> items;
  for (const auto& item : fs::recursive_directory_iterator(storage)) {
    items.insert(item.path());
  }
  return items;
}

struct stat lstatOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
  return st;
}

int openAndClose(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags);
  if (fd >= 0) {
    ::close(fd);
  }
  return fd;
}

// temp/{storage,mount,outside}; the storage made through a first mount, each item's storage path
// learnt as it appeared.
struct ForgedDrive {
  TempFolder temp;
  fs::path storage = temp.path() / "storage";
  fs::path mount = temp.path() / "mount";
  fs::path outside = temp.path() / "outside";
  std::map<std::string, fs::path> stored;

  ForgedDrive() {
    fs::create_directories(storage);
    fs::create_directories(outside);
    writeAll(outside / "secret.txt", "outside bytes, never to change");
    const mode_t previous = ::umask(0);
    make();
    ::umask(previous);
    forge();
  }

  // The items, through a first mount.
  void make() {
    {
      MountedVolume volume(storage, mount, keyText, EncryptionMethod::AES_CTR_256, mountLimit);
      const fs::path& root = volume.root();
      const auto made = [&](const std::string& name, const std::function<void(const fs::path&)>& make) {
        const auto before = storedItems(storage);
        make(root / name);
        for (const auto& item : storedItems(storage)) {
          if (!before.contains(item) && item.filename() != ".iv_list") {
            stored[name] = item;
          }
        }
        ASSERT_TRUE(stored.contains(name)) << name;
      };
      const auto file = [](mode_t mode, const std::string& contents) {
        return [=](const fs::path& path) {
          writeAll(path, contents);
          ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        };
      };
      const auto folder = [](mode_t mode) {
        return [=](const fs::path& path) {
          ASSERT_EQ(::mkdir(path.c_str(), mode), 0);
          ASSERT_EQ(::chmod(path.c_str(), mode), 0); // stores the descriptor even of a default mode
        };
      };
      made("picture.png", file(0600, pngStart + "the rest of the picture"));
      made("link", [](const fs::path& path) { ASSERT_EQ(::symlink("picture.png", path.c_str()), 0); });
      made("open", file(0666, "open"));
      for (const char* name : {"bearer", "notes", "ours", "rooted", "piped", "untagged", "stripped", "tagged"}) {
        made(name, file(0600, name));
      }
      made("public", folder(0755));
      made("closed", folder(0700));
      made("x", folder(0755));
      made("x/docs", folder(0755));
      made("y", folder(0755));
      made("y/docs", folder(0700));
      made("tree", folder(0750));
      writeAll(root / "tree" / "inside", "inside");
      ASSERT_EQ(::chmod((root / "tree" / "inside").c_str(), 0640), 0);
      ASSERT_EQ(::rename((root / "tree").c_str(), (root / "renamed").c_str()), 0);
      volume.unmount();
    }
  }

  // Each row's forgery, without the key.
  void forge() {
    // A target XORed into known first bytes, and the link mark set by hand.
    const std::string target = "../outside/secret.txt";
    std::string contents = readAll(stored["picture.png"]);
    contents.resize(8 + target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
      contents[8 + i] = static_cast<char>(contents[8 + i] ^ pngStart[i] ^ target[i]);
    }
    writeAll(stored["picture.png"], contents);
    setXattr(stored["picture.png"], "user.norvex.attributes", attributeBits(FILE_ATTRIBUTE_REPARSE_POINT));
    // Every attribute of a genuine link on an ordinary file.
    copyEveryXattr(stored["link"], stored["bearer"]);
    // A 0666 file's attributes on a 0600 one's item; a 0755 folder's on a 0700 one's.
    copyEveryXattr(stored["open"], stored["notes"]);
    copyEveryXattr(stored["public"], stored["closed"]);
    // A folder's identity copied onto another folder, with a child's attributes of the same name.
    setXattr(stored["y"], "user.norvex.id", xattrOf(stored["x"], "user.norvex.id"));
    copyEveryXattr(stored["x/docs"], stored["y/docs"]);
    // Only the tag moved from one item to another.
    setXattr(stored["ours"], "user.norvex.tag", xattrOf(stored["open"], "user.norvex.tag"));
    // A descriptor naming root as the owner of a 0000 file, and one naming a FIFO.
    setXattr(stored["rooted"], "user.norvex.security", asBytes(descriptorFromMetadata(PosixMetadata{}, false)));
    PosixMetadata fifo;
    fifo.uid = ::getuid();
    fifo.gid = ::getgid();
    fifo.permissions = 0666;
    fifo.type = SpecialType::Fifo;
    setXattr(stored["piped"], "user.norvex.security", asBytes(descriptorFromMetadata(fifo, false)));
    setXattr(stored["piped"], "user.norvex.attributes", attributeBits(FILE_ATTRIBUTE_SYSTEM));
    // The tag alone removed, and every attribute removed.
    ASSERT_EQ(::lremovexattr(stored["untagged"].c_str(), "user.norvex.tag"), 0);
    removeEveryXattr(stored["stripped"]);
  }
};

struct Expected {
  const char* name;
  mode_t mode;
  uid_t uid;
};

void expectShown(const fs::path& root, const Expected& row) {
  const struct stat st = lstatOf(root / row.name);
  EXPECT_EQ(st.st_mode, row.mode) << row.name << std::oct << " shows 0" << st.st_mode;
  EXPECT_EQ(st.st_uid, row.uid) << row.name;
  if (!S_ISLNK(row.mode)) {
    char buffer[64];
    EXPECT_EQ(::readlink((root / row.name).c_str(), buffer, sizeof buffer), -1) << row.name << " reads as a link";
  }
}

TEST(DriverMountedForgedMetadata, ForgedItemsShowOnlyWhatStorageProves) {
  ForgedDrive drive;
  const auto outsideBefore = snapshot(drive.outside);
  {
    test::LogCapture logs(log::Severity::warning);
    MountedVolume volume(drive.storage, drive.mount, keyText, EncryptionMethod::AES_CTR_256, mountLimit);
    const fs::path& root = volume.root();
    const uid_t me = ::getuid();
    const Expected rows[] = {
        // forged
        {"picture.png", S_IFREG | 0600, me},
        {"bearer", S_IFREG | 0600, me},
        {"notes", S_IFREG | 0600, me},
        {"closed", S_IFDIR | 0700, me},
        {"y", S_IFDIR | 0700, me},
        {"ours", S_IFREG | 0600, me},
        {"rooted", S_IFREG | 0600, me},
        {"piped", S_IFREG | 0600, me},
        {"untagged", S_IFREG | 0600, me},
        {"stripped", S_IFREG | 0644, me}, // nothing stored: the defaults of a drive only its user enters
        // genuine
        {"link", S_IFLNK | 0777, me},
        {"open", S_IFREG | 0666, me},
        {"public", S_IFDIR | 0755, me},
        {"tagged", S_IFREG | 0600, me},
        {"renamed", S_IFDIR | 0750, me},
        {"renamed/inside", S_IFREG | 0640, me},
        {"x", S_IFDIR | 0755, me},
        {"x/docs", S_IFDIR | 0755, me},
    };
    for (const auto& row : rows) {
      expectShown(root, row);
    }
    char buffer[64] = {};
    EXPECT_EQ(::readlink((root / "link").c_str(), buffer, sizeof buffer), 11);
    EXPECT_STREQ(buffer, "picture.png");
    // Every listing checks the forged link mark again; the warning is written once.
    for (int listing = 0; listing < 3; ++listing) {
      EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 16);
    }
    const std::string forgedName = drive.stored["picture.png"].filename().string();
    int warnings = 0;
    for (const auto& message : logs.messages(log::Severity::warning)) {
      warnings += message.find("not authenticated") != std::string::npos && message.ends_with(forgedName) ? 1 : 0;
    }
    EXPECT_EQ(warnings, 1);
    // Writing through the forged link writes the file itself; a chmod of a forged item keeps it
    // what it showed and makes its new mode genuine.
    {
      const int fd = ::open((root / "picture.png").c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0) << std::strerror(errno);
      EXPECT_EQ(::write(fd, "appended", 8), 8);
      ::close(fd);
    }
    writeAll(root / "bearer", "overwritten");
    writeAll(root / "piped", "a planted SYSTEM bit does not refuse an overwrite");
    EXPECT_EQ(readAll(root / "piped"), "a planted SYSTEM bit does not refuse an overwrite");
    ASSERT_EQ(::chmod((root / "piped").c_str(), 0640), 0);
    EXPECT_EQ(lstatOf(root / "piped").st_mode, S_IFREG | 0640u);
    ASSERT_EQ(::chmod((root / "bearer").c_str(), 0644), 0);
    volume.unmount();
  }
  EXPECT_EQ(snapshot(drive.outside), outsideBefore);
  MountedVolume again(drive.storage, drive.mount, keyText, EncryptionMethod::AES_CTR_256, mountLimit);
  expectShown(again.root(), {"piped", S_IFREG | 0640, ::getuid()});
  expectShown(again.root(), {"bearer", S_IFREG | 0644, ::getuid()});
  EXPECT_EQ(readAll(again.root() / "bearer"), "overwritten");
  EXPECT_EQ(snapshot(drive.outside), outsideBefore);
}

// With other users let in, a forged item gives another user nothing the owner's stored modes did
// not, and an item with nothing stored beside it is private too.
TEST(DriverMountedForgedMetadata, AnotherUserGainsNothingFromForgedMetadata) {
  ForgedDrive drive;
  const auto outsideBefore = snapshot(drive.outside);
  fs::permissions(drive.temp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  MountedVolume volume(drive.storage, drive.mount, keyText, EncryptionMethod::AES_CTR_256, mountLimit, u"allow_other");
  const fs::path& root = volume.root();
  expectShown(root, {"stripped", S_IFREG | 0600, ::getuid()});
  expectShown(root, {"", S_IFDIR | 0700, ::getuid()}); // the root has nothing stored either
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  const struct {
    const char* what;
    std::function<int()> action;
    int error;
  } cases[] = {
      {"read a 0600 file with a 0666 file's attributes", [&] { return openAndClose(root / "notes", O_RDONLY); },
       EACCES},
      {"write it", [&] { return openAndClose(root / "notes", O_WRONLY); }, EACCES},
      {"read a file whose attributes were removed", [&] { return openAndClose(root / "stripped", O_RDONLY); }, EACCES},
      {"read a file planted as a FIFO 0666", [&] { return openAndClose(root / "piped", O_RDONLY | O_NONBLOCK); },
       EACCES},
      {"list a 0700 folder with a 0755 folder's attributes",
       [&] { return openAndClose(root / "closed", O_RDONLY | O_DIRECTORY); }, EACCES},
      {"follow a forged link", [&] { return openAndClose(root / "picture.png", O_RDONLY); }, EACCES},
      {"list a 0700 folder given a 0755 one's attributes and its folder's identity",
       [&] { return openAndClose(root / "y" / "docs", O_RDONLY | O_DIRECTORY); }, EACCES},
      {"read a genuine 0666 file", [&] { return openAndClose(root / "open", O_RDONLY); }, 0},
      {"list a genuine 0755 folder", [&] { return openAndClose(root / "public", O_RDONLY | O_DIRECTORY); }, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errnoAsNobody(c.action), c.error) << c.what;
  }
  EXPECT_EQ(snapshot(drive.outside), outsideBefore);
}

// A drive made before tags holds descriptors and link marks without them: it shows them as
// private files until `adoptStorageFolder` trusts them, which a mount holding the folder or a
// wrong key keeps from writing anything.
TEST(DriverMountedForgedMetadata, AnOldDriveShowsPrivateUntilAdopted) {
  TempFolder temp;
  const fs::path storage = temp.path() / "storage";
  const fs::path mount = temp.path() / "mount";
  fs::create_directories(storage);
  {
    MountedVolume volume(storage, mount, keyText, EncryptionMethod::AES_CTR_256, mountLimit);
    writeAll(volume.root() / "file", "x");
    ASSERT_EQ(::chmod((volume.root() / "file").c_str(), 0640), 0);
    ASSERT_EQ(::mkdir((volume.root() / "folder").c_str(), 0750), 0);
    ASSERT_EQ(::symlink("../file", (volume.root() / "folder" / "link").c_str()), 0);
    volume.unmount();
  }
  // What a version without tags left behind.
  for (const auto& item : fs::recursive_directory_iterator(storage)) {
    ::lremovexattr(item.path().c_str(), "user.norvex.tag");
    ::lremovexattr(item.path().c_str(), "user.norvex.id");
  }
  ::lremovexattr(storage.c_str(), "user.norvex.id");
  EXPECT_TRUE(storageNeedsAdoption(toWide(storage.string())));
  const auto expectAdopted = [&](bool adopted) {
    MountedVolume volume(storage, mount, keyText, EncryptionMethod::AES_CTR_256, mountLimit);
    const uid_t me = ::getuid();
    const auto mode = [&](mode_t genuine, mode_t shownBefore) { return adopted ? genuine : shownBefore; };
    expectShown(volume.root(), {"file", mode(S_IFREG | 0640, S_IFREG | 0600), me});
    expectShown(volume.root(), {"folder", mode(S_IFDIR | 0750, S_IFDIR | 0700), me});
    expectShown(volume.root(), {"folder/link", mode(S_IFLNK | 0777, S_IFREG | 0600), me});
    if (!adopted) {
      // A mount holds the folder: adoption is refused before it writes.
      NameStoreSettings settings{toWide(storage.string()), EncryptionMethod::AES_CTR_256, {}};
      settings.key.assign(testKey, testKey + std::char_traits<char16_t>::length(testKey));
      EXPECT_THROW(adoptStorageFolder(settings), std::runtime_error);
    }
  };
  expectAdopted(false);
  const auto untouched = [&] {
    std::map<std::string, std::string> values;
    for (const auto& item : fs::recursive_directory_iterator(storage)) {
      for (const auto& name : xattrNames(item.path())) {
        values[item.path().string() + " " + name] = xattrOf(item.path(), name);
      }
    }
    return values;
  };
  const auto before = untouched();
  std::u16string wrongKey(testKey);
  wrongKey[3] = wrongKey[3] == u'0' ? u'1' : u'0';
  NameStoreSettings wrong{toWide(storage.string()), EncryptionMethod::AES_CTR_256, {}};
  wrong.key.assign(wrongKey.begin(), wrongKey.end());
  EXPECT_THROW(adoptStorageFolder(wrong), KeyRefusedError);
  EXPECT_EQ(untouched(), before);
  EXPECT_TRUE(storageNeedsAdoption(toWide(storage.string())));

  NameStoreSettings right{toWide(storage.string()), EncryptionMethod::AES_CTR_256, {}};
  right.key.assign(testKey, testKey + std::char_traits<char16_t>::length(testKey));
  const Adoption adoption = adoptStorageFolder(right);
  EXPECT_EQ(adoption.items, 4u); // the root, the file, the folder and the link
  EXPECT_EQ(adoption.failed, 0u);
  EXPECT_FALSE(storageNeedsAdoption(toWide(storage.string())));
  expectAdopted(true);
}

} // namespace
} // namespace norvex::daemon::test
