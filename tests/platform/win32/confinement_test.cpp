// The confined resolution of a hostile storage folder: links (at the end, on the way, absolute,
// relative ones leading back inside), "..", FIFOs, sockets and missing items, through both the
// openat2 resolution and the component walk.
#include "platform/win32/beneath.h"
#include "platform/win32/confinement.h"
#include "platform/win32/item_location.h"
#include "platform/win32/windows.h"

#include "support/log_capture.h"
#include "win32_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace norvex::daemon {
namespace {

using fixtures::wide;
using fixtures::Win32Folder;
namespace fs = std::filesystem;

// storage/ holds: file 1, folder 2 (with file 2/3), and hostile items: 4 a link to an outside
// file, 5 a link to an outside folder, 6 an absolute link to an outside file, 2/7 a relative link
// back to storage/1, 8 a FIFO, 9 a socket. outside/ holds what must never change.
class HostileStorage : public ::testing::TestWithParam<BeneathMethod> {
protected:
  void SetUp() override {
    setBeneathMethod(GetParam());
    fs::create_directories(folder.posix("storage/2"));
    fs::create_directories(folder.posix("outside/dir"));
    folder.writeFile("storage/1", "one");
    folder.writeFile("storage/2/3", "three");
    folder.writeFile("outside/secret", "secret");
    fs::create_symlink("../outside/secret", folder.posix("storage/4"));
    fs::create_symlink("../outside/dir", folder.posix("storage/5"));
    fs::create_symlink(folder.posix("outside/secret"), folder.posix("storage/6"));
    fs::create_symlink("../1", folder.posix("storage/2/7"));
    ASSERT_EQ(::mkfifo(folder.posix("storage/8").c_str(), 0600), 0);
    socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socketPath = folder.posix("storage/9");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    confinement = std::make_unique<FolderConfinement>(wide(folder.posix("storage")));
  }
  void TearDown() override {
    confinement.reset();
    ::close(socketFd);
    setBeneathMethod(BeneathMethod::Automatic);
    // Nothing outside changed and nothing new appeared there.
    EXPECT_EQ(folder.readFile("outside/secret"), "secret");
    std::set<std::string> outside;
    for (const auto& item : fs::recursive_directory_iterator(folder.posix("outside"))) {
      outside.insert(fs::relative(item.path(), folder.posix("outside")).string());
    }
    EXPECT_EQ(outside, (std::set<std::string>{"dir", "secret"}));
  }
  std::u16string storage(const std::string& relative) const { return folder.win("storage/" + relative); }

