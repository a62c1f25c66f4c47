// `norvex mount` as a person runs it: defaults on an empty home folder, the key made on first use
// and used again, a storage folder without its key refused, Ctrl-C, and the console commands.
#include "mount_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <thread>

namespace norvex::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NorvexMount : public ::testing::Test {
protected:
  // The running norvex is dropped before anything is unmounted. Both places are unmounted
  // whichever one the test used, and both calls are expected to succeed, so unmount has to report
  // success for a path with nothing mounted on it.
  void TearDown() override {
    tool.reset();
    EXPECT_TRUE(unmount(folders.home + "/Norvex", true));
    EXPECT_TRUE(unmount(folders.mount, true));
  }

  // Only PATH, HOME and the XDG places are given, so the default drive (HOME/Norvex), key
  // (config/norvex/key) and storage (data/norvex/storage) all land under the test's root. The
  // first test checks exactly these paths.
  std::map<std::string, std::string> environment() const {
    return {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
            {"HOME", folders.home},
            {"XDG_RUNTIME_DIR", folders.run},
            {"XDG_DATA_HOME", folders.root + "/data"},
            {"XDG_CONFIG_HOME", folders.root + "/config"}};
  }

  void run(std::vector<std::string> arguments, bool console = false) {
    // Resetting first ends the earlier Program before the new one starts; plain assignment would
    // build the new one while the old one still exists.
    tool.reset();
    tool = std::make_unique<Program>(NORVEX_BIN_DIR "/norvex", arguments, environment(),
                                     folders.root + "/norvex." + std::to_string(runs++) + ".log", console);
    watchdog.watch(tool->pid());
  }

  // Waits for the ready line and returns the daemon's pid from it (watched from then on).
  int waitReady(const std::string& mount) {
    EXPECT_TRUE(tool->outputEventually("Drive ready at " + mount)) << tool->output();
    std::smatch match;
    const std::string output = tool->output();
    // When no pid line is found, the test fails and -1 is returned instead of a process to watch.
    if (!std::regex_search(output, match, std::regex("norvexd pid ([0-9]+)"))) {
      ADD_FAILURE() << output;
      return -1;
    }
    const int pid = std::stoi(match[1]);
    // From here the watchdog ends the daemon too, not only the norvex that started it.
    watchdog.watch(pid);
    return pid;
  }

  TestFolders folders;
  // Members are built in the order they are declared, so folders.mount already exists when the
  // watchdog is given it.
  Watchdog watchdog{folders.mount, 120s};
  std::unique_ptr<Program> tool;
  int runs = 0;
};

TEST_F(NorvexMount, DefaultsOnAnEmptyHomeThenTheSameKeyAgain) {
  const std::string drive = folders.home + "/Norvex";
  const std::string keyFile = folders.root + "/config/norvex/key";
  const std::string storage = folders.root + "/data/norvex/storage";

  // With no storage or mount point given, norvex falls back to the defaults under HOME and the XDG
  // folders.
  run({"mount", "--foreground"});
  const int daemonPid = waitReady(drive);
  ASSERT_TRUE(isMounted(drive));
  struct stat keyStatus {};
  ASSERT_EQ(::stat(keyFile.c_str(), &keyStatus), 0);
  // The mask 07777 keeps the set-id and sticky bits as well, so the key must be exactly owner read
  // and write.
  EXPECT_EQ(keyStatus.st_mode & 07777, 0600u);
  const std::string key = readFile(keyFile);
  // The key is 64 lowercase hex digits followed by one newline; substr(0, 64) below drops that
  // newline.
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}\n"))) << key;
  // The key reaches the daemon through its environment only.
  const std::string commandLine = readFile("/proc/" + std::to_string(daemonPid) + "/cmdline");
  // An empty read would make the absence check below pass for nothing.
  EXPECT_FALSE(commandLine.empty());
  EXPECT_EQ(commandLine.find(key.substr(0, 64)), std::string::npos);
  EXPECT_EQ(tool->output().find(key.substr(0, 64)), std::string::npos);

  writeFile(drive + "/kept.txt", "kept across mounts");
  tool->signal(SIGINT);
  EXPECT_EQ(tool->wait(30s), 0) << tool->output();
  EXPECT_NE(tool->output().find("Drive unmounted."), std::string::npos);
  EXPECT_FALSE(isMounted(drive));
  EXPECT_FALSE(fs::exists(drive));
  // A storage folder holding .iv_list shows the daemon really wrote to it before it ended.
  EXPECT_TRUE(fs::exists(storage + "/.iv_list"));

  run({"mount", "--foreground"});
  waitReady(drive);
  EXPECT_EQ(readFile(drive + "/kept.txt"), "kept across mounts");
  EXPECT_EQ(readFile(keyFile), key) << "the key is used again, never replaced";
  EXPECT_EQ(tool->output().find("Created a new key"), std::string::npos);
  // SIGTERM must end the mount as cleanly as SIGINT, with code 0.
  tool->signal(SIGTERM);
  EXPECT_EQ(tool->wait(30s), 0) << tool->output();
  EXPECT_FALSE(isMounted(drive));
}

