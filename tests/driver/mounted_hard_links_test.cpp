// Hard links through a real mount: both names reach one stored file (one IV header, one set of
// stored values), what is changed through one name shows through the other at once and after a
// remount, a name removed or replaced leaves the others genuine, and programs that make hard links
// (git's local clone, tar) work. The storage folder still holds only ordinary files.
#include "mounted_files.h"
#include "mounted_volume.h"
#include "operation_volume.h"

#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace norvex::daemon::test {
namespace {

namespace fs = std::filesystem;

const std::string keyText = utf8(testKey);

struct stat lstatOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
  return st;
}

std::string linkTarget(const fs::path& path) {
  char buffer[256] = {};
  const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
  return length < 0 ? std::string("<no link>") : std::string(buffer, static_cast<std::size_t>(length));
}

// The stored files (not folders, not the name list) under `storage` with their link counts.
std::map<fs::path, nlink_t> storedFiles(const fs::path& storage) {
  std::map<fs::path, nlink_t> files;
  for (const auto& item : fs::recursive_directory_iterator(storage)) {
    const std::string name = item.path().filename().string();
    if (!item.is_regular_file() || name.rfind(".iv_list", 0) == 0) {
      continue;
    }
    files[item.path()] = lstatOf(item.path()).st_nlink;
  }
  return files;
}

// The exit status of a shell command; what it printed goes to the test's log when it fails.
int run(const std::string& command) {
  const fs::path log = fs::temp_directory_path() / ("norvex-hard-links-" + std::to_string(::getpid()) + ".log");
  const int status = std::system((command + " >'" + log.string() + "' 2>&1").c_str());
  if (status != 0) {
    ADD_FAILURE() << command << ":\n" << readAll(log);
  }
  fs::remove(log);
  return status;
}

// Each kind of item a hard link may name: a file, a symbolic link, a FIFO.
struct Kind {
  const char* name;
  mode_t type;
  void (*make)(const fs::path&);
};

const Kind kinds[] = {
    {"file", S_IFREG, [](const fs::path& path) { writeAll(path, "contents"); }},
    {"symlink", S_IFLNK, [](const fs::path& path) { ASSERT_EQ(::symlink("some/target", path.c_str()), 0); }},
    {"fifo", S_IFIFO, [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0640), 0); }},
};

TEST(DriverMountedHardLinks, EveryKindOfItemGetsASecondNameThatSurvivesARemount) {
  MountFolders folders;
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    ASSERT_EQ(::mkdir((volume.root() / "sub").c_str(), 0755), 0);
    for (const Kind& kind : kinds) {
      const fs::path first = volume.root() / kind.name;
      const fs::path second = volume.root() / "sub" / (std::string(kind.name) + "-2");
      kind.make(first);
      ASSERT_EQ(::link(first.c_str(), second.c_str()), 0) << kind.name << ": " << std::strerror(errno);
      EXPECT_EQ(lstatOf(first).st_mode & S_IFMT, kind.type) << kind.name;
      EXPECT_EQ(lstatOf(second).st_mode, lstatOf(first).st_mode) << kind.name;
      EXPECT_EQ(lstatOf(first).st_nlink, 2u) << kind.name;
      EXPECT_EQ(lstatOf(second).st_nlink, 2u) << kind.name;
    }
    // Data written under one name is read under the other, either way.
    writeAll(volume.root() / "sub" / "file-2", "written through the second name");
    EXPECT_EQ(readAll(volume.root() / "file"), "written through the second name");
    EXPECT_EQ(linkTarget(volume.root() / "sub" / "symlink-2"), "some/target");
  }
  // An independent reader of the storage folder sees ordinary files, each item's two names one
  // stored file with two links.
  std::size_t linked = 0;
  for (const auto& [path, links] : storedFiles(folders.storage)) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
    linked += links == 2 ? 1 : 0;
  }
  EXPECT_EQ(linked, 2 * std::size(kinds));

  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  for (const Kind& kind : kinds) {
    const fs::path first = volume.root() / kind.name;
    const fs::path second = volume.root() / "sub" / (std::string(kind.name) + "-2");
    EXPECT_EQ(lstatOf(first).st_mode & S_IFMT, kind.type) << kind.name << ": proven at its first name";
    EXPECT_EQ(lstatOf(second).st_mode, lstatOf(first).st_mode) << kind.name << ": and at its second";
    EXPECT_EQ(lstatOf(second).st_nlink, 2u) << kind.name;
  }
  EXPECT_EQ(readAll(volume.root() / "file"), "written through the second name");
  EXPECT_EQ(linkTarget(volume.root() / "sub" / "symlink-2"), "some/target");
  writeAll(volume.root() / "file", "and back");
  EXPECT_EQ(readAll(volume.root() / "sub" / "file-2"), "and back");
}

