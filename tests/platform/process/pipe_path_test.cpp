// Where a named pipe lives here, and whose server may be talked to.
#include "platform/process/pipe_path.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace norvex::daemon {
namespace {

namespace fs = std::filesystem;

// A uid other than ours for chown. Giving a folder to it needs root, so that row is skipped for
// other users.
constexpr std::uint32_t otherUid = 65534;

// How the shared folder looks before the call; what the call must answer.
struct FolderCase {
  const char* name;
  const char* runtimeDir;            // null: unset
  void (*plant)(const fs::path& at); // what already stands where the private folder goes
  const char* refusal;               // part of the error; null: accepted
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

void nothing(const fs::path&) {}
// owner_all gives mode 0700, the only form the call accepts.
void privateFolder(const fs::path& at) {
  fs::create_directory(at);
  fs::permissions(at, fs::perms::owner_all);
}
void foreignFolder(const fs::path& at) {
  privateFolder(at);
  if (::chown(at.c_str(), otherUid, otherUid) != 0) {
    throw std::runtime_error("chown");
  }
}
// The path itself is a symlink, even though it leads to a good private folder; it must still be
// refused.
void linkToPrivateFolder(const fs::path& at) {
  privateFolder(at.string() + "-target");
  fs::create_directory_symlink(at.string() + "-target", at);
}
void openFolder(const fs::path& at) {
  fs::create_directory(at);
  fs::permissions(at, fs::perms::all);
}
// Mode 0720: the group's write bit alone is enough for a refusal.
void groupWritableFolder(const fs::path& at) {
  fs::create_directory(at);
  fs::permissions(at, fs::perms::owner_all | fs::perms::group_write);
}
void plainFile(const fs::path& at) { std::ofstream(at) << "x"; }

// In refused rows the text names the reason, and the mode is the permission bits in octal:
// perms::all shows as 0777, and owner_all plus group_write shows as 0720.
const FolderCase folderCases[] = {
    {"runtime_folder_used_as_given", "/run/user/1000/", nothing, nullptr},
    {"unset_creates_a_private_folder", nullptr, nothing, nullptr},
    {"empty_is_unset", "", nothing, nullptr},
    {"existing_private_folder_is_used", nullptr, privateFolder, nullptr},
    {"folder_of_another_user", nullptr, foreignFolder, "belongs to another user (uid 65534)"},
    {"link_to_a_private_folder", nullptr, linkToPrivateFolder, "it is a symbolic link"},
    {"folder_anyone_may_write", nullptr, openFolder, "others may write in it (mode 0777)"},
    {"folder_the_group_may_write", nullptr, groupWritableFolder, "others may write in it (mode 0720)"},
    {"file_in_its_place", nullptr, plainFile, "it is not a folder"},
};

class PipeFolderTable : public testing::TestWithParam<FolderCase> {};

TEST_P(PipeFolderTable, OnlyAFolderOfOurOwnIsUsed) {
  const FolderCase& c = GetParam();
  if (c.plant == foreignFolder && ::geteuid() != 0) {
    GTEST_SKIP() << "a folder of another user needs root (chown)";
  }
  test::TempFolder shared("norvex-pipes");
  // The private folder is expected as norvex-<euid> inside the shared folder, e.g. norvex-1000 for
  // uid 1000.
  const fs::path expected = shared.path() / ("norvex-" + std::to_string(::geteuid()));
  c.plant(expected);
  const mode_t oldMask = ::umask(0); // the folder is private whatever the umask
  // With the mask at zero, a 0700 result can only come from the call itself. The old mask goes
  // back at once, because umask is process-wide.
  const PipeFolder folder = pipeFolderFor(c.runtimeDir, shared.path().string(), ::geteuid());
  ::umask(oldMask);

  // A non-empty runtime folder is used as given, with its trailing slash dropped, and nothing is
  // made in the shared folder.
  if (c.runtimeDir != nullptr && *c.runtimeDir != '\0') {
    EXPECT_EQ(folder.path, "/run/user/1000");
    EXPECT_FALSE(fs::exists(expected));
  } else if (c.refusal == nullptr) {
    EXPECT_EQ(folder.path, expected.string());
    EXPECT_EQ(folder.error, "");
    struct stat info;
    // lstat, not stat, so a symlink shows as a symlink and fails S_ISDIR.
    ASSERT_EQ(::lstat(expected.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The 07777 mask keeps the setuid, setgid and sticky bits too, so any of them would also fail
    // the check.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  } else {
    EXPECT_EQ(folder.path, "");
    // rfind at position 0 checks that the error starts with this text.
    EXPECT_EQ(folder.error.rfind("Refusing the pipe folder '" + expected.string() + "': ", 0), 0u) << folder.error;
    EXPECT_NE(folder.error.find(c.refusal), std::string::npos) << folder.error;
    EXPECT_NE(folder.error.find("set it to a folder only you can write to"), std::string::npos) << folder.error;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PipeFolderTable, testing::ValuesIn(folderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder that was fine once is checked again on the next use.
TEST(PipeFolder, EveryUseChecksAgain) {
  test::TempFolder shared("norvex-pipes");
  const std::string base = shared.path().string();
  const PipeFolder first = pipeFolderFor(nullptr, base, ::geteuid());
  ASSERT_NE(first.path, "");
  // Adding write for others after a success must make the next call refuse, so the first answer is
  // not reused.
  fs::permissions(first.path, fs::perms::others_write, fs::perm_options::add);
  EXPECT_EQ(pipeFolderFor(nullptr, base, ::geteuid()).path, "");
}

TEST(PipePath, NameBecomesASocketInTheRuntimeFolder) {
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(unixSocketPathForPipe(u"\\\\.\\pipe\\control-7"), "/run/user/1000/control-7");
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000/", 1);
  EXPECT_EQ(unixSocketPathForPipe(u"\\\\.\\pipe\\control-7"), "/run/user/1000/control-7");
  ::unsetenv("XDG_RUNTIME_DIR");
  // Never directly in /tmp: in this user's own folder there.
  EXPECT_EQ(unixSocketPathForPipe(u"\\\\.\\pipe\\control-7"),
            "/tmp/norvex-" + std::to_string(::geteuid()) + "/control-7");
}

TEST(PipePath, NamesThatWouldLeaveTheFolderAreRefused) {
  // The same refusals apply here: empty, "." or "..", a separator inside the name, or no pipe
  // prefix.
  for (const std::u16string bad : {u"\\\\.\\pipe\\", u"\\\\.\\pipe\\.", u"\\\\.\\pipe\\..", u"\\\\.\\pipe\\a/b",
                                   u"\\\\.\\pipe\\a\\b", u"C:\\pipe\\x", u"x"}) {
    EXPECT_FALSE(unixSocketPathForPipe(bad));
  }
}

TEST(PipeServerTrust, OwnUserOrRootOnly) {
  // The first uid is the server's and the second our own: our own user or root is trusted, and a
  // root caller trusts no other user's server.
  EXPECT_TRUE(pipeServerTrusted(1000, 1000));
  EXPECT_TRUE(pipeServerTrusted(0, 1000));
  EXPECT_TRUE(pipeServerTrusted(0, 0));
  EXPECT_FALSE(pipeServerTrusted(1001, 1000));
  EXPECT_FALSE(pipeServerTrusted(1000, 0));
}

} // namespace
} // namespace norvex::daemon
