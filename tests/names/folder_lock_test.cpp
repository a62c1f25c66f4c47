/*
 * Runs FolderLock against fresh temporary folders. A second holder gets Busy while the first one
 * holds the lock, including after that lock has been moved into another object. The lock is free
 * again once those objects leave scope. A missing path or a plain file gives Unavailable with
 * error text.
 */
#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace norvex::daemon {
namespace {

std::filesystem::path freshFolder() {
  std::random_device random;
  // The random suffix keeps separate runs from sharing one lock folder.
  auto folder = std::filesystem::temp_directory_path() / ("norvex-lock-" + std::to_string(random()));
  std::filesystem::create_directories(folder);
  return folder;
}

TEST(FolderLock, SecondHolderIsBusyUntilTheFirstLetsGo) {
  const auto folder = freshFolder();
  {
    FolderLock first;
    ASSERT_EQ(first.acquire(folder), FolderLock::Result::Locked);
    EXPECT_TRUE(first.held());

    FolderLock second;
    EXPECT_EQ(second.acquire(folder), FolderLock::Result::Busy);
    EXPECT_FALSE(second.held());

    // The second holder is still Busy after this move, so the moved-from object did not release
    // the lock.
    FolderLock moved(std::move(first)); // the lock travels with the object
    EXPECT_EQ(second.acquire(folder), FolderLock::Result::Busy);
  }
  // Both holders were destroyed at the closing brace, so the lock can be taken again here.
  FolderLock again;
  EXPECT_EQ(again.acquire(folder), FolderLock::Result::Locked);
  EXPECT_TRUE(std::filesystem::is_empty(folder)); // no lock file shows in the folder
  std::filesystem::remove_all(folder);
}

TEST(FolderLock, MissingFolderOrPlainFileIsUnavailable) {
  const auto folder = freshFolder();
  FolderLock lock;
  EXPECT_EQ(lock.acquire(folder / "missing"), FolderLock::Result::Unavailable);
  EXPECT_FALSE(lock.errorText().empty());
  { std::ofstream(folder / "file").put('x'); }
  // The same object is reused after a failed acquire, and it still holds nothing.
  EXPECT_EQ(lock.acquire(folder / "file"), FolderLock::Result::Unavailable);
  EXPECT_FALSE(lock.held());
  std::filesystem::remove_all(folder);
}

} // namespace
} // namespace norvex::daemon
