// Linux rules through a real mount: removing and renaming read-only files, renames onto folders
// and files, paths through a file, the length of new names, names that are not plain UTF-8, and
// the key check at mount.
#include "mounted_files.h"
#include "mounted_volume.h"
#include "operation_volume.h"

#include "names/key_refused.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace norvex::daemon::test {
namespace {

namespace fs = std::filesystem;

// The key text every mount in this file uses; the wrong-key test derives its refused key from it,
// so the two differ in exactly one character.
const std::string keyText = utf8(testKey);

// Every item under `root` with its bytes ("/" for folders).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keys are paths relative to the root, so two snapshots of the same folder taken at different
  // times compare equal as maps exactly when no item was added, removed or rewritten.
  std::map<std::string, std::string> items;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    items[fs::relative(item.path(), root).string()] = item.is_directory() ? "/" : readAll(item.path());
  }
  return items;
}

// Only the folder's direct children are listed; directory_iterator never yields "." or "..", and a
// set makes the comparison independent of listing order.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) {
    names.insert(item.path().filename().string());
  }
  return names;
}

// The errno of a call that returns -1 on failure; 0 when it succeeded.
int errorOf(int result) { return result == 0 ? 0 : errno; }

// Mode 0444 clears every write bit; an ASSERT failing inside this void helper returns from the
// helper only, and the test goes on.
void makeReadOnlyFile(const fs::path& path, const std::string& contents) {
  writeAll(path, contents);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0) << path;
}

// Removing or renaming a file is governed by its folder's write permission, not the file's own
// mode; each case below acts on a read-only "a" in a writable folder and must succeed.
TEST(DriverMountedPosix, ReadOnlyFilesGoWhereverTheirFolderLetsThem) {
  MountFolders folders;
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  const fs::path& root = volume.root();
  fs::create_directories(root / "in" / "deep");
  const struct {
    const char* what;
    std::function<int()> act;
    std::set<std::string> left; // what the folder "in" holds afterwards
  } cases[] = {
      {"unlink", [&] { return errorOf(::unlink((root / "in" / "a").c_str())); }, {"deep"}},
      {"rename",
       [&] { return errorOf(::rename((root / "in" / "a").c_str(), (root / "in" / "b").c_str())); },
       {"b", "deep"}},
      {"rename into a subfolder",
       [&] { return errorOf(::rename((root / "in" / "a").c_str(), (root / "in" / "deep" / "a").c_str())); },
       {"deep"}},
      {"replaced by a rename",
       [&] {
         // A writable file is renamed onto the read-only "a", so a read-only target can be
         // replaced as well as moved.
         writeAll(root / "in" / "new", "new");
         return errorOf(::rename((root / "in" / "new").c_str(), (root / "in" / "a").c_str()));
       },
       {"a", "deep"}},
  };
  // Every case starts from "in" holding only an empty "deep" and a freshly made read-only "a".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeReadOnlyFile(root / "in" / "a", "read-only");
    EXPECT_EQ(c.act(), 0);
    EXPECT_EQ(namesIn(root / "in"), c.left);
    // Whatever name a case left besides "deep" is made writable and removed, so the next case
    // finds only "deep"; "deep" itself is rebuilt empty because the subfolder case moved "a" into
    // it.
    for (const auto& name : c.left) {
      if (name != "deep") {
        ASSERT_EQ(::chmod((root / "in" / name).c_str(), 0644), 0);
        fs::remove(root / "in" / name);
      }
    }
    fs::remove_all(root / "in" / "deep");
    fs::create_directory(root / "in" / "deep");
  }
  // A removal refused for the kind of item leaves a read-only file read-only.
  makeReadOnlyFile(root / "in" / "kept", "kept");
  // rmdir on a file fails with ENOTDIR, and the mask 0222 covers the owner, group and other write
  // bits, so the check proves none came back while the removal was refused.
  EXPECT_EQ(errorOf(::rmdir((root / "in" / "kept").c_str())), ENOTDIR);
  struct stat status {};
  ASSERT_EQ(::stat((root / "in" / "kept").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0222, 0u);
}

