// The kernel keeps names, missing names, attributes and file pages of the mount for long; every
// change made through the mount must still show at once, through any handle, stat and listing.
#include "mounted_files.h"
#include "mounted_volume.h"
#include "operation_volume.h"

#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace norvex::daemon::test {
namespace {

namespace fs = std::filesystem;

// The mount takes the key as UTF-8 text.
const std::string keyText = utf8(testKey);

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) {
    names.insert(item.path().filename().string());
  }
  return names;
}

// stat's answer: -errno, or the size.
long long statSize(const fs::path& path) {
  struct stat status {};
  // Failures and sizes share one value, since any errno is returned negated; e.g. a missing file
  // gives -ENOENT, which no size can equal.
  return ::stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -errno;
}

// Loads the kernel's caches of `folder` and what is in it: the listing, each item's attributes,
// each file's pages.
void warm(const fs::path& folder) {
  // Folders are only stat'ed, not entered, while regular files are also read whole, so their pages
  // sit in the cache the change must then outdate.
  for (const auto& name : namesIn(folder)) {
    statSize(folder / name);
    if (fs::is_regular_file(folder / name)) {
      readAll(folder / name);
    }
  }
}

TEST(DriverMountedCache, ChangesThroughTheMountShowAtOnceDespiteTheKernelsCaches) {
  MountFolders folders;
  // One mount serves every case, so caches loaded by earlier cases stay alive while later ones
  // run.
  MountedVolume volume(folders.storage, folders.mount, keyText, EncryptionMethod::AES_CTR_256);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> setUp;  // in the case's own folder, before warming
    std::function<void(const fs::path&)> change; // after warming
    std::function<void(const fs::path&)> check;  // at once after the change
  };
  const Case cases[] = {
      {"a write through one handle is read through another already open",
       [](const fs::path& d) { writeAll(d / "f", "0123456789"); },
       [](const fs::path& d) {
         // The reader opens and reads before the writer exists, so the kernel holds the file's old
         // 10 bytes and size for it.
         const int reader = ::open((d / "f").c_str(), O_RDONLY);
         ASSERT_GE(reader, 0);
         char before[10];
         ASSERT_EQ(::pread(reader, before, 10, 0), 10);
         const int writer = ::open((d / "f").c_str(), O_WRONLY);
         ASSERT_GE(writer, 0);
         // Writing 14 bytes at offset 3 over a 10-byte file grows it to 3 + 14 = 17 bytes.
         ASSERT_EQ(::pwrite(writer, "ABCDEFGHIJKLMN", 14, 3), 14);
         char after[17]{};
         // The older handle must see both the new length and the new bytes: "012" kept, then the
         // 14 written letters.
         EXPECT_EQ(::pread(reader, after, sizeof after, 0), 17);
         EXPECT_EQ(std::string(after, 17), "012ABCDEFGHIJKLMN");
         ::close(writer);
         ::close(reader);
       },
       [](const fs::path& d) { EXPECT_EQ(statSize(d / "f"), 17); }},
      {"a file rewritten through one open is read anew by the next",
       [](const fs::path& d) { writeAll(d / "f", "first text"); },
       [](const fs::path& d) { writeAll(d / "f", "other text"); },
       [](const fs::path& d) { EXPECT_EQ(readAll(d / "f"), "other text"); }},
      {"appends move the end seen by stat and later reads", [](const fs::path& d) { writeAll(d / "f", "one"); },
       [](const fs::path& d) {
         // Two appends of 3 and 5 bytes after "one" (3) bring the file to 11 bytes.
         const int fd = ::open((d / "f").c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "two", 3), 3);
         ASSERT_EQ(::write(fd, "three", 5), 5);
         ::close(fd);
       },
       [](const fs::path& d) {
         EXPECT_EQ(statSize(d / "f"), 11);
         EXPECT_EQ(readAll(d / "f"), "onetwothree");
       }},
      {"a rename moves the name in stat and in the listing", [](const fs::path& d) { writeAll(d / "old", "content"); },
       [](const fs::path& d) { fs::rename(d / "old", d / "new"); },
       [](const fs::path& d) {
         // The old name must be gone with ENOENT and the new one must show the 7 bytes of
         // "content"; the listing holds only the new name.
         EXPECT_EQ(statSize(d / "old"), -ENOENT);
         EXPECT_EQ(statSize(d / "new"), 7);
         EXPECT_EQ(namesIn(d), std::set<std::string>{"new"});
         EXPECT_EQ(readAll(d / "new"), "content");
       }},
      {"a rename over an existing file shows the moved contents",
       [](const fs::path& d) {
         // "b" starts longer than "a", so a stale size or stale pages of "b" would show 9 bytes
         // instead of 6.
         writeAll(d / "a", "from a");
         writeAll(d / "b", "b, longer");
       },
       [](const fs::path& d) { fs::rename(d / "a", d / "b"); },
       [](const fs::path& d) {
         EXPECT_EQ(statSize(d / "b"), 6);
         EXPECT_EQ(readAll(d / "b"), "from a");
         EXPECT_EQ(namesIn(d), std::set<std::string>{"b"});
       }},
      {"a delete is seen by stat and the listing", [](const fs::path& d) { writeAll(d / "f", "x"); },
       [](const fs::path& d) { fs::remove(d / "f"); },
       [](const fs::path& d) {
         EXPECT_EQ(statSize(d / "f"), -ENOENT);
         EXPECT_TRUE(namesIn(d).empty());
       }},
      {"a name found missing appears once made", [](const fs::path& d) { EXPECT_EQ(statSize(d / "later"), -ENOENT); },
       [](const fs::path& d) {
         // The name is looked up once more just before it is made, so a cached missing entry
         // exists at the moment of creation.
         EXPECT_EQ(statSize(d / "later"), -ENOENT);
         writeAll(d / "later", "here");
         fs::create_directory(d / "folder");
       },
       [](const fs::path& d) {
         // 4 is the length of "here".
         EXPECT_EQ(statSize(d / "later"), 4);
         EXPECT_TRUE(fs::is_directory(d / "folder"));
         EXPECT_EQ(namesIn(d), (std::set<std::string>{"folder", "later"}));
       }},
      {"a truncate is seen by stat and reads", [](const fs::path& d) { writeAll(d / "f", std::string(10'000, 'z')); },
       [](const fs::path& d) { fs::resize_file(d / "f", 10); },
       [](const fs::path& d) {
         EXPECT_EQ(statSize(d / "f"), 10);
         EXPECT_EQ(readAll(d / "f"), std::string(10, 'z'));
       }},
      {"an open that truncates is seen by stat", [](const fs::path& d) { writeAll(d / "f", "will be gone"); },
       [](const fs::path& d) { ::close(::open((d / "f").c_str(), O_WRONLY | O_TRUNC)); },
       [](const fs::path& d) {
         // O_TRUNC on open must empty the file for both stat and the next read, with no separate
         // truncate call.
         EXPECT_EQ(statSize(d / "f"), 0);
         EXPECT_EQ(readAll(d / "f"), "");
       }},
      {"a chmod is seen by stat", [](const fs::path& d) { writeAll(d / "f", "x"); },
       [](const fs::path& d) { ASSERT_EQ(::chmod((d / "f").c_str(), 0444), 0); },
       [](const fs::path& d) {
         struct stat status {};
         ASSERT_EQ(::stat((d / "f").c_str(), &status), 0);
         // Mode 0444 clears the owner's write bit, which stat must then report.
         EXPECT_EQ(status.st_mode & S_IWUSR, 0u);
       }},
      {"a chown is seen by stat", [](const fs::path& d) { writeAll(d / "f", "x"); },
       [](const fs::path& d) { ASSERT_EQ(::chown((d / "f").c_str(), 1234, 5678), 0); },
       [](const fs::path& d) {
         struct stat status {};
         ASSERT_EQ(::stat((d / "f").c_str(), &status), 0);
         EXPECT_EQ(status.st_uid, 1234u);
         EXPECT_EQ(status.st_gid, 5678u);
       }},
      {"new times are seen by stat", [](const fs::path& d) { writeAll(d / "f", "x"); },
       [](const fs::path& d) {
         // utimensat takes access time first and modification time second; only the second is
         // checked.
         const timespec times[2] = {{1'000'000'000, 0}, {1'100'000'000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, (d / "f").c_str(), times, 0), 0);
       },
       [](const fs::path& d) {
         struct stat status {};
         ASSERT_EQ(::stat((d / "f").c_str(), &status), 0);
         EXPECT_EQ(status.st_mtim.tv_sec, 1'100'000'000);
       }},
      {"a chmod through an open file is seen by fstat and stat", [](const fs::path& d) { writeAll(d / "f", "x"); },
       [](const fs::path& d) {
         const int fd = ::open((d / "f").c_str(), O_RDONLY);
         ASSERT_GE(fd, 0);
         // The mode is changed through a read-only descriptor; fstat on it and a later stat by
         // path must both see 0640.
         EXPECT_EQ(::fchmod(fd, 0640), 0);
         struct stat status {};
         EXPECT_EQ(::fstat(fd, &status), 0);
         // Masking with 07777 keeps the permission and special bits and drops the file-type bits.
         EXPECT_EQ(status.st_mode & 07777, 0640u);
         ::close(fd);
       },
       [](const fs::path& d) {
         struct stat status {};
         ASSERT_EQ(::stat((d / "f").c_str(), &status), 0);
         EXPECT_EQ(status.st_mode & 07777, 0640u);
       }},
      {"a folder removed leaves stat and the listing", [](const fs::path& d) { fs::create_directory(d / "sub"); },
       [](const fs::path& d) { fs::remove(d / "sub"); },
       [](const fs::path& d) {
         EXPECT_FALSE(fs::exists(d / "sub"));
         EXPECT_TRUE(namesIn(d).empty());
       }},
      {"a folder renamed takes what is made in it to its new name only",
       [](const fs::path& d) {
         fs::create_directories(d / "a" / "b");
         writeAll(d / "a" / "b" / "1", "one");
       },
       [](const fs::path& d) {
         // "2" is written under the old name before the rename and "3" under the new name after
         // it; all three must end up in c/b.
         writeAll(d / "a" / "b" / "2", "two");
         fs::rename(d / "a", d / "c");
         writeAll(d / "c" / "b" / "3", "three");
       },
       [](const fs::path& d) {
         EXPECT_EQ(statSize(d / "a" / "b" / "1"), -ENOENT);
         // After the rename "a" no longer exists, so creating under it must fail; a cached "a/b"
         // would let the file land in the moved folder.
         EXPECT_EQ(::open((d / "a" / "b" / "4").c_str(), O_CREAT | O_WRONLY, 0644), -1);
         EXPECT_EQ(namesIn(d), std::set<std::string>{"c"});
         EXPECT_EQ(namesIn(d / "c" / "b"), (std::set<std::string>{"1", "2", "3"}));
         EXPECT_EQ(readAll(d / "c" / "b" / "3"), "three");
       }},
      {"a folder removed and made again holds what is made next",
       [](const fs::path& d) {
         fs::create_directories(d / "a" / "b");
         writeAll(d / "a" / "b" / "1", "one");
       },
       [](const fs::path& d) {
         // The folder is removed and made again at the same path, so only "2" may list; "1" from
         // the removed folder must not come back.
         fs::remove(d / "a" / "b" / "1");
         fs::remove(d / "a" / "b");
         fs::create_directory(d / "a" / "b");
         writeAll(d / "a" / "b" / "2", "two");
       },
       [](const fs::path& d) {
         EXPECT_EQ(namesIn(d / "a" / "b"), std::set<std::string>{"2"});
         EXPECT_EQ(readAll(d / "a" / "b" / "2"), "two");
       }},
  };
  // Each case gets its own folder, case0, case1 and so on, so it starts empty and its listing
  // checks see only its own items.
  int number = 0;
  for (const auto& c : cases) {
    // Failures are labelled with the case's text.
    SCOPED_TRACE(c.what);
    const fs::path folder = volume.root() / ("case" + std::to_string(number++));
    fs::create_directory(folder);
    c.setUp(folder);
    // Warming between setUp and change fills the caches with the old state, so check shows whether
    // the change outdated them.
    warm(folder);
    c.change(folder);
    c.check(folder);
  }
}

} // namespace
} // namespace norvex::daemon::test