// The access time options reach the daemon through norvex mount -o: libfuse refuses strictatime,
// so the drive mounts only when the daemon keeps it, and then every read moves the access time.
TEST_F(NorvexMount, AccessTimeOptionsReachTheDaemon) {
  run({"mount", folders.storage, folders.mount, "--key-file", folders.root + "/my.key", "--foreground", "-o",
       "strictatime"});
  waitReady(folders.mount);
  const std::string file = folders.mount + "/read.txt";
  writeFile(file, "read me");
  // Sleeping 30 ms lets the clock move between reads. Each call returns the access time in
  // nanoseconds: 5 s plus 7 ns gives 5000000007.
  const auto accessAfterRead = [&] {
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(readFile(file), "read me");
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0);
    return status.st_atim.tv_sec * 1'000'000'000LL + status.st_atim.tv_nsec;
  };
  const long long first = accessAfterRead();
  // Under relatime a second read straight after the first would leave the access time as it was,
  // so only strictatime makes it grow again.
  EXPECT_GT(accessAfterRead(), first) << "a second read at once moves it too";
  tool->signal(SIGINT);
  EXPECT_EQ(tool->wait(30s), 0) << tool->output();
}

TEST_F(NorvexMount, StorageWithFilesButNoKeyFileIsRefused) {
  const std::string storage = folders.root + "/data/norvex/storage";
  fs::create_directories(storage);
  // One file is enough to make the folder count as holding files.
  writeFile(storage + "/17", "someone's encrypted file");
  run({"mount"});
  // The refusal comes before any ready line, with exit code 1.
  EXPECT_EQ(tool->wait(30s), 1);
  EXPECT_NE(tool->output().find("already holds files, but the key file"), std::string::npos) << tool->output();
  EXPECT_FALSE(fs::exists(folders.root + "/config/norvex/key"));
  EXPECT_FALSE(isMounted(folders.home + "/Norvex"));
}

TEST_F(NorvexMount, ConsoleCommandsReachTheDaemon) {
  // Passing true for the console runs norvex so that writeInput can feed it commands.
  run({"mount", folders.storage, folders.mount, "--key-file", folders.root + "/my.key", "--quota", "1G", "--console",
       "--log-console", "--log-level", "INFO"},
      true);
  waitReady(folders.mount);
  tool->writeInput("size 1234\n");
  EXPECT_TRUE(tool->outputEventually("Changing used size to 1234")) << tool->output();
  tool->writeInput("log debug\n");
  EXPECT_TRUE(tool->outputEventually("Changing log severity to DEBUG")) << tool->output();
  tool->writeInput("frobnicate\n");
  // An unknown command is only reported; the daemon keeps running, so the later exit still works.
  EXPECT_TRUE(tool->outputEventually("unknown command 'frobnicate'"));
  tool->writeInput("exit\n");
  EXPECT_EQ(tool->wait(30s), 0) << tool->output();
  EXPECT_FALSE(isMounted(folders.mount));
  EXPECT_TRUE(fs::exists(folders.storage + "/.iv_list"));
}

TEST_F(NorvexMount, ExitCleanDeletesTheStorageOnlyOnceItsNameIsTyped) {
  run({"mount", folders.storage, folders.mount, "--key-file", folders.root + "/my.key", "--console"}, true);
  waitReady(folders.mount);
  writeFile(folders.mount + "/precious.txt", "keep me");
  tool->writeInput("exit clean\n");
  // The prompt asks for the storage folder's last name, "storage".
  EXPECT_TRUE(tool->outputEventually("Type the folder's name (storage)")) << tool->output();
  tool->writeInput("yes\n");
  EXPECT_TRUE(tool->outputEventually("The name did not match; nothing is deleted.")) << tool->output();
  EXPECT_TRUE(isMounted(folders.mount));
  EXPECT_EQ(readFile(folders.mount + "/precious.txt"), "keep me");

  // Both lines are sent together; the name is read as the answer to the prompt that the first line
  // brings.
  tool->writeInput("exit clean\n");
  tool->writeInput("storage\n");
  EXPECT_EQ(tool->wait(30s), 0) << tool->output();
  EXPECT_FALSE(isMounted(folders.mount));
  EXPECT_FALSE(fs::exists(folders.storage));
}

