// Owners, modes, symbolic links and special files through a real mount: what is set survives a
// remount, the kernel enforces the modes for other users, the storage side only ever holds
// regular files and folders, and storage written without any of this shows as before.
#include "golden_tree.h"
#include "mounted_files.h"
#include "mounted_volume.h"
#include "operation_volume.h"

#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace norvex::daemon::test {
namespace {

// Passed to every mount in this file except the one over the golden storage, which uses that
// storage's own key and method.
const std::string keyText = utf8(testKey);
// The storage folder under the test data that the last tests copy into a temporary folder before
// mounting, so the checked-in data is never the folder being mounted.
const std::filesystem::path goldenStorage = std::filesystem::path(NORVEX_TESTDATA) / "driver" / "golden" / "storage";

// Every item under `root` with its mode, extended attribute names and contents.
std::map<std::string, std::string> snapshotWithAttributes(const std::filesystem::path& root) {
  // Keyed by each path relative to `root`, so two snapshots are equal only if both hold the same
  // items with the same mode, attribute names and bytes.
  std::map<std::string, std::string> items;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(item.path().c_str(), &st);
    char names[1024] = {};
    // The names come back as one run of NUL-separated strings. A failure, including a list longer
    // than 1024 bytes, returns -1 and counts as no names rather than an error.
    const ssize_t length = ::llistxattr(item.path().c_str(), names, sizeof names);
    // Indexing the map makes the entry; the reference then fills it in place.
    std::string& entry = items[std::filesystem::relative(item.path(), root).string()];
    // A folder adds empty contents, so only its mode and attribute names tell two folders apart.
    entry = std::to_string(st.st_mode) + "|" + std::string(names, length > 0 ? static_cast<std::size_t>(length) : 0) +
            "|" + (item.is_directory() ? std::string() : readAll(item.path()));
  }
  return items;
}

// lstat does not follow a final symbolic link, so a link reports S_IFLNK and its own size. A
// failure records a non-fatal expectation with errno's text and returns the zeroed struct, so the
// checks that follow fail instead of reading garbage.
struct stat lstatOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
  return st;
}

// The umask new items are made under, whatever the test runner's is.
class Umask {
public:
  // ::umask returns the mask it replaces; keeping it lets the destructor put the runner's mask
  // back when the scope ends, even after a failed assertion returns early.
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }
  // Copies are deleted so that the old mask is restored exactly once.
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

private:
  mode_t previous_;
};

// Mounts with allow_other (the kernel then lets other users in, and checks the modes shown) and
// makes the way to the mount point passable for them.
class SharedMount {
public:
  // The temporary folder gets mode 0755 first, so that another user can walk down to the mount
  // point inside it; without this, the kernel refuses the path before the mount's own modes are
  // ever checked.
  explicit SharedMount(MountFolders& folders) {
    std::filesystem::permissions(folders.temp.path(),
                                 std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                     std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                     std::filesystem::perms::others_exec);
    // The extra "allow_other" option is what lets users other than the mounting one reach the
    // volume at all.
    volume_ = std::make_unique<MountedVolume>(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256,
                                              std::chrono::seconds(240), u"allow_other");
  }
  // The path stays valid only while this object, and so the mount, lives.
  const std::filesystem::path& root() const { return volume_->root(); }

private:
  // Held by pointer so the mount is made in the constructor body, after the permission change
  // above.
  std::unique_ptr<MountedVolume> volume_;
};

// Returns the descriptor number or -1, but the descriptor is already closed by then: callers use
// the result only as a success or failure sign, with errno from the open.
int openAndClose(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags);
  if (fd >= 0) {
    ::close(fd);
  }
  return fd;
}

// Only regular files and folders under `storage`, whatever the volume shows.
void expectOnlyPlainStorageItems(const std::filesystem::path& storage) {
  // The iterator does not descend through links to folders, and symlink_status does not follow
  // links, so a link stored as a link would show its own type and fail the check.
  for (const auto& item : std::filesystem::recursive_directory_iterator(storage)) {
    const auto type = std::filesystem::symlink_status(item.path()).type();
    EXPECT_TRUE(type == std::filesystem::file_type::regular || type == std::filesystem::file_type::directory)
        << item.path();
  }
}

// "f420" and the like; built by appending, which GCC 12 at -O3 does not take for an overlapping copy.
std::string itemName(char kind, mode_t mode) {
  // The mode is written in decimal, not octal: 'd' with mode 07777 gives "d4095". Each mode in a
  // list therefore gets its own name.
  std::string name(1, kind);
  name += std::to_string(mode);
  return name;
}