  Win32Folder folder;
  int socketFd = -1;
  std::unique_ptr<FolderConfinement> confinement;
};

HANDLE openItem(const std::u16string& path, DWORD access, DWORD disposition) {
  return CreateFileW(path.c_str(), access, 0, nullptr, disposition, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

TEST_P(HostileStorage, OnlyFilesAndFoldersBeneathTheRootAreReached) {
  struct Case {
    const char* path;
    DWORD disposition;
    DWORD expected; // ERROR_SUCCESS: opens
  };
  const Case cases[] = {
      {"1", OPEN_EXISTING, ERROR_SUCCESS},
      {"2", OPEN_EXISTING, ERROR_SUCCESS},
      {"2/3", OPEN_EXISTING, ERROR_SUCCESS},
      {"4", OPEN_EXISTING, ERROR_CANT_ACCESS_FILE},                   // link to an outside file, last component
      {"4", CREATE_ALWAYS, ERROR_CANT_ACCESS_FILE},                   // ... not truncated through the link
      {"4", OPEN_ALWAYS, ERROR_CANT_ACCESS_FILE},                     // ... nor written
      {"5/new", CREATE_NEW, ERROR_CANT_ACCESS_FILE},                  // link to an outside folder, on the way
      {"5/new", OPEN_ALWAYS, ERROR_CANT_ACCESS_FILE},                 // ... nothing created in it
      {"6", OPEN_EXISTING, ERROR_CANT_ACCESS_FILE},                   // absolute link
      {"2/7", OPEN_EXISTING, ERROR_CANT_ACCESS_FILE},                 // even a link that stays inside
      {"2/../../outside/secret", OPEN_EXISTING, ERROR_ACCESS_DENIED}, // ".." escape
      {"2/../1", OPEN_EXISTING, ERROR_ACCESS_DENIED},                 // ".." is refused, not interpreted
      {"8", OPEN_EXISTING, ERROR_CANT_ACCESS_FILE},                   // FIFO: refused at once, never opened
      {"9", OPEN_EXISTING, ERROR_CANT_ACCESS_FILE},                   // socket
      {"missing", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"2/missing", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"missing/x", CREATE_NEW, ERROR_PATH_NOT_FOUND},
      {"missing/x", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"2/missing/x", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HANDLE handle = openItem(storage(c.path), GENERIC_READ | GENERIC_WRITE, c.disposition);
    DWORD error = GetLastError();
    if (c.expected == ERROR_SUCCESS) {
      ASSERT_NE(handle, INVALID_HANDLE_VALUE) << error;
      CloseHandle(handle);
      continue;
    }
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, c.expected);
    if (c.disposition == OPEN_EXISTING) {
      // The attribute query resolves the same way.
      EXPECT_EQ(GetFileAttributesW(storage(c.path).c_str()), INVALID_FILE_ATTRIBUTES);
      EXPECT_EQ(GetLastError(), c.expected);
    }
  }
  EXPECT_FALSE(fs::exists(folder.posix("outside/dir/new")));
}

TEST_P(HostileStorage, ListingLeavesOutEveryLinkAndSpecialItemWithOneWarning) {
  test::LogCapture log;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(storage("*").c_str(), &entry);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::set<std::u16string> names;
  do {
    names.insert(entry.cFileName);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  EXPECT_EQ(names, (std::set<std::u16string>{u".", u"..", u"1", u"2"}));
  auto warnings = log.messages(log::Severity::warning);
  ASSERT_EQ(warnings.size(), 1u);
  for (const char* name : {"/4", "/5", "/6", "/8", "/9"}) {
    EXPECT_NE(warnings[0].find(name), std::string::npos) << name << " in: " << warnings[0];
  }
  // A single name that is a link is not found as an entry either.
  EXPECT_EQ(FindFirstFileW(storage("4").c_str(), &entry), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_CANT_ACCESS_FILE);
}

TEST_P(HostileStorage, DeleteAndRenameActOnTheLinkItself) {
  ASSERT_TRUE(DeleteFileW(storage("4").c_str()));
  EXPECT_FALSE(fs::is_symlink(folder.posix("storage/4")));
  ASSERT_TRUE(DeleteFileW(storage("8").c_str())); // the FIFO goes without being opened

  // Renaming a file over a link replaces the link, not the outside file.
  HANDLE handle = openItem(storage("1"), GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  std::u16string target = storage("6");
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(WCHAR));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(WCHAR));
  std::copy(target.begin(), target.end(), info->FileName);
  EXPECT_TRUE(SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(buffer.size())));
  CloseHandle(handle);
  EXPECT_FALSE(fs::is_symlink(folder.posix("storage/6")));
  EXPECT_EQ(folder.readFile("storage/6"), "one");

  // Nor through a link on the way: not removed, not made, not renamed into.
  EXPECT_FALSE(DeleteFileW(storage("5/anything").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_CANT_ACCESS_FILE);
  EXPECT_FALSE(CreateDirectoryW(storage("5/made").c_str(), nullptr));
  EXPECT_FALSE(RemoveDirectoryW(storage("5").c_str()));
  EXPECT_TRUE(fs::is_symlink(folder.posix("storage/5")));
}

// A hard link's existing name is never a link, FIFO or socket of the storage folder (they would
// give a second name to something outside or special), and neither name is reached through one.
TEST_P(HostileStorage, HardLinksNeverReachThroughALink) {
  for (const char* existing : {"4", "6", "2/7", "8", "9", "5/secret"}) {
    EXPECT_FALSE(CreateHardLinkW(storage("new").c_str(), storage(existing).c_str(), nullptr)) << existing;
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.posix("storage/new")))) << existing;
  }
  EXPECT_FALSE(CreateHardLinkW(storage("5/made").c_str(), storage("1").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CANT_ACCESS_FILE);
  EXPECT_TRUE(CreateHardLinkW(storage("2/second").c_str(), storage("1").c_str(), nullptr));
  EXPECT_EQ(folder.readFile("storage/2/second"), "one");
}

TEST_P(HostileStorage, AttributesAndTimesNeverReachThroughALink) {
  EXPECT_FALSE(SetFileAttributesW(storage("4").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(SetFileAttributesW(storage("5/secret").c_str(), FILE_ATTRIBUTE_HIDDEN));
  struct stat status {};
  ASSERT_EQ(::stat(folder.posix("outside/secret").c_str(), &status), 0);
  EXPECT_NE(status.st_mode & S_IWUSR, 0u);
  // On a real item both still work.
  EXPECT_TRUE(SetFileAttributesW(storage("1").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(GetFileAttributesW(storage("1").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_P(HostileStorage, CreatedItemsAreTheOwnersAloneWhateverTheUmask) {
  mode_t previous = ::umask(0);
  HANDLE file = openItem(storage("2/new"), GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  HANDLE readOnly =
      CreateFileW(storage("2/ro").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr);
  ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
  CloseHandle(readOnly);
  ::umask(0277); // even a mask that takes the owner's own bits
  ASSERT_TRUE(CreateDirectoryW(storage("2/dir").c_str(), nullptr));
  ::umask(previous);
  EXPECT_EQ(fs::status(folder.posix("storage/2/new")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(folder.posix("storage/2/ro")).permissions(), fs::perms::owner_read);
  EXPECT_EQ(fs::status(folder.posix("storage/2/dir")).permissions(), fs::perms::owner_all);
}

INSTANTIATE_TEST_SUITE_P(BothResolutions, HostileStorage,
                         ::testing::Values(BeneathMethod::Openat2, BeneathMethod::ComponentWalk), [](const auto& info) {
                           return info.param == BeneathMethod::Openat2 ? std::string("Openat2")
                                                                       : std::string("ComponentWalk");
                         });

TEST(BeneathResolver, BothMethodsAgreeOnEveryKindOfItem) {
  Win32Folder folder;
  fs::create_directories(folder.posix("root/dir"));
  folder.writeFile("root/dir/file", "x");
  folder.writeFile("secret", "s");
  fs::create_symlink("file", folder.posix("root/dir/last"));
  fs::create_symlink("dir", folder.posix("root/middle"));
  fs::create_symlink(folder.posix("secret"), folder.posix("root/absolute"));
  ASSERT_EQ(::mkfifo(folder.posix("root/fifo").c_str(), 0600), 0);
  int root = ::open(folder.posix("root").c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(root, 0);
  struct Case {
    const char* path;
    int flags;
    int expected; // 0: opens
  };
  const Case cases[] = {
      {"dir/file", O_RDONLY, 0},
      {"dir", O_PATH | O_DIRECTORY, 0},
      {"", O_PATH | O_DIRECTORY, 0},    // the folder itself
      {"dir/last", O_RDONLY, ELOOP},    // link as the last component
      {"dir/last", O_PATH, 0},          // ... O_PATH opens the link itself, never its target
      {"middle/file", O_RDONLY, ELOOP}, // link on the way
      {"absolute", O_RDONLY, ELOOP},    // absolute link
      {"fifo", O_PATH, 0},              // a name-only open of a FIFO does not block
      {"missing", O_RDONLY, ENOENT},
      {"dir/missing/x", O_RDONLY, ENOENT},
      {"dir/file/x", O_RDONLY, ENOTDIR},
  };
  for (auto method : {BeneathMethod::Openat2, BeneathMethod::ComponentWalk}) {
    setBeneathMethod(method);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.path) + (method == BeneathMethod::Openat2 ? " openat2" : " walk"));
      std::vector<std::string_view> components;
      ASSERT_TRUE(splitBeneath(c.path, components));
      int error = 0;
      int fd = openBeneath(root, components, c.flags, 0, error);
      EXPECT_EQ(error, c.expected);
      if (fd >= 0) {
        struct stat status {};
        ASSERT_EQ(::fstat(fd, &status), 0);
        if (std::string(c.path) == "dir/last") {
          EXPECT_TRUE(S_ISLNK(status.st_mode));
        }
        ::close(fd);
      }
      EXPECT_EQ(fd >= 0, c.expected == 0);
    }
  }
  setBeneathMethod(BeneathMethod::Automatic);
  ::close(root);
}

TEST(BeneathResolver, SplittingDropsEmptyAndDotComponentsAndRefusesDotDot) {
  std::vector<std::string_view> components;
  ASSERT_TRUE(splitBeneath("a//b/./c/", components));
  EXPECT_EQ(components, (std::vector<std::string_view>{"a", "b", "c"}));
  ASSERT_TRUE(splitBeneath("", components));
  EXPECT_TRUE(components.empty());
  EXPECT_FALSE(splitBeneath("a/../b", components));
  EXPECT_FALSE(splitBeneath("..", components));
  ASSERT_TRUE(splitBeneath("..a/b..", components)); // only the whole component ".." is special
  EXPECT_EQ(components.size(), 2u);
}

TEST(FolderConfinement, PathsOutsideResolveAsBeforeAndTheRootMayBeALink) {
  Win32Folder folder;
  fs::create_directories(folder.posix("real"));
  folder.writeFile("real/1", "one");
  folder.writeFile("target", "t");
  fs::create_symlink("real", folder.posix("storage-link")); // chosen by the user: configuration
  fs::create_symlink("target", folder.posix("outside-link"));
  {
    FolderConfinement confinement(wide(folder.posix("storage-link")));
    // Beneath the root, by either spelling of it.
    EXPECT_NE(GetFileAttributesW(folder.win("storage-link/1").c_str()), INVALID_FILE_ATTRIBUTES);
    std::string_view below; // a view into `inside`
    const std::string inside = folder.posix("real/1");
    EXPECT_NE(confinedRootOf(inside, below), nullptr);
    EXPECT_EQ(below, "1");
    EXPECT_EQ(confinedRootOf(folder.posix("realx/1"), below), nullptr); // a prefix of a name is not beneath
    // Outside every confined folder a link is followed as the system does.
    EXPECT_NE(GetFileAttributesW(folder.win("outside-link").c_str()), INVALID_FILE_ATTRIBUTES);
  }
  std::string_view below;
  EXPECT_EQ(confinedRootOf(folder.posix("real/1"), below), nullptr); // gone with the registration
  EXPECT_THROW(FolderConfinement(wide(folder.posix("missing"))), std::runtime_error);
}

// A confinement that keeps access times opens the kept kind of item without moving its access
// time; without it, the file system's own rule moves it (an access time before the write time
// moves under relatime and strictatime alike).
TEST(FolderConfinement, KeptAccessTimesStayOnReadsAndListings) {
  struct Case {
    AccessTimeKeeping keep;
    bool fileMoves;
    bool folderMoves;
  };
  const Case cases[] = {{{false, false}, true, true}, {{true, true}, false, false}, {{false, true}, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.keep.files) + std::to_string(c.keep.folders));
    Win32Folder folder;
    fs::create_directories(folder.posix("storage/2"));
    folder.writeFile("storage/1", "one");
    folder.writeFile("storage/2/3", "three");
    const timespec past[2] = {{1'000'000'000, 0}, {UTIME_OMIT, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.posix("storage/1").c_str(), past, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.posix("storage/2").c_str(), past, 0), 0);
    FolderConfinement confinement(wide(folder.posix("storage")), c.keep);

    HANDLE file =
        CreateFileW(folder.win("storage/1").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[8];
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 3u);
    CloseHandle(file);
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW(folder.win("storage/2/*").c_str(), &entry);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    while (FindNextFileW(find, &entry)) {
    }
    FindClose(find);

    struct stat status {};
    ASSERT_EQ(::stat(folder.posix("storage/1").c_str(), &status), 0);
    EXPECT_EQ(status.st_atim.tv_sec != past[0].tv_sec, c.fileMoves);
    ASSERT_EQ(::stat(folder.posix("storage/2").c_str(), &status), 0);
    EXPECT_EQ(status.st_atim.tv_sec != past[0].tv_sec, c.folderMoves);
  }
}

} // namespace
} // namespace norvex::daemon
