/*
 * Exercises Platform::removeFolder, which logs its outcome, and deleteDirectoryTree, which returns
 * whether it succeeded, on real folders made under a fresh temporary folder for each test. The
 * fixture builds trees and turns paths into UTF-16, the form both calls take. The cases cover
 * separator forms, links that must be removed rather than followed, read-only files, and paths
 * longer than fixed buffers or PATH_MAX.
 */
#include "platform/files/remove_folder.h"

#include "platform/text/text.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace norvex::daemon {
namespace {

namespace fs = std::filesystem;

class RemoveFolder : public testing::Test {
protected:
  static void write(const fs::path& file, const std::string& text = "data") { std::ofstream(file) << text; }

  // A folder with files and nested folders.
  fs::path makeTree(const std::string& name) {
    // The tree has three nested folders, an empty folder and a file at each of four levels, so the
    // removal has to recurse and also handle empty folders.
    const fs::path root = base_ / name;
    fs::create_directories(root / "a" / "b" / "c");
    fs::create_directories(root / "empty");
    write(root / "top.txt");
    write(root / "a" / "one.bin");
    write(root / "a" / "b" / "two.bin");
    write(root / "a" / "b" / "c" / "three.bin");
    return root;
  }

  static std::u16string wide(const fs::path& path) { return toWide(path.string()); }

  test::TempFolder temp_{"norvex-remove"};
  // temp_ is declared before base_, so it is constructed first; swapping the two would read the
  // path of an unbuilt TempFolder.
  fs::path base_ = temp_.path();
};

TEST_F(RemoveFolder, NestedTreeIsRemovedAndLogged) {
  const fs::path root = makeTree("tree");
  test::LogCapture capture;
  Platform::removeFolder(wide(root));
  EXPECT_FALSE(fs::exists(root));
  // A success writes exactly one info record, tagged with the function's qualified name.
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].severity, log::Severity::info);
  EXPECT_EQ(capture.lines()[0].tag(), "norvex::daemon::Platform::removeFolder");
  EXPECT_EQ(capture.messages()[0], "Platform::removeFolder successfully removed directory: " + root.string());
}

TEST_F(RemoveFolder, MissingPathLogsWarningAndPath) {
  const fs::path missing = base_ / "missing";
  write(base_ / "keep.txt");
  // The maximum is debug so that the second, debug-level record holding the failed path is let
  // through.
  test::LogCapture capture(log::Severity::debug);
  Platform::removeFolder(wide(missing));
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0].severity, log::Severity::warning);
  EXPECT_EQ(capture.messages()[0], "Platform::removeFolder failed to remove directory");
  EXPECT_EQ(capture.lines()[1].severity, log::Severity::debug);
  EXPECT_EQ(capture.messages()[1], "path: " + missing.string());
  EXPECT_TRUE(fs::exists(base_ / "keep.txt"));
}

TEST_F(RemoveFolder, PathRecordIsDebugOnly) {
  test::LogCapture capture(log::Severity::info);
  Platform::removeFolder(wide(base_ / "missing"));
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].severity, log::Severity::warning);
}