// Each file and folder gets its mode by chmod; the files are checked at once, and both kinds are
// checked again after a fresh mount of the same storage.
TEST(DriverMountedPosixMetadata, EveryModeBitSurvivesARemount) {
  // Every single permission bit, then set-user-id, set-group-id and sticky alone, then mixes up to
  // all twelve bits.
  const mode_t modes[] = {0,    0400, 0200,  0100,  0040,  0020,  0010, 0004, 0002, 0001,  04000, 02000, 01000,
                          0644, 0755, 04755, 02750, 01777, 07777, 0444, 0600, 0711, 03070, 05007, 06700};
  MountFolders folders;
  {
    // This first mount ends with its block, so `again` below reads every mode back from storage
    // alone.
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    for (const mode_t mode : modes) {
      const auto file = volume.root() / itemName('f', mode);
      const auto folder = volume.root() / itemName('d', mode);
      writeAll(file, "x");
      // The folder is made 0700 and then chmod'ed, so its final mode comes only from the chmod and
      // never from the umask.
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(file.c_str(), mode), 0) << std::strerror(errno);
      ASSERT_EQ(::chmod(folder.c_str(), mode), 0) << std::strerror(errno);
      EXPECT_EQ(lstatOf(file).st_mode, S_IFREG | mode) << std::oct << mode;
    }
    // A new item takes the mode asked for, less the umask.
    int fd = -1;
    {
      // Only the open runs under mask 027: 0777 & ~027 = 0750. The runner's mask comes back before
      // the assertion below.
      const Umask umask(027);
      fd = ::open((volume.root() / "masked").c_str(), O_CREAT | O_WRONLY, 0777);
    }
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(lstatOf(volume.root() / "masked").st_mode, S_IFREG | 0750u);
  }
  // The mount point is reused; this works only because the first volume's scope has already ended.
  MountedVolume again(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  for (const mode_t mode : modes) {
    EXPECT_EQ(lstatOf(again.root() / itemName('f', mode)).st_mode, S_IFREG | mode) << std::oct << mode;
    EXPECT_EQ(lstatOf(again.root() / itemName('d', mode)).st_mode, S_IFDIR | mode) << std::oct << mode;
  }
  EXPECT_EQ(lstatOf(again.root() / "masked").st_mode, S_IFREG | 0750u);
}

// A new folder without its owner's write bit is read-only from the start, as a file is.
TEST(DriverMountedPosixMetadata, ANewFolderShowsTheModeAskedForLessTheUmask) {
  // Mask 0 checks that nothing else strips bits; 0000 and 0200 give folders their owner cannot
  // list or enter.
  const mode_t masks[] = {022, 077, 0};
  const mode_t modes[] = {0555, 0500, 0000, 0755, 0200};
  MountFolders folders;
  // Mask 022 with mode 0555 gives "m18d365", so each mask and mode pair has its own folder name.
  const auto name = [](mode_t mask, mode_t mode) { return itemName('m', mask) + itemName('d', mode); };
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    for (const mode_t mask : masks) {
      // Set for one mask's folders at a time and restored before the next mask is applied.
      const Umask umask(mask);
      for (const mode_t mode : modes) {
        const auto folder = volume.root() / name(mask, mode);
        ASSERT_EQ(::mkdir(folder.c_str(), mode), 0) << std::strerror(errno);
        // For example, 0755 under 077 gives 0700, and 0200 under 022 stays 0200.
        EXPECT_EQ(lstatOf(folder).st_mode, S_IFDIR | (mode & ~mask)) << std::oct << mode << " under " << mask;
      }
    }
  }
  // After the remount each folder must still show the masked mode, so that mode was stored when
  // the folder was made and not only held in memory.
  MountedVolume again(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  for (const mode_t mask : masks) {
    for (const mode_t mode : modes) {
      const auto folder = again.root() / name(mask, mode);
      EXPECT_EQ(lstatOf(folder).st_mode, S_IFDIR | (mode & ~mask)) << std::oct << mode << " under " << mask;
      // Root still makes and removes items in it, as in any folder.
      ASSERT_EQ(::mkdir((folder / "inner").c_str(), 0755), 0) << std::strerror(errno);
      // Both removals must succeed whatever the folder's mode; the second also shows that "inner"
      // was removed.
      EXPECT_EQ(::rmdir((folder / "inner").c_str()), 0) << std::strerror(errno);
      EXPECT_EQ(::rmdir(folder.c_str()), 0) << std::strerror(errno);
    }
  }
}