TEST(DriverMountedHardLinks, AChangeThroughOneNameShowsAtOnceThroughTheOther) {
  MountFolders folders;
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    const fs::path a = volume.root() / "a";
    const fs::path b = volume.root() / "b";
    writeAll(a, "short");
    ASSERT_EQ(::chmod(a.c_str(), 0644), 0);
    ASSERT_EQ(::link(a.c_str(), b.c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(lstatOf(b).st_mode, S_IFREG | 0644u); // the kernel now keeps b's attributes
    ASSERT_EQ(::chmod(a.c_str(), 0751), 0) << std::strerror(errno);
    EXPECT_EQ(lstatOf(b).st_mode, S_IFREG | 0751u);
    const struct timespec times[2] = {{1000, 0}, {2000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, b.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(lstatOf(a).st_mtim.tv_sec, 2000);
    writeAll(b, "a longer text through b");
    EXPECT_EQ(lstatOf(a).st_size, 23);
    EXPECT_EQ(readAll(a), "a longer text through b");
    ASSERT_EQ(::truncate(a.c_str(), 1), 0);
    EXPECT_EQ(lstatOf(b).st_size, 1);
  }
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  // Genuine under both names: an unproven item would show 0600.
  EXPECT_EQ(lstatOf(volume.root() / "a").st_mode, S_IFREG | 0751u);
  EXPECT_EQ(lstatOf(volume.root() / "b").st_mode, S_IFREG | 0751u);
  ASSERT_EQ(::chmod((volume.root() / "b").c_str(), 0604), 0);
  EXPECT_EQ(lstatOf(volume.root() / "a").st_mode, S_IFREG | 0604u);
}

TEST(DriverMountedHardLinks, RemovingOrReplacingOneNameKeepsTheOthers) {
  MountFolders folders;
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    const fs::path root = volume.root();
    writeAll(root / "a", "kept");
    ASSERT_EQ(::chmod((root / "a").c_str(), 0640), 0);
    for (const char* name : {"b", "c", "d"}) {
      ASSERT_EQ(::link((root / "a").c_str(), (root / name).c_str()), 0) << name << ": " << std::strerror(errno);
    }
    EXPECT_EQ(lstatOf(root / "d").st_nlink, 4u);

    // Open under a, unlink a: the open descriptor and the other names still reach the file.
    const int fd = ::open((root / "a").c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::unlink((root / "a").c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(lstatOf(root / "b").st_nlink, 3u);
    char buffer[8] = {};
    EXPECT_EQ(::pread(fd, buffer, sizeof buffer, 0), 4);
    EXPECT_EQ(std::string(buffer, 4), "kept");
    EXPECT_EQ(::pwrite(fd, "!", 1, 4), 1);
    EXPECT_EQ(readAll(root / "b"), "kept!");
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 5);
    ::close(fd);
    EXPECT_EQ(::access((root / "a").c_str(), F_OK), -1);

    // A read-only file keeps its mode at its other names when one is removed.
    ASSERT_EQ(::chmod((root / "c").c_str(), 0440), 0);
    ASSERT_EQ(::link((root / "c").c_str(), (root / "e").c_str()), 0);
    ASSERT_EQ(::unlink((root / "e").c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(lstatOf(root / "c").st_mode, S_IFREG | 0440u);
    ASSERT_EQ(::chmod((root / "c").c_str(), 0640), 0);

    // A rename onto b replaces that name only; c and d keep the file.
    writeAll(root / "other", "replacement");
    ASSERT_EQ(::rename((root / "other").c_str(), (root / "b").c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(readAll(root / "b"), "replacement");
    EXPECT_EQ(readAll(root / "c"), "kept!");
    EXPECT_EQ(lstatOf(root / "c").st_nlink, 2u);
    // A rename between two names of one file changes nothing.
    ASSERT_EQ(::rename((root / "c").c_str(), (root / "d").c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(readAll(root / "d"), "kept!");
    // A hard-linked name renamed elsewhere keeps its file.
    ASSERT_EQ(::mkdir((root / "sub").c_str(), 0755), 0);
    ASSERT_EQ(::rename((root / "d").c_str(), (root / "sub" / "d").c_str()), 0) << std::strerror(errno);
  }
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  const fs::path root = volume.root();
  EXPECT_EQ(readAll(root / "sub" / "d"), "kept!");
  EXPECT_EQ(lstatOf(root / "sub" / "d").st_mode, S_IFREG | 0640u) << "genuine at its moved name";
  if (::access((root / "c").c_str(), F_OK) == 0) {
    // POSIX leaves both names of one file in place on a rename between them.
    EXPECT_EQ(lstatOf(root / "c").st_mode, S_IFREG | 0640u) << "genuine at its remaining name";
    ASSERT_EQ(::unlink((root / "c").c_str()), 0);
  }
  EXPECT_EQ(lstatOf(root / "sub" / "d").st_nlink, 1u);
  EXPECT_EQ(readAll(root / "b"), "replacement");
  EXPECT_EQ(lstatOf(root / "b").st_nlink, 1u) << "the replacement is a file of its own";
  // With one name left, a change goes back to the form of an item with one name.
  ASSERT_EQ(::chmod((root / "sub" / "d").c_str(), 0600), 0);
  EXPECT_EQ(lstatOf(root / "sub" / "d").st_mode, S_IFREG | 0600u);
}

TEST(DriverMountedHardLinks, FoldersAndTakenNamesAreRefused) {
  MountFolders folders;
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  const fs::path root = volume.root();
  ASSERT_EQ(::mkdir((root / "folder").c_str(), 0755), 0);
  writeAll(root / "file", "x");
  writeAll(root / "taken", "y");
  const struct {
    const char* what;
    fs::path existing;
    fs::path added;
    int error;
  } refused[] = {
      {"a folder", root / "folder", root / "folder-2", EPERM},
      {"a name in use", root / "file", root / "taken", EEXIST},
      {"a missing file", root / "missing", root / "new", ENOENT},
      {"into a missing folder", root / "file", root / "missing" / "new", ENOENT},
      {"a name too long", root / "file", root / std::string(256, 'n'), ENAMETOOLONG},
  };
  for (const auto& row : refused) {
    errno = 0;
    EXPECT_EQ(::link(row.existing.c_str(), row.added.c_str()), -1) << row.what;
    EXPECT_EQ(errno, row.error) << row.what;
  }
  EXPECT_EQ(readAll(root / "taken"), "y");
  EXPECT_EQ(lstatOf(root / "file").st_nlink, 1u);
}

// Whoever writes the storage folder cannot pass another file off as a hard-linked one: the list of
// places and the tag copied onto it do not name its place.
TEST(DriverMountedHardLinks, CopiedValuesOfAHardLinkedItemProveNothingElsewhere) {
  MountFolders folders;
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    writeAll(volume.root() / "linked", "l");
    ASSERT_EQ(::chmod((volume.root() / "linked").c_str(), 04755), 0);
    ASSERT_EQ(::link((volume.root() / "linked").c_str(), (volume.root() / "second").c_str()), 0);
    writeAll(volume.root() / "plain", "p");
    ASSERT_EQ(::chmod((volume.root() / "plain").c_str(), 0644), 0);
  }
  fs::path linkedFile;
  fs::path plainFile;
  for (const auto& [path, links] : storedFiles(folders.storage)) {
    (links == 2 ? linkedFile : plainFile) = path;
  }
  ASSERT_FALSE(linkedFile.empty());
  ASSERT_FALSE(plainFile.empty());
  for (const char* name : {"user.norvex.security", "user.norvex.attributes", "user.norvex.tag", "user.norvex.places"}) {
    std::vector<char> value(4096);
    const ssize_t length = ::getxattr(linkedFile.c_str(), name, value.data(), value.size());
    if (length >= 0) {
      ASSERT_EQ(::setxattr(plainFile.c_str(), name, value.data(), static_cast<std::size_t>(length), 0), 0) << name;
    } else {
      ::removexattr(plainFile.c_str(), name);
    }
  }
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  EXPECT_EQ(lstatOf(volume.root() / "plain").st_mode, S_IFREG | 0600u) << "unproven: private, not set-user-id";
  EXPECT_EQ(lstatOf(volume.root() / "linked").st_mode, S_IFREG | 04755u);
  EXPECT_EQ(lstatOf(volume.root() / "second").st_mode, S_IFREG | 04755u);
}

// Programs that make hard links: git clones a local repository by linking its objects, tar
// extracts the hard links an archive holds.
TEST(DriverMountedHardLinks, GitCloneAndTarMakeTheirLinks) {
  if (std::system("git --version >/dev/null 2>&1") != 0 || std::system("tar --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "git or tar is not installed";
  }
  MountFolders folders;
  const fs::path archived = folders.temp.path() / "archived";
  fs::create_directories(archived);
  writeAll(archived / "one", "shared contents");
  ASSERT_EQ(::link((archived / "one").c_str(), (archived / "two").c_str()), 0);
  const fs::path archive = folders.temp.path() / "links.tar";
  ASSERT_EQ(run("tar -cf '" + archive.string() + "' -C '" + archived.string() + "' one two"), 0);

  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  const fs::path root = volume.root();
  const std::string git = "git -c user.name=t -c user.email=t@example.org -c safe.directory='*' ";
  ASSERT_EQ(run(git + "init -q '" + (root / "origin").string() + "'"), 0);
  writeAll(root / "origin" / "readme", "first version");
  ASSERT_EQ(run(git + "-C '" + (root / "origin").string() + "' add readme"), 0);
  ASSERT_EQ(run(git + "-C '" + (root / "origin").string() + "' commit -q -m first"), 0);
  ASSERT_EQ(run(git + "clone -q --local '" + (root / "origin").string() + "' '" + (root / "clone").string() + "'"), 0);
  EXPECT_EQ(run(git + "-C '" + (root / "clone").string() + "' fsck --strict"), 0);
  EXPECT_EQ(readAll(root / "clone" / "readme"), "first version");
  std::size_t linkedObjects = 0;
  for (const auto& item : fs::recursive_directory_iterator(root / "clone" / ".git" / "objects")) {
    linkedObjects += item.is_regular_file() && lstatOf(item.path()).st_nlink >= 2 ? 1 : 0;
  }
  EXPECT_GT(linkedObjects, 0u) << "the clone linked the objects of its origin";

  ASSERT_EQ(::mkdir((root / "extracted").c_str(), 0755), 0);
  ASSERT_EQ(run("tar -xf '" + archive.string() + "' -C '" + (root / "extracted").string() + "'"), 0);
  EXPECT_EQ(readAll(root / "extracted" / "two"), "shared contents");
  EXPECT_EQ(lstatOf(root / "extracted" / "one").st_nlink, 2u);
  EXPECT_EQ(lstatOf(root / "extracted" / "two").st_nlink, 2u);
}

} // namespace
} // namespace norvex::daemon::test