TEST_F(NorvexMount, AKeyThatDoesNotOpenTheStorageIsNamedAsSuch) {
  run({"mount", folders.storage, folders.mount, "--key-file", folders.root + "/my.key", "--console"}, true);
  waitReady(folders.mount);
  writeFile(folders.mount + "/kept.txt", "kept");
  tool->writeInput("exit\n");
  ASSERT_EQ(tool->wait(30s), 0) << tool->output();

  // The first mount made my.key, which is read back here.
  std::string other = readFile(folders.root + "/my.key");
  const std::size_t digit = other.find_first_of("0123456789abcdefABCDEF");
  ASSERT_NE(digit, std::string::npos) << other;
  // The first hex digit is changed so the key always differs: '0' becomes '1' and any other digit
  // becomes '0'. For example, "a3…" becomes "03…".
  other[digit] = other[digit] == '0' ? '1' : '0';
  writeFile(folders.root + "/other.key", other);
  // The permissions are set to owner read and write only, like the key norvex makes itself.
  fs::permissions(folders.root + "/other.key", fs::perms::owner_read | fs::perms::owner_write);
  run({"mount", folders.storage, folders.mount, "--key-file", folders.root + "/other.key"});
  // A wrong key makes norvex end with 221 and name the problem, and nothing is mounted.
  EXPECT_EQ(tool->wait(30s), 221);
  EXPECT_NE(tool->output().find("norvex: The key does not open this storage folder"), std::string::npos)
      << tool->output();
  EXPECT_FALSE(isMounted(folders.mount));
}

TEST_F(NorvexMount, AFailingDaemonIsReportedWithItsCode) {
  // A key file of the wrong length for the method never reaches the daemon; a daemon that fails
  // is reported with its code, which norvex passes on.
  writeFile(folders.root + "/short.key", "0123456789abcdef0123456789abcdef\n");
  fs::permissions(folders.root + "/short.key", fs::perms::owner_read | fs::perms::owner_write);
  // The 32-digit key is too short for AES_CTR_256, so norvex stops with code 1 before any daemon
  // starts.
  run({"mount", folders.storage, folders.mount, "--key-file", folders.root + "/short.key", "--method", "AES_CTR_256"});
  EXPECT_EQ(tool->wait(30s), 1);
  EXPECT_NE(tool->output().find("has 32 digits, but AES_CTR_256 needs 64"), std::string::npos) << tool->output();

  // Without --method the same key passes, so /bin/false is started as the daemon, and its code 1
  // is reported.
  run({"mount", folders.storage, folders.mount, "--key-file", folders.root + "/short.key", "--daemon", "/bin/false"});
  EXPECT_EQ(tool->wait(30s), 1);
  EXPECT_NE(tool->output().find("norvex: norvexd failed (exit code 1)"), std::string::npos) << tool->output();

  // The daemon's last record is shown with the text of its error number, not only its log's name.
  const std::string script = folders.root + "/failing-daemon";
  // The script prints two lines and exits with 210. Its last line is the record that norvex must
  // show, together with the text for its error number.
  writeFile(script, "#!/bin/sh\necho 'Starting'\necho 'Unable to create mount directory: 3'\nexit 210\n");
  fs::permissions(script, fs::perms::owner_all);
  run({"mount", folders.storage, folders.mount, "--key-file", folders.root + "/short.key", "--daemon", script});
  // The daemon's own exit code, 210, is passed on as norvex's code.
  EXPECT_EQ(tool->wait(30s), 210);
  EXPECT_NE(tool->output().find("norvexd could not prepare the mount point (exit code 210)"), std::string::npos)
      << tool->output();
  EXPECT_NE(tool->output().find("norvex: the daemon's last message: Unable to create mount directory: 3 "
                                "(ERROR_PATH_NOT_FOUND: The system cannot find the path specified)"),
            std::string::npos)
      << tool->output();
}

} // namespace
} // namespace norvex::e2e