// Two names swap their items in one step; modes, owners and contents go with the items, and
// their tags stay valid for their new places (a remount shows them as they were set).
TEST(DriverMountedPosixMetadata, AnExchangeSwapsTwoItemsOfAnyKind) {
  // A file with a file, a file with a folder, and two folders in different parents, "sub" being
  // made before the loop.
  const struct {
    const char* first;
    bool firstIsFolder;
    const char* second;
    bool secondIsFolder;
  } pairs[] = {
      {"file-a", false, "file-b", false},
      {"file-c", false, "folder-d", true},
      {"folder-e", true, "sub/folder-f", true},
  };
  // What one item is: its type, mode and contents (a folder's: its one file's).
  const auto describe = [](const std::filesystem::path& path) {
    const struct stat st = lstatOf(path);
    // A folder is described by the contents of its "inner" file, and each item's contents are its
    // own name, so no two descriptions match.
    const std::string inside = S_ISDIR(st.st_mode) ? readAll(path / "inner") : readAll(path);
    return std::to_string(st.st_mode) + ":" + inside;
  };
  MountFolders folders;
  std::map<std::string, std::string> expected;
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    const auto& root = volume.root();
    ASSERT_EQ(::mkdir((root / "sub").c_str(), 0755), 0);
    // Counts up across all six items, giving 0640 through 0645, so every item's mode is distinct
    // and a swap shows in the modes too.
    mode_t mode = 0640;
    for (const auto& pair : pairs) {
      for (const auto& [name, isFolder] :
           {std::pair{pair.first, pair.firstIsFolder}, {pair.second, pair.secondIsFolder}}) {
        const auto path = root / name;
        if (isFolder) {
          // Made 0700 so that "inner" can be written in it; the chmod that follows sets its real
          // mode.
          ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
          writeAll(path / "inner", name);
        } else {
          writeAll(path, name);
        }
        ASSERT_EQ(::chmod(path.c_str(), mode++), 0);
      }
      const std::string first = describe(root / pair.first);
      const std::string second = describe(root / pair.second);
      // Opened on the first name before the swap; afterwards it must refer to the item that now
      // sits at the second name.
      const int held = ::open((root / pair.first).c_str(), O_RDONLY);
      ASSERT_GE(held, 0);
      // RENAME_EXCHANGE swaps the two existing items in one call; neither name is left empty
      // between the two moves.
      ASSERT_EQ(
          ::renameat2(AT_FDCWD, (root / pair.first).c_str(), AT_FDCWD, (root / pair.second).c_str(), RENAME_EXCHANGE),
          0)
          << pair.first << ": " << std::strerror(errno);
      // Each name must now describe the other's item: its type, mode and contents moved together.
      EXPECT_EQ(describe(root / pair.first), second) << pair.first;
      EXPECT_EQ(describe(root / pair.second), first) << pair.second;
      // A handle goes with its item: a change through it is a change of the item now at the other name.
      EXPECT_EQ(::fchmod(held, 0604), 0) << std::strerror(errno);
      ::close(held);
      // The fchmod through the held handle shows up under the second name, since that is where the
      // first item now is.
      EXPECT_EQ(lstatOf(root / pair.second).st_mode & 07777, 0604u) << pair.second;
      // Recorded after the fchmod, so the remount check compares the final state of both items.
      expected[pair.first] = describe(root / pair.first);
      expected[pair.second] = describe(root / pair.second);
    }
    // Both names must exist, and an overlay's whiteout has no counterpart.
    EXPECT_NE(::renameat2(AT_FDCWD, (root / "file-a").c_str(), AT_FDCWD, (root / "absent").c_str(), RENAME_EXCHANGE),
              0);
    // Exchanging with a name that does not exist is refused and changes nothing.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(::renameat2(AT_FDCWD, (root / "file-a").c_str(), AT_FDCWD, (root / "new").c_str(), RENAME_WHITEOUT), 0);
    // RENAME_WHITEOUT is refused with EINVAL; the check after it confirms "file-a" was not moved
    // by either failed call.
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(std::filesystem::exists(root / "file-a"));
  }
  MountedVolume again(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  for (const auto& [name, description] : expected) {
    // After the remount each name must still show the item, mode and contents it had after its
    // exchange.
    EXPECT_EQ(describe(again.root() / name), description) << name << " after a remount";
  }
}

// READONLY, the attribute other implementations read and write, is the owner's write bit.
TEST(DriverMountedPosixMetadata, TheReadOnlyAttributeFollowsTheOwnerWriteBitBothWays) {
  // `stored` is the item's path on the storage side, found by scanning, since the stored name is
  // not the shown one.
  MountFolders folders;
  std::filesystem::path stored;
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    writeAll(volume.root() / "file", "x");
    // Only one item is made, so the one entry other than ".iv_list" is the stored form of "file".
    for (const auto& item : std::filesystem::directory_iterator(folders.storage)) {
      if (item.path().filename() != ".iv_list") {
        stored = item.path();
      }
    }
    ASSERT_FALSE(stored.empty());
    ASSERT_EQ(::chmod((volume.root() / "file").c_str(), 0464), 0);
    // Without the owner's write bit, the stored file loses all its write bits, not only the
    // owner's.
    EXPECT_EQ(lstatOf(stored).st_mode & 0222, 0u) << "chmod without u+w sets READONLY";
    ASSERT_EQ(::chmod((volume.root() / "file").c_str(), 0664), 0);
    // A mode with the owner's write bit makes the stored file writable by its owner again.
    EXPECT_NE(lstatOf(stored).st_mode & S_IWUSR, 0u) << "chmod with u+w clears READONLY";
  }
  // READONLY set from outside takes the owner's write bit away; cleared, it gives it back.
  std::filesystem::permissions(stored, std::filesystem::perms::owner_read);
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    // The file was last shown as 0664: only the owner's write bit follows the outside change, and
    // the other bits stay as they were set.
    EXPECT_EQ(lstatOf(volume.root() / "file").st_mode, S_IFREG | 0464u);
  }
  std::filesystem::permissions(stored, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  // With write access given back outside, the owner's write bit shows again: 0664.
  EXPECT_EQ(lstatOf(volume.root() / "file").st_mode, S_IFREG | 0664u);
}