// rm -rf of a repository: its objects are read-only files in folders of their own.
TEST(DriverMountedPosix, RecursiveRemovalOfReadOnlyTreesAndOfAGitRepository) {
  MountFolders folders;
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  const fs::path& root = volume.root();
  const fs::path objects = root / "made" / "objects";
  // Three folders of three read-only files each, laid out the way git keeps loose objects and
  // packs.
  for (const char* folder : {"0a", "1b", "pack"}) {
    fs::create_directories(objects / folder);
    for (const char* name : {"c4f2", "d5e3", "e6a1"}) {
      makeReadOnlyFile(objects / folder / name, name);
    }
  }
  // The path is single-quoted so the shell passes it as one argument even if it holds spaces.
  ASSERT_EQ(std::system(("rm -rf '" + (root / "made").string() + "'").c_str()), 0);
  EXPECT_FALSE(fs::exists(root / "made"));

  if (std::system("git --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "git is not installed; the read-only tree above stood in for its objects";
  }
  const fs::path repository = root / "repo";
  fs::create_directory(repository);
  writeAll(repository / "file.txt", "tracked");
  // -C runs every command inside the repository, and the -c settings let the commit succeed
  // without any global git identity.
  const std::string git = "git -C '" + repository.string() + "' -c user.name=t -c user.email=t@t ";
  // gc packs the objects; the loop that follows requires at least one read-only object file,
  // otherwise the later rm -rf would not exercise read-only removal at all.
  ASSERT_EQ(std::system(
                (git + "init -q && " + git + "add file.txt && " + git + "commit -qm one && " + git + "gc -q").c_str()),
            0);
  bool sawReadOnlyObject = false;
  for (const auto& item : fs::recursive_directory_iterator(repository / ".git" / "objects")) {
    struct stat status {};
    if (item.is_regular_file() && ::stat(item.path().c_str(), &status) == 0 && (status.st_mode & 0222) == 0) {
      sawReadOnlyObject = true;
    }
  }
  EXPECT_TRUE(sawReadOnlyObject);
  ASSERT_EQ(std::system(("rm -rf '" + repository.string() + "'").c_str()), 0);
  EXPECT_FALSE(fs::exists(repository));
  // Both trees are gone, so nothing of either removal is left at the root.
  EXPECT_TRUE(namesIn(root).empty());
}

TEST(DriverMountedPosix, RenamesAndRemovalsFollowTheKindsOfTheirTargets) {
  MountFolders folders;
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  const fs::path& root = volume.root();
  // Empties the root and rebuilds the same four items, so each case acts on an identical tree and
  // a case that changed it cannot affect the next.
  const auto fresh = [&] {
    for (const auto& item : fs::directory_iterator(root)) {
      fs::remove_all(item.path());
    }
    fs::create_directory(root / "dir");
    writeAll(root / "dir" / "inside", "inside");
    fs::create_directory(root / "empty");
    fs::create_directory(root / "full");
    writeAll(root / "full" / "x", "x");
    writeAll(root / "file", "file");
  };
  const auto renamed = [&](const char* from, const char* to) {
    return errorOf(::rename((root / from).c_str(), (root / to).c_str()));
  };
  const struct {
    const char* what;
    std::function<int()> act;
    int error;
    std::set<std::string> root; // the root's names afterwards
  } cases[] = {
      {"folder over an empty folder", [&] { return renamed("dir", "empty"); }, 0, {"empty", "full", "file"}},
      {"folder over a folder with items",
       [&] { return renamed("dir", "full"); },
       ENOTEMPTY,
       {"dir", "empty", "full", "file"}},
      {"file over a folder", [&] { return renamed("file", "empty"); }, EISDIR, {"dir", "empty", "full", "file"}},
      {"folder over a file", [&] { return renamed("dir", "file"); }, ENOTDIR, {"dir", "empty", "full", "file"}},
      {"removal of a folder with items",
       [&] { return errorOf(::rmdir((root / "full").c_str())); },
       ENOTEMPTY,
       {"dir", "empty", "full", "file"}},
      {"stat through a file",
       [&] {
         struct stat status {};
         return errorOf(::stat((root / "file" / "x").c_str(), &status));
       },
       ENOTDIR,
       {"dir", "empty", "full", "file"}},
      {"create through a file",
       [&] {
         const int fd = ::open((root / "file" / "x").c_str(), O_CREAT | O_WRONLY, 0644);
         // close returns 0 on success, so a successful create reports 0 just as errorOf would.
         return fd >= 0 ? ::close(fd) : errno;
       },
       ENOTDIR,
       {"dir", "empty", "full", "file"}},
      {"mkdir through a file",
       [&] { return errorOf(::mkdir((root / "file" / "x").c_str(), 0755)); },
       ENOTDIR,
       {"dir", "empty", "full", "file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    EXPECT_EQ(c.act(), c.error);
    EXPECT_EQ(namesIn(root), c.root);
  }
  // After the one rename that succeeds, the moved folder's contents must be reachable under its
  // new name.
  fresh();
  ASSERT_EQ(renamed("dir", "empty"), 0);
  EXPECT_EQ(readAll(root / "empty" / "inside"), "inside");
}

TEST(DriverMountedPosix, NewNamesAreAtMost255Bytes) {
  MountFolders folders;
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  const fs::path& root = volume.root();
  writeAll(root / "source", "s");
  std::string accents;
  // Each pass adds two bytes while the size is below 254, so the loop stops after 127 passes at
  // exactly 254 bytes and 127 characters.
  while (accents.size() < 254) {
    accents += "\xc3\xa9"; // two bytes, one character
  }
  const std::string fits = accents + "x";     // 255 bytes, 128 characters
  const std::string tooLong = accents + "xy"; // 256 bytes
  ASSERT_EQ(fits.size(), 255u);
  const struct {
    const char* what;
    std::function<int(const fs::path&)> make;
  } cases[] = {
      {"create",
       [](const fs::path& path) {
         const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
         return fd >= 0 ? ::close(fd) : errno;
       }},
      {"mkdir", [](const fs::path& path) { return errorOf(::mkdir(path.c_str(), 0755)); }},
      {"mknod", [](const fs::path& path) { return errorOf(::mknod(path.c_str(), S_IFREG | 0644, 0)); }},
      {"rename", [&](const fs::path& path) { return errorOf(::rename((root / "source").c_str(), path.c_str())); }},
  };
  // The limit is counted in bytes, not characters: 128 characters fit while 256 bytes are refused;
  // rename comes last because it consumes "source".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A snapshot of the storage folder before the refused call must equal one taken after it, so a
    // refused name leaves no stored file, folder or changed byte.
    const auto before = snapshot(folders.storage);
    EXPECT_EQ(c.make(root / tooLong), ENAMETOOLONG);
    EXPECT_EQ(snapshot(folders.storage), before) << "nothing stored for a refused name";
    EXPECT_EQ(c.make(root / fits), 0);
    EXPECT_TRUE(namesIn(root).contains(fits));
    // remove_all clears the item whether the case made a file or a folder.
    fs::remove_all(root / fits);
  }
  // A missing name of that length is told as too long, as Linux tells it.
  struct stat status {};
  EXPECT_EQ(errorOf(::stat((root / tooLong).c_str(), &status)), ENAMETOOLONG);
  EXPECT_EQ(errorOf(::unlink((root / tooLong).c_str())), ENAMETOOLONG);
  // Links are not made here, but a name too long for one is refused for its length first.
  EXPECT_EQ(errorOf(::symlink("target", (root / tooLong).c_str())), ENAMETOOLONG);
  // Only the reason is checked: whatever error the symlink gets, it must not be one about the
  // name's length.
  EXPECT_NE(errorOf(::symlink("target", (root / fits).c_str())), ENAMETOOLONG);
}

// A path of nested 255-byte names, as long as Linux takes a whole path, reaches every layer; taken
// from a folder of its own (as a program that changed into it does), the drive sees a path longer
// than that from its root.
TEST(DriverMountedPosix, ItemsAtTheEndOfAFourThousandBytePathAreMadeAndRemoved) {
  MountFolders folders;
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  // The top folder's own name is already the 255-byte maximum, adding to the length the drive sees
  // beyond every relative path.
  const fs::path top = volume.root() / std::string(255, 't');
  ASSERT_EQ(errorOf(::mkdir(top.c_str(), 0755)), 0);
  // An O_PATH descriptor of the top folder; every *at call below resolves its relative path from
  // it, so the path the caller hands over stays under the limit while the drive sees the top
  // folder's name in front.
  const int base = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(base, 0);
  std::string path;
  std::vector<std::string> made;
  // Each layer adds 255 bytes plus a slash; the condition stops once the path reaches 3583 bytes,
  // i.e. 14 layers marked 'a' to 'n', leaving room for a last "/" and a 255-byte name: 3839 bytes.
  for (char mark = 'a'; path.size() + 256 + 256 < 4095; ++mark) {
    // The mark makes every layer's 255-byte name distinct: 254 'n' followed by one letter.
    path += (path.empty() ? "" : "/") + std::string(254, 'n') + mark;
    ASSERT_EQ(errorOf(::mkdirat(base, path.c_str(), 0755)), 0) << path.size() << " bytes";
    made.push_back(path);
  }
  const std::string folder = path + "/" + std::string(255, 'f');
  ASSERT_GE(folder.size(), 3800u);
  EXPECT_EQ(errorOf(::mkdirat(base, folder.c_str(), 0755)), 0) << folder.size() << " bytes";
  EXPECT_EQ(errorOf(::unlinkat(base, folder.c_str(), AT_REMOVEDIR)), 0);
  const std::string file = path + "/" + std::string(255, 'g');
  const int fd = ::openat(base, file.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << std::strerror(errno);
  char back[4] = {};
  // Data written at this depth must read back through the same descriptor.
  EXPECT_EQ(::pwrite(fd, "deep", 4, 0), 4);
  EXPECT_EQ(::pread(fd, back, 4, 0), 4);
  EXPECT_EQ(std::string(back, 4), "deep");
  ::close(fd);
  EXPECT_EQ(errorOf(::unlinkat(base, file.c_str(), 0)), 0);
  // Layers are removed deepest first, since a folder can only be removed once it is empty.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    EXPECT_EQ(errorOf(::unlinkat(base, it->c_str(), AT_REMOVEDIR)), 0) << it->size() << " bytes";
  }
  ::close(base);
  EXPECT_TRUE(fs::is_empty(top));
}

// Another implementation may store names of up to 255 UTF-16 units, more than 255 bytes in UTF-8:
// they are listed, opened and removed as any other.
TEST(DriverMountedPosix, LongerNamesMadeElsewhereStayReachable) {
  MountFolders folders;
  // 200 UTF-16 units of é become 400 bytes in UTF-8, far past the 255 bytes a new Linux name may
  // have.
  const std::u16string wide(200, u'\u00e9');
  const std::string name = utf8(wide); // 400 bytes
  {
    // The block ends the operation volume before the mount opens the same storage folder.
    OperationVolume elsewhere(folders.storage, keyText, EncryptionMethod::AES_CTR_256);
    elsewhere.putFile(u"\\" + wide, "made elsewhere");
  }
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  EXPECT_EQ(namesIn(volume.root()), std::set<std::string>{name});
  EXPECT_EQ(readAll(volume.root() / name), "made elsewhere");
  EXPECT_EQ(errorOf(::unlink((volume.root() / name).c_str())), 0);
  EXPECT_TRUE(namesIn(volume.root()).empty());
}

// Each name is written with itself as contents, so a read after the remount shows both that the
// name survived and that it still leads to its own file.
TEST(DriverMountedPosix, EveryLinuxNameRoundTripsThroughARemount) {
  MountFolders folders;
  const std::set<std::string> names = {
      "back\\slash",
      "\\",
      "\\\\two",
      "latin1 caf\xe9",                            // not UTF-8
      "\xff\xfe",                                  // never UTF-8
      "cut \xc3",                                  // a sequence cut short
      "surrogate \xed\xa0\x80",                    // an encoded surrogate
      "private \xef\x81\x9c",                      // a genuine U+F05C, kept apart from "\"
      "mixed \xe2\x82\xac\\\xff \xf0\x9f\x98\x80", // valid text, a backslash and a stray byte
  };
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    for (const auto& name : names) {
      writeAll(volume.root() / name, name);
    }
    // A folder whose name holds a backslash and a stray byte, with a child ending in a backslash,
    // checks the same names one level down.
    fs::create_directory(volume.root() / "folder\\\xff");
    writeAll(volume.root() / "folder\\\xff" / "inner\\", "inner");
    EXPECT_EQ(volume.unmount(), 4u);
  }
  // A second mount over the same storage must list exactly the names written, plus the folder.
  MountedVolume again(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  std::set<std::string> expected = names;
  expected.insert("folder\\\xff");
  EXPECT_EQ(namesIn(again.root()), expected);
  for (const auto& name : names) {
    EXPECT_EQ(readAll(again.root() / name), name);
  }
  EXPECT_EQ(namesIn(again.root() / "folder\\\xff"), std::set<std::string>{"inner\\"});
  EXPECT_EQ(readAll(again.root() / "folder\\\xff" / "inner\\"), "inner");
  // "\" and the genuine U+F05C stay two names.
  EXPECT_EQ(readAll(again.root() / "private \xef\x81\x9c"), "private \xef\x81\x9c");
  // A listing that turned U+F05C into a backslash would make this name appear.
  EXPECT_FALSE(fs::exists(again.root() / "private \\"));
}

TEST(DriverMountedPosix, AWrongKeyIsRefusedAndLeavesTheStorageFolderAsItWas) {
  MountFolders folders;
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    fs::create_directory(volume.root() / "Docs");
    writeAll(volume.root() / "Docs" / "note.txt", "note");
    EXPECT_EQ(volume.unmount(), 4u);
  }
  // The snapshot is taken after a clean unmount, so any later difference can only come from the
  // refused mount.
  const auto before = snapshot(folders.storage);
  std::string wrongKey = keyText;
  // Choosing 'b' only when the character is 'a' guarantees the new character differs from the old
  // one.
  wrongKey[10] = wrongKey[10] == 'a' ? 'b' : 'a'; // one hex digit changed
  EXPECT_THROW(MountedVolume(folders.storage, folders.mount, wrongKey, EncryptionMethod::AES_CTR_256), KeyRefusedError);
  // The refused mount writes nothing to the storage folder and leaves nothing mounted.
  EXPECT_EQ(snapshot(folders.storage), before);
  EXPECT_FALSE(isMountPoint(folders.mount));

  // The right key still opens the volume afterwards and finds the data intact.
  MountedVolume right(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  EXPECT_EQ(readAll(right.root() / "Docs" / "note.txt"), "note");
}

} // namespace
} // namespace norvex::daemon::test