TEST_F(RemoveFolder, SeparatorFormsGiveTheSameResult) {
  const std::string forms[] = {"/", "//", "\\", "/\\/"};
  int index = 0;
  for (const auto& trailing : forms) {
    // Each trailing form gets its own tree, since a successful call removes the tree it was given.
    const fs::path root = makeTree("trailing" + std::to_string(index++));
    EXPECT_TRUE(deleteDirectoryTree(wide(root) + toWide(trailing))) << trailing;
    EXPECT_FALSE(fs::exists(root)) << trailing;
  }
  const fs::path root = makeTree("backslashes");
  std::string backslashed = root.string();
  for (char& c : backslashed) {
    // Every slash becomes a backslash, so the whole path uses the other separator, and a trailing
    // one is added below.
    c = c == '/' ? '\\' : c;
  }
  EXPECT_TRUE(deleteDirectoryTree(toWide(backslashed + "\\")));
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(RemoveFolder, NotAFolderFails) {
  write(base_ / "file.txt");
  EXPECT_FALSE(deleteDirectoryTree(wide(base_ / "file.txt")));
  EXPECT_TRUE(fs::exists(base_ / "file.txt"));
  EXPECT_FALSE(deleteDirectoryTree(u""));
}

TEST_F(RemoveFolder, LinksInsideAreRemovedNotFollowed) {
  const fs::path outside = base_ / "outside";
  fs::create_directories(outside / "inner");
  write(outside / "precious.txt");
  write(outside / "inner" / "deep.txt");
  write(base_ / "lone.txt");
  const fs::path root = makeTree("tree");
  fs::create_directory_symlink(outside, root / "link-to-folder");
  fs::create_directory_symlink(outside, root / "a" / "b" / "nested-link");
  fs::create_symlink(base_ / "lone.txt", root / "link-to-file");
  fs::create_symlink(base_ / "nowhere", root / "dangling");
  // A link without the write bit is still only a link.
  fs::create_directory_symlink(outside / "inner", root / "a" / "inner-link");

  EXPECT_TRUE(deleteDirectoryTree(wide(root)));
  // symlink_status checks the root entry itself without following it, so any entry left at that
  // name would count.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  // The targets reached through the folder links and the file link survive, so the links were
  // unlinked and not descended into.
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
  EXPECT_TRUE(fs::exists(outside / "inner" / "deep.txt"));
  EXPECT_TRUE(fs::exists(base_ / "lone.txt"));
}

TEST_F(RemoveFolder, LinkAsTheFolderItselfIsNotFollowed) {
  const fs::path outside = makeTree("outside");
  fs::create_directory_symlink(outside, base_ / "link");
  EXPECT_FALSE(deleteDirectoryTree(wide(base_ / "link")));
  EXPECT_TRUE(fs::exists(outside / "a" / "b" / "c" / "three.bin"));
}

TEST_F(RemoveFolder, ReadOnlyFileStopsTheRemoval) {
  const fs::path root = makeTree("tree");
  write(root / "a" / "b" / "readonly.txt");
  fs::permissions(root / "a" / "b" / "readonly.txt",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
  // The read-only file makes the call log a single warning and leave both the file and its folder
  // in place.
  test::LogCapture capture(log::Severity::info);
  Platform::removeFolder(wide(root));
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].severity, log::Severity::warning);
  EXPECT_TRUE(fs::exists(root / "a" / "b" / "readonly.txt"));
  EXPECT_TRUE(fs::is_directory(root / "a" / "b"));
}

TEST_F(RemoveFolder, LongPathsWork) {
  // Beyond the 260 characters of a fixed Windows path buffer.
  const fs::path root = base_ / "long";
  fs::path deep = root;
  for (int i = 0; i < 8; ++i) {
    // Eight names of 60 letters add 8 × 61 = 488 characters with separators, so deep is over 400
    // long even with a short base.
    deep /= std::string(60, static_cast<char>('a' + i));
  }
  fs::create_directories(deep);
  write(deep / "file.txt");
  ASSERT_GT(deep.string().size(), 400u);
  EXPECT_TRUE(deleteDirectoryTree(wide(root)));
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(RemoveFolder, TreesDeeperThanThePathLimitWork) {
  // A tree whose full paths exceed PATH_MAX (4096), built relative to each parent.
  const fs::path root = base_ / "deep";
  fs::create_directory(root);
  // Folders are made with mkdirat and openat relative to an open descriptor of the parent, since a
  // full path past PATH_MAX could not be passed to mkdir.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const std::string name(200, 'd');
  // 30 levels of a 200-character name add 30 × 201 = 6030 characters, past 4096; each level also
  // gets a file.
  for (int level = 0; level < 30; ++level) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    const int file = ::openat(fd, "f.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
  EXPECT_TRUE(deleteDirectoryTree(wide(root)));
  EXPECT_FALSE(fs::exists(root));
}

} // namespace
} // namespace norvex::daemon