TEST(DriverMountedPosixMetadata, RootGivesItemsAwayAndTheOwnersSurviveARemount) {
  // Mask 022 makes the files that writeAll creates 0644, as listed below.
  const Umask umask(022);
  MountFolders folders;
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    const auto& root = volume.root();
    writeAll(root / "file", "x");
    ASSERT_EQ(::mkdir((root / "folder").c_str(), 0750), 0);
    // The link target is relative, so it names "file" in the same folder.
    ASSERT_EQ(::symlink("file", (root / "link").c_str()), 0);
    ASSERT_EQ(::chown((root / "file").c_str(), 1234, 5678), 0) << std::strerror(errno);
    // A uid of -1 leaves the owner as it is and changes only the group to 42.
    ASSERT_EQ(::chown((root / "folder").c_str(), static_cast<uid_t>(-1), 42), 0) << std::strerror(errno);
    // lchown changes the link itself; the last check below confirms the target kept its own owner.
    ASSERT_EQ(::lchown((root / "link").c_str(), 77, 88), 0) << std::strerror(errno);
    // Giving a file away takes its set-user-id bit (the kernel asks for both changes at once).
    writeAll(root / "setuid", "x");
    ASSERT_EQ(::chmod((root / "setuid").c_str(), 04755), 0);
    // 04755 becomes 0755 after the owner change, and the group stays the runner's.
    ASSERT_EQ(::chown((root / "setuid").c_str(), 1234, static_cast<gid_t>(-1)), 0);
    // A set-group-id folder hands its group down, and the bit to new folders.
    ASSERT_EQ(::mkdir((root / "shared").c_str(), 0775), 0);
    ASSERT_EQ(::chown((root / "shared").c_str(), static_cast<uid_t>(-1), 4242), 0);
    ASSERT_EQ(::chmod((root / "shared").c_str(), 02775), 0);
    writeAll(root / "shared" / "file", "x");
    // Made 0750 in a set-group-id folder, so it gets group 4242 and the set-group-id bit as well:
    // 02750 below.
    ASSERT_EQ(::mkdir((root / "shared" / "sub").c_str(), 0750), 0);
  }
  // Everything below is read after a remount, so owners, groups and modes must all come from
  // storage.
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  const struct {
    const char* name;
    uid_t uid;
    gid_t gid;
    mode_t mode;
  } expected[] = {
      {"file", 1234, 5678, S_IFREG | 0644},
      {"folder", ::getuid(), 42, S_IFDIR | 0750},
      {"link", 77, 88, S_IFLNK | 0777},
      {"setuid", 1234, ::getgid(), S_IFREG | 0755},
      {"shared/file", ::getuid(), 4242, S_IFREG | 0644},
      {"shared/sub", ::getuid(), 4242, S_IFDIR | 02750},
  };
  // For every item, owner, group and full mode (type included) must match the table.
  for (const auto& e : expected) {
    const struct stat st = lstatOf(volume.root() / e.name);
    EXPECT_EQ(st.st_uid, e.uid) << e.name;
    EXPECT_EQ(st.st_gid, e.gid) << e.name;
    EXPECT_EQ(st.st_mode, e.mode) << e.name << std::oct << " 0" << st.st_mode;
  }
  EXPECT_EQ(lstatOf(volume.root() / "file").st_uid, 1234u) << "the link was changed, not its target";
}

// The group a new item takes from a set-group-id folder is the folder's as it is now: after a
// chmod, after another folder is renamed to its path, after it is removed and made again.
TEST(DriverMountedPosixMetadata, ANewItemFollowsItsFoldersSetGroupIdAsItIsNow) {
  const Umask umask(022);
  MountFolders folders;
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  const auto& root = volume.root();
  // The group a new item gets when its folder has no set-group-id bit.
  const gid_t own = ::getgid();
  ASSERT_EQ(::mkdir((root / "a").c_str(), 0775), 0);
  ASSERT_EQ(::chown((root / "a").c_str(), static_cast<uid_t>(-1), 4242), 0) << std::strerror(errno);
  // Made after the chown but before the chmod, so it must keep the runner's group.
  writeAll(root / "a" / "before", "x");
  ASSERT_EQ(::chmod((root / "a").c_str(), 02775), 0);
  writeAll(root / "a" / "after", "x");
  EXPECT_EQ(lstatOf(root / "a" / "before").st_gid, own);
  EXPECT_EQ(lstatOf(root / "a" / "after").st_gid, 4242u);

  ASSERT_EQ(::mkdir((root / "b").c_str(), 0775), 0);
  writeAll(root / "b" / "first", "x");
  // "a" goes to "c" with its bit and group, then the plain folder "b" takes the path "a".
  ASSERT_EQ(::rename((root / "a").c_str(), (root / "c").c_str()), 0);
  ASSERT_EQ(::rename((root / "b").c_str(), (root / "a").c_str()), 0);
  writeAll(root / "a" / "fromB", "x");
  writeAll(root / "c" / "fromA", "x");
  // Each new item follows the folder now at its path, not the one that used to be there.
  EXPECT_EQ(lstatOf(root / "a" / "fromB").st_gid, own);
  EXPECT_EQ(lstatOf(root / "c" / "fromA").st_gid, 4242u);

  // Empties "c" so that rmdir can remove it.
  for (const char* name : {"before", "after", "fromA"}) {
    ASSERT_EQ(::unlink((root / "c" / name).c_str()), 0);
  }
  ASSERT_EQ(::rmdir((root / "c").c_str()), 0);
  ASSERT_EQ(::mkdir((root / "c").c_str(), 0775), 0);
  writeAll(root / "c" / "new", "x");
  EXPECT_EQ(lstatOf(root / "c" / "new").st_gid, own);
  // The new "c" has neither the old folder's group for its items nor its set-group-id bit.
  EXPECT_EQ(lstatOf(root / "c").st_mode & S_ISGID, 0u);
}

