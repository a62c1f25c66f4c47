// The short memory of resolved folders: its lifetime, its size and forgetting; and through the
// layer, that a folder renamed or removed and made again is seen at once at every path.
#include "platform/win32/confinement.h"
#include "platform/win32/resolved_folders.h"
#include "platform/win32/windows.h"

#include "win32_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace norvex::daemon {
namespace {

using namespace std::chrono_literals;
using fixtures::wide;
using fixtures::Win32Folder;
using Clock = ResolvedFolders::Clock;

// Any folder would do; the tests only check afterwards whether the descriptor is still open.
std::shared_ptr<const OpenFolder> openRoot() { return std::make_shared<const OpenFolder>(::open("/", O_PATH)); }

// F_GETFD fails on a descriptor that is not open.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(ResolvedFolders, RecallsWithinTheLifetimeByRootAndPathOnly) {
  // The memory holds up to 4 entries, each for up to 1 s.
  ResolvedFolders folders(4, 1s);
  // Two distinct made-up pointer values serve as the roots, which the test compares only as keys.
  const auto* rootA = reinterpret_cast<const ConfinedRoot*>(std::uintptr_t{0x10});
  const auto* rootB = reinterpret_cast<const ConfinedRoot*>(std::uintptr_t{0x20});
  const Clock::time_point start{};
  auto folder = openRoot();
  folders.remember(rootA, "a/b", folder, start);
  // Exactly 1 s after opening, the entry is still recalled; at 1001 ms it is gone.
  EXPECT_EQ(folders.recall(rootA, "a/b", start + 1s), folder);
  // Only the exact path is recalled: neither a shorter nor a longer path, nor the same path under
  // another root.
  EXPECT_EQ(folders.recall(rootA, "a", start), nullptr);
  EXPECT_EQ(folders.recall(rootA, "a/b/c", start), nullptr);
  EXPECT_EQ(folders.recall(rootB, "a/b", start), nullptr);
  // Past its lifetime, or at a time before it was opened, the entry is gone for good.
  EXPECT_EQ(folders.recall(rootA, "a/b", start + 1001ms), nullptr);
  EXPECT_EQ(folders.recall(rootA, "a/b", start), nullptr);
}

TEST(ResolvedFolders, FullMemoryDropsTheOldestAndForgettingClosesWhatNoCallerHolds) {
  // Capacity 2, so the third entry pushes one out; the 10 s lifetime keeps age out of play.
  ResolvedFolders folders(2, 10s);
  const auto* root = reinterpret_cast<const ConfinedRoot*>(std::uintptr_t{0x10});
  const Clock::time_point start{};
  auto first = openRoot();
  const int firstFd = first->fd();
  // After the move, the memory holds the only reference to this folder.
  folders.remember(root, "1", std::move(first), start);
  folders.remember(root, "2", openRoot(), start + 1s);
  // The third entry drops "1", the oldest, and its descriptor closes because nothing else holds
  // it.
  folders.remember(root, "3", openRoot(), start + 2s);
  EXPECT_FALSE(isOpen(firstFd)); // the oldest went, and nobody else held it
  EXPECT_EQ(folders.recall(root, "1", start + 2s), nullptr);
  auto held = folders.recall(root, "2", start + 2s);
  ASSERT_NE(held, nullptr);
  // The shared pointer returned here is a temporary, so afterwards only the memory holds "3".
  const int thirdFd = folders.recall(root, "3", start + 2s)->fd();
  // forgetAll drops every entry. "3" closes, while "2" stays open through held.
  folders.forgetAll();
  EXPECT_EQ(folders.recall(root, "2", start + 2s), nullptr);
  EXPECT_FALSE(isOpen(thirdFd));
  EXPECT_TRUE(isOpen(held->fd())); // a caller's folder stays open until the caller lets it go
}

// Builds the same record as a caller would but never sets the replace flag, so ReplaceIfExists and
// RootDirectory stay 0 from the zeroed buffer.
BOOL renameByHandle(HANDLE handle, const std::u16string& target) {
  std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + (target.size() + 1) * sizeof(WCHAR);
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]());
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(WCHAR));
  std::copy(target.begin(), target.end(), info->FileName);
  return SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(size));
}

// Creates `path` as a new file through the layer; the last error when it cannot.
DWORD createNew(const std::u16string& path) {
  // CREATE_NEW fails when the name already exists, and fails in a missing folder with that error.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return GetLastError();
  }
  CloseHandle(handle);
  return ERROR_SUCCESS;
}

class ConfinedFolders : public ::testing::Test {
protected:
  void SetUp() override {
    // The folders are made directly, before the confinement over "storage" is set up.
    std::filesystem::create_directories(folder.posix("storage/a/b"));
    confinement = std::make_unique<FolderConfinement>(wide(folder.posix("storage")));
  }
  std::u16string storage(const std::string& relative) const { return folder.win("storage/" + relative); }

  Win32Folder folder;
  std::unique_ptr<FolderConfinement> confinement;
};

TEST_F(ConfinedFolders, AFolderRenamedThroughTheLayerIsAtItsNewPathOnly) {
  ASSERT_EQ(createNew(storage("a/b/1")), ERROR_SUCCESS); // a/b now remembered
  // The folder is opened with DELETE access and backup semantics so that it can be renamed by
  // handle.
  HANDLE a = CreateFileW(storage("a").c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(renameByHandle(a, storage("c")));
  CloseHandle(a);
  // The remembered a/b must not lead to the moved folder: the old path fails with
  // ERROR_PATH_NOT_FOUND, and nothing appears under c/b/2.
  EXPECT_EQ(createNew(storage("a/b/2")), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(createNew(storage("c/b/3")), ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(folder.posix("storage/c/b/2")));
  EXPECT_TRUE(std::filesystem::exists(folder.posix("storage/c/b/3")));
}

TEST_F(ConfinedFolders, AFolderRemovedAndMadeAgainThroughTheLayerTakesTheNextItem) {
  ASSERT_EQ(createNew(storage("a/b/1")), ERROR_SUCCESS);
  // The folder is removed and made again through the layer, so the file created next must land in
  // the new folder and not the removed one.
  ASSERT_TRUE(DeleteFileW(storage("a/b/1").c_str()));
  ASSERT_TRUE(RemoveDirectoryW(storage("a/b").c_str()));
  ASSERT_TRUE(CreateDirectoryW(storage("a/b").c_str(), nullptr));
  EXPECT_EQ(createNew(storage("a/b/2")), ERROR_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(folder.posix("storage/a/b/2")));
}

} // namespace
} // namespace norvex::daemon
