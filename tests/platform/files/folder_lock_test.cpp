/*
 * Checks that FolderLock gives one object at a time the hold on a folder. A second acquire reports
 * Busy while the first object, or the object it was moved into, holds the lock, and Locked once
 * both have left scope. A missing path or a plain file reports Unavailable with error text.
 */
#include "platform/files/folder_lock.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace norvex::daemon {
namespace {

TEST(FolderLock, SecondHolderIsBusyUntilTheFirstLetsGo) {
  const test::TempFolder temp("norvex-lock");
  const auto& folder = temp.path();
  {
    FolderLock first;
    ASSERT_EQ(first.acquire(folder), FolderLock::Result::Locked);
    EXPECT_TRUE(first.held());

    FolderLock second;
    EXPECT_EQ(second.acquire(folder), FolderLock::Result::Busy);
    EXPECT_FALSE(second.held());

    FolderLock moved(std::move(first)); // the lock travels with the object
    EXPECT_EQ(second.acquire(folder), FolderLock::Result::Busy);
  }
  // Both holders were destroyed at the closing brace, so the folder is free again.
  FolderLock again;
  EXPECT_EQ(again.acquire(folder), FolderLock::Result::Locked);
  EXPECT_TRUE(std::filesystem::is_empty(folder)); // no lock file shows in the folder
}

TEST(FolderLock, MissingFolderOrPlainFileIsUnavailable) {
  const test::TempFolder temp("norvex-lock");
  const auto& folder = temp.path();
  FolderLock lock;
  EXPECT_EQ(lock.acquire(folder / "missing"), FolderLock::Result::Unavailable);
  EXPECT_FALSE(lock.errorText().empty());
  { std::ofstream(folder / "file").put('x'); }
  EXPECT_EQ(lock.acquire(folder / "file"), FolderLock::Result::Unavailable);
  EXPECT_FALSE(lock.held());
}

} // namespace
} // namespace norvex::daemon