TEST(DriverMountedPosixMetadata, AnotherUserIsDeniedOrAllowedByTheModes) {
  MountFolders folders;
  SharedMount volume(folders);
  const auto& root = volume.root();
  // A shared drive's root is private until its owner opens it.
  EXPECT_EQ(lstatOf(root).st_mode, S_IFDIR | 0700u);
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  const struct {
    const char* name;
    mode_t mode;
    uid_t owner;
    gid_t group;
  } items[] = {
      {"private", 0600, 0, 0},         {"readable", 0644, 0, 0},         {"writable", 0666, 0, 0},
      {"given", 0600, nobody, nobody}, {"script", 0755, 0, 0},           {"group-writes", 0464, 0, nobody},
      {"others-write", 0646, 0, 0},    {"owner-reads", 0464, nobody, 0},
  };
  // Every item holds the same runnable script; the mode is set first and then owner and group.
  for (const auto& item : items) {
    writeAll(root / item.name, "#!/bin/sh\nexit 7\n");
    ASSERT_EQ(::chmod((root / item.name).c_str(), item.mode), 0);
    ASSERT_EQ(::chown((root / item.name).c_str(), item.owner, item.group), 0);
  }
  // Succeeds only if a single byte is appended, so an open that works but a write that fails
  // counts as refused.
  const auto writeOne = [](const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0) {
      return -1;
    }
    const ssize_t wrote = ::write(fd, "y", 1);
    ::close(fd);
    return wrote == 1 ? 0 : -1;
  };
  // Owned by root with mode 0700, so its 0644 file cannot be reached by anyone else.
  ASSERT_EQ(::mkdir((root / "closed").c_str(), 0700), 0);
  writeAll(root / "closed" / "inside", "secret");
  ASSERT_EQ(::chmod((root / "closed" / "inside").c_str(), 0644), 0);

  // Each case gives the errno it should end with, 0 meaning success.
  const struct {
    const char* what;
    std::function<int()> action;
    int error;
  } cases[] = {
      {"read 0600 of root", [&] { return openAndClose(root / "private", O_RDONLY); }, EACCES},
      {"read 0644 of root", [&] { return openAndClose(root / "readable", O_RDONLY); }, 0},
      {"write 0644 of root", [&] { return openAndClose(root / "readable", O_WRONLY); }, EACCES},
      {"write 0666 of root", [&] { return openAndClose(root / "writable", O_WRONLY); }, 0},
      // The owner's missing write bit (the stored read-only state) does not refuse the others.
      {"write 0464 of its group", [&] { return writeOne(root / "group-writes"); }, 0},
      {"write 0646 of another", [&] { return writeOne(root / "others-write"); }, 0},
      {"write 0464 of its own, not its group", [&] { return openAndClose(root / "owner-reads", O_WRONLY); }, EACCES},
      {"read and write 0600 of its own", [&] { return openAndClose(root / "given", O_RDWR); }, 0},
      {"into a folder 0700 of root", [&] { return openAndClose(root / "closed" / "inside", O_RDONLY); }, EACCES},
      {"run a 0755 script", [&] { return ::access((root / "script").c_str(), X_OK); }, 0},
      {"run a 0644 file", [&] { return ::access((root / "readable").c_str(), X_OK); }, EACCES},
      {"create in the root folder 0755 of root", [&] { return openAndClose(root / "new", O_CREAT | O_WRONLY); },
       EACCES},
      {"chmod of root's file", [&] { return ::chmod((root / "writable").c_str(), 0777); }, EPERM},
      {"chown of root's file to itself", [&] { return ::chown((root / "writable").c_str(), nobody, nobody); }, EPERM},
      {"chmod of its own file", [&] { return ::chmod((root / "given").c_str(), 0640); }, 0},
      {"chown of its own file to root", [&] { return ::chown((root / "given").c_str(), 0, static_cast<gid_t>(-1)); },
       EPERM},
  };
  // Each action is run through errnoAsNobody and its result compared with the case's errno.
  for (const auto& c : cases) {
    EXPECT_EQ(errnoAsNobody(c.action), c.error) << c.what;
  }
  // The denied chmod and chown left "writable" as it was, while the allowed chmod changed "given"
  // to 0640.
  EXPECT_EQ(lstatOf(root / "writable").st_mode, S_IFREG | 0666u);
  EXPECT_EQ(lstatOf(root / "given").st_mode, S_IFREG | 0640u);
  EXPECT_FALSE(std::filesystem::exists(root / "new"));
  // The two allowed appends each added one "y" to the script's text.
  EXPECT_EQ(readAll(root / "group-writes"), "#!/bin/sh\nexit 7\ny");
  EXPECT_EQ(readAll(root / "others-write"), "#!/bin/sh\nexit 7\ny");
  // Writing through group or other bits leaves the stored mode, including the missing owner write
  // bit, as it was.
  EXPECT_EQ(lstatOf(root / "group-writes").st_mode, S_IFREG | 0464u);

  // Root may write any file, one of mode 0400 included.
  writeAll(root / "read-only", "old");
  // The owner has only read access, yet the append and the truncating open below must both
  // succeed.
  ASSERT_EQ(::chmod((root / "read-only").c_str(), 0400), 0);
  EXPECT_EQ(writeOne(root / "read-only"), 0) << std::strerror(errno);
  const int truncated = ::open((root / "read-only").c_str(), O_WRONLY | O_TRUNC);
  EXPECT_GE(truncated, 0) << std::strerror(errno);
  ::close(truncated);
  EXPECT_EQ(readAll(root / "read-only"), "");
  // The write and the truncation did not change the 0400 mode.
  EXPECT_EQ(lstatOf(root / "read-only").st_mode, S_IFREG | 0400u);
}

TEST(DriverMountedPosixMetadata, SymbolicLinksAreStoredAndNeverFollowedOnTheStorageSide) {
  MountFolders folders;
  const struct {
    const char* name;
    std::string target; // "@" stands for the mount point
    mode_t followed;    // 0: dangling
  } links[] = {
      {"to-file", "target.txt", S_IFREG},
      {"to-file-absolute", "@/target.txt", S_IFREG},
      {"to-folder", "sub", S_IFDIR},
      {"to-folder-absolute", "@/sub", S_IFDIR},
      {"up-and-back", "sub/../target.txt", S_IFREG},
      {"dangling", "no such item", 0},
      {"long", std::string(3000, 'x'), 0},
  };
  // A leading '@' is replaced by the mount point's path, so the absolute targets point into the
  // volume. Every target is non-empty, so target[0] can be read.
  const auto targetOf = [&](const std::string& target) {
    return target[0] == '@' ? folders.mount.string() + target.substr(1) : target;
  };
  // Run once on the first mount and again after a remount, so link targets, types and listings
  // must all come from storage.
  const auto check = [&](const std::filesystem::path& root) {
    for (const auto& link : links) {
      // The path goes through "sub/..", so stat resolves each link by a lookup that also passes
      // through a folder.
      const auto path = root / "sub" / ".." / link.name;
      EXPECT_EQ(lstatOf(root / link.name).st_mode, S_IFLNK | 0777u) << link.name;
      // A link's size is the length of its target, for example 3000 for "long".
      EXPECT_EQ(static_cast<std::size_t>(lstatOf(root / link.name).st_size), targetOf(link.target).size());
      char buffer[4096] = {};
      // The buffer is larger than the 3000-character target, so readlink returns it whole.
      const ssize_t length = ::readlink((root / link.name).c_str(), buffer, sizeof buffer);
      EXPECT_EQ(std::string(buffer, length < 0 ? 0 : static_cast<std::size_t>(length)), targetOf(link.target))
          << link.name;
      struct stat followed {};
      const int result = ::stat(path.c_str(), &followed);
      // Both "dangling" and "long" point at names that do not exist, so following them must fail.
      if (link.followed == 0) {
        EXPECT_EQ(result, -1) << link.name;
      } else {
        ASSERT_EQ(result, 0) << link.name;
        EXPECT_EQ(followed.st_mode & S_IFMT, link.followed) << link.name;
      }
    }
    EXPECT_EQ(readAll(root / "to-file"), "linked");
    EXPECT_TRUE(std::filesystem::exists(root / "to-folder" / "inner"));
    // The listing names the type.
    std::map<std::string, unsigned char> types;
    DIR* dir = ::opendir(root.c_str());
    ASSERT_NE(dir, nullptr);
    // d_type comes straight from the mount's listing, without a stat of each entry.
    while (const dirent* entry = ::readdir(dir)) {
      types[entry->d_name] = entry->d_type;
    }
    ::closedir(dir);
    EXPECT_EQ(types["to-file"], DT_LNK);
    EXPECT_EQ(types["sub"], DT_DIR);
    EXPECT_EQ(types["target.txt"], DT_REG);
  };
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    writeAll(volume.root() / "target.txt", "linked");
    std::filesystem::create_directory(volume.root() / "sub");
    writeAll(volume.root() / "sub" / "inner", "");
    for (const auto& link : links) {
      ASSERT_EQ(::symlink(targetOf(link.target).c_str(), (volume.root() / link.name).c_str()), 0)
          << link.name << ": " << std::strerror(errno);
    }
    // A link cannot be made over an existing name.
    EXPECT_EQ(::symlink("x", (volume.root() / "to-file").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    char buffer[16];
    // readlink on a regular file fails with EINVAL.
    EXPECT_EQ(::readlink((volume.root() / "target.txt").c_str(), buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EINVAL) << "not a link";
    check(volume.root());
    // A link is renamed and removed as itself.
    ASSERT_EQ(::rename((volume.root() / "dangling").c_str(), (volume.root() / "moved").c_str()), 0);
    ASSERT_EQ(::unlink((volume.root() / "moved").c_str()), 0);
    // Made again so that the second check, after the remount, still finds "dangling".
    ASSERT_EQ(::symlink(targetOf("no such item").c_str(), (volume.root() / "dangling").c_str()), 0);
    EXPECT_EQ(readAll(volume.root() / "target.txt"), "linked");
  }
  // Links, like every other item, are stored only as regular files and folders.
  expectOnlyPlainStorageItems(folders.storage);
  MountedVolume again(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  check(again.root());
}

TEST(DriverMountedPosixMetadata, SpecialFilesShowTheirTypeAndAFifoJoinsTwoProcesses) {
  // Mask 0, so each mode given to mkfifo and mknod is stored exactly as asked.
  const Umask umask(0);
  MountFolders folders;
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    const auto fifo = volume.root() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0620), 0) << std::strerror(errno);
    // The child opens the write end; each open blocks until the other side opens, so the two
    // processes meet at the FIFO.
    const pid_t writer = ::fork();
    if (writer == 0) {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      // 16 is the length of "through the pipe"; the child exits 1 if the open or the full write
      // fails.
      const bool sent = fd >= 0 && ::write(fd, "through the pipe", 16) == 16;
      ::_exit(sent ? 0 : 1);
    }
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::string received;
    char buffer[32];
    // Reads until end of file, which comes once the child's descriptor closes at exit.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    int status = 0;
    ::waitpid(writer, &status, 0);
    // The child must have exited normally, with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(received, "through the pipe");

    // Socket, character and block device entries, each with its own mode and device number.
    ASSERT_EQ(::mknod((volume.root() / "socket").c_str(), S_IFSOCK | 0600, 0), 0) << std::strerror(errno);
    ASSERT_EQ(::mknod((volume.root() / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    ASSERT_EQ(::mknod((volume.root() / "disk").c_str(), S_IFBLK | 0660, makedev(8, 17)), 0) << std::strerror(errno);
  }
  // The special files, like the FIFO, are stored only as regular files and folders.
  expectOnlyPlainStorageItems(folders.storage);
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  const struct {
    const char* name;
    mode_t mode;
    dev_t device;
  } expected[] = {
      {"pipe", S_IFIFO | 0620, 0},
      {"socket", S_IFSOCK | 0600, 0},
      {"null", S_IFCHR | 0666, makedev(1, 3)},
      {"disk", S_IFBLK | 0660, makedev(8, 17)},
  };
  // After the remount each special file shows its type, mode and device number, with size 0.
  for (const auto& e : expected) {
    const struct stat st = lstatOf(volume.root() / e.name);
    EXPECT_EQ(st.st_mode, e.mode) << e.name << std::oct << " 0" << st.st_mode;
    EXPECT_EQ(st.st_rdev, e.device) << e.name;
    EXPECT_EQ(st.st_size, 0) << e.name;
  }
}

TEST(DriverMountedPosixMetadata, AnOpenFileKeepsItsMetadataAfterItsNameIsGone) {
  MountFolders folders;
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  const auto file = volume.root() / "scratch";
  // The handle is opened read-write before the name is removed, and all later calls go through it.
  const int fd = ::open(file.c_str(), O_CREAT | O_RDWR, 0640);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fchown(fd, 321, 654), 0);
  ASSERT_EQ(::unlink(file.c_str()), 0);
  struct stat st {};
  // fstat still works through the handle after the unlink.
  ASSERT_EQ(::fstat(fd, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_mode, S_IFREG | 0640u);
  EXPECT_EQ(st.st_uid, 321u);
  // Changes through the handle still apply to the file after its name is gone.
  EXPECT_EQ(::fchmod(fd, 0400), 0) << std::strerror(errno);
  EXPECT_EQ(::fchown(fd, 111, 222), 0) << std::strerror(errno);
  ASSERT_EQ(::fstat(fd, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_mode, S_IFREG | 0400u);
  EXPECT_EQ(st.st_uid, 111u);
  EXPECT_EQ(st.st_gid, 222u);
  // Opened O_RDWR before the chmod to 0400, so the handle can still write.
  EXPECT_EQ(::pwrite(fd, "still", 5, 0), 5) << "an open handle keeps its access";
  ::close(fd);
  // Closing the last handle leaves no name behind.
  EXPECT_FALSE(std::filesystem::exists(file));
}

// A file renamed while open is still itself through its handle: a delete of a new file under
// its old name leaves it alone, and a delete under its new name is seen through it.
TEST(DriverMountedPosixMetadata, AnOpenFileRenamedAwayIsNotTheFileNowUnderItsOldName) {
  MountFolders folders;
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  const auto old = volume.root() / "old";
  const auto renamed = volume.root() / "renamed";
  // Mask 022 leaves both 0640 and 0600 unchanged.
  const Umask mask(022);
  const int first = ::open(old.c_str(), O_CREAT | O_RDWR, 0640);
  ASSERT_GE(first, 0);
  ASSERT_EQ(::fchown(first, 321, 654), 0);
  // The first handle now refers to the file named "renamed".
  ASSERT_EQ(::rename(old.c_str(), renamed.c_str()), 0);
  const int second = ::open(old.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(second, 0);
  ASSERT_EQ(::fchown(second, 111, 222), 0);
  // Removes the second file, which has the old name, while its handle stays open.
  ASSERT_EQ(::unlink(old.c_str()), 0);

  // A change through the handle makes the kernel ask for the attributes through it.
  ASSERT_EQ(::ftruncate(first, 3), 0) << std::strerror(errno);
  struct stat st {};
  ASSERT_EQ(::fstat(first, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_mode, S_IFREG | 0640u);
  EXPECT_EQ(st.st_uid, 321u);
  // Link count 1: the first file still has its new name, and its size is the 3 bytes set just
  // above.
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(st.st_size, 3);
  ASSERT_EQ(::fstat(second, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_mode, S_IFREG | 0600u);
  EXPECT_EQ(st.st_uid, 111u);
  // The second file was unlinked, so its link count is 0, and its owner and mode are still its
  // own.
  EXPECT_EQ(st.st_nlink, 0u);

  // Unlinking the new name is seen through the first handle: count 0, with owner and mode
  // unchanged.
  ASSERT_EQ(::unlink(renamed.c_str()), 0);
  ASSERT_EQ(::fstat(first, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_mode, S_IFREG | 0640u);
  EXPECT_EQ(st.st_uid, 321u);
  EXPECT_EQ(st.st_nlink, 0u);
  ::close(second);
  ::close(first);
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_FALSE(std::filesystem::exists(renamed));
}

// A storage folder that holds no descriptors shows what it always showed, and reading it
// changes nothing in it.
TEST(DriverMountedPosixMetadata, StorageWithoutDescriptorsShowsAsBefore) {
  MountFolders folders;
  // The copy is what gets mounted, so the test data itself is never changed.
  std::filesystem::copy(goldenStorage, folders.storage, std::filesystem::copy_options::recursive);
  const auto before = snapshotWithAttributes(folders.storage);
  {
    // The golden storage is opened with its own key and method, not the test key.
    MountedVolume volume(folders.storage, folders.mount, goldenKey, goldenMethod);
    for (const auto& [name, contents] : goldenTree()) {
      // In the golden tree a name ending in '/' is a folder.
      const bool folder = !name.empty() && name.back() == '/';
      const struct stat st = lstatOf(volume.root() / name);
      // With nothing stored, folders show 0755 and files 0644, owned by the user running the test.
      EXPECT_EQ(st.st_mode, folder ? (S_IFDIR | 0755u) : (S_IFREG | 0644u)) << name;
      EXPECT_EQ(st.st_uid, ::getuid()) << name;
      EXPECT_EQ(st.st_gid, ::getgid()) << name;
    }
  }
  // Mounting and reading left storage the same, down to modes, attribute names and bytes.
  EXPECT_EQ(snapshotWithAttributes(folders.storage), before);
}

} // namespace
} // namespace norvex::daemon::test

namespace norvex::daemon::test {
namespace {

// The stored items (below the root, `.iv_list` aside) that keep a security descriptor.
std::vector<std::string> itemsWithDescriptor(const std::filesystem::path& storage) {
  // The root is not visited, since the iterator yields only the entries below it.
  std::vector<std::string> items;
  for (const auto& item : std::filesystem::recursive_directory_iterator(storage)) {
    char value[1];
    // With size 0, lgetxattr returns the value's length without copying, so `value` is never
    // written; -1 means the attribute is absent.
    if (::lgetxattr(item.path().c_str(), "user.norvex.security", value, 0) >= 0) {
      items.push_back(std::filesystem::relative(item.path(), storage).string());
    }
  }
  return items;
}

// A new item that would show just as one without a descriptor is stored without one; any other
// mode, a chmod or a chown stores it, and both kinds show the same after a remount.
TEST(DriverMountedPosixMetadata, ANewItemWithTheDefaultsStoresNoDescriptor) {
  MountFolders folders;
  const Umask umask(022);
  // Declared outside the mount's scope so the values read survive the unmount and are checked
  // after it.
  struct stat plainFile {
  }, plainFolder{}, chosenFile{}, chosenFolder{};
  {
    MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
    writeAll(volume.root() / "plain", "x"); // 0666 less the umask: 0644
    // 0777 under mask 022 gives 0755, the default a folder would show, so no descriptor is stored.
    ASSERT_EQ(::mkdir((volume.root() / "folder").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((volume.root() / "folder" / "inner").c_str(), 0755), 0);
    // None of the three items made so far has a descriptor.
    EXPECT_EQ(itemsWithDescriptor(folders.storage), std::vector<std::string>{});
    plainFile = lstatOf(volume.root() / "plain");
    plainFolder = lstatOf(volume.root() / "folder" / "inner");

    // The same modes, set by a chmod after a create with another mode: stored, shown alike.
    const int fd = ::open((volume.root() / "chosen").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(itemsWithDescriptor(folders.storage).size(), 1u);
    // The chmod back to 0644 keeps the descriptor: "chosen" now holds it while showing the
    // defaults.
    ASSERT_EQ(::chmod((volume.root() / "chosen").c_str(), 0644), 0);
    // Made 0700 and then set back to 0755, giving a second stored descriptor.
    ASSERT_EQ(::mkdir((volume.root() / "folder" / "chosen").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((volume.root() / "folder" / "chosen").c_str(), 0755), 0);
    EXPECT_EQ(itemsWithDescriptor(folders.storage).size(), 2u);
    chosenFile = lstatOf(volume.root() / "chosen");
    chosenFolder = lstatOf(volume.root() / "folder" / "chosen");

    // A chmod or chown of an item without a descriptor gives it one.
    ASSERT_EQ(::chmod((volume.root() / "plain").c_str(), 0640), 0);
    ASSERT_EQ(::chown((volume.root() / "folder").c_str(), nobody, nobody), 0);
    // "plain" after its chmod and "folder" after its chown bring the count to four.
    EXPECT_EQ(itemsWithDescriptor(folders.storage).size(), 4u);
  }
  // A file with a descriptor and one without show the same mode, owner and group.
  for (const struct stat* st : {&plainFile, &chosenFile}) {
    EXPECT_EQ(st->st_mode, S_IFREG | 0644u);
    EXPECT_EQ(st->st_uid, ::getuid());
    EXPECT_EQ(st->st_gid, ::getgid());
  }
  for (const struct stat* st : {&plainFolder, &chosenFolder}) {
    EXPECT_EQ(st->st_mode, S_IFDIR | 0755u);
    EXPECT_EQ(st->st_uid, ::getuid());
    EXPECT_EQ(st->st_gid, ::getgid());
  }
  // After the remount the chmod and chown are kept, "inner" still shows its default, and both
  // "chosen" items show 0644 and 0755.
  MountedVolume again(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  EXPECT_EQ(lstatOf(again.root() / "plain").st_mode, S_IFREG | 0640u);
  EXPECT_EQ(lstatOf(again.root() / "folder").st_uid, nobody);
  EXPECT_EQ(lstatOf(again.root() / "folder" / "inner").st_mode, S_IFDIR | 0755u);
  EXPECT_EQ(lstatOf(again.root() / "chosen").st_mode, S_IFREG | 0644u);
  EXPECT_EQ(lstatOf(again.root() / "folder" / "chosen").st_mode, S_IFDIR | 0755u);
}

} // namespace
} // namespace norvex::daemon::test
