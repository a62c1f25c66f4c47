// The everyday commands through real mounts: init, a passphrase right and wrong, passwd, mount in
// the background with status and unmount, every mount point refusal, and a stale mount cleaned up.
// Passphrases come from files; scrypt runs with small parameters.
#include "mount_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace norvex::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixture that runs the real norvex binary in an environment confined to the test's folders. Pids
// of background processes named in norvex's output go into `started`, and TearDown ends them and
// clears both mount points the tests use.
class NorvexCommands : public ::testing::Test {
protected:
  // Every test starts with the pass file holding the first passphrase; tests that change or
  // mistype it write other files beside it and leave this one alone.
  void SetUp() override {
    keyFile = folders.root + "/vault.key";
    passFile = folders.root + "/pass";
    writeFile(passFile, "first secret\n");
  }

  // Teardown runs in three steps: SIGTERM every tracked pid, wait for each mount to go away, then
  // SIGKILL whatever is still running. The wait in between gives the daemons time to unmount
  // cleanly before they are killed outright.
  void TearDown() override {
    for (int pid : started) {
      ::kill(pid, SIGTERM);
    }
    // The second path is the folder with files that the mount point test mounts over, so a failure
    // there still gets cleaned up.
    for (const std::string& mount : {folders.mount, folders.root + "/full"}) {
      // Either the mount disappears within 20 s, or `unmount(mount, true)` must succeed; otherwise
      // the test fails here.
      EXPECT_TRUE(eventually([&] { return !isMounted(mount); }, 20s) || unmount(mount, true));
    }
    for (int pid : started) {
      ::kill(pid, SIGKILL);
    }
  }

  // HOME and every XDG folder point into the test tree, so norvex's state, data and config land
  // there. For example, crash reports and daemon logs appear under root/state/norvex, which the
  // crash test reads.
  std::map<std::string, std::string> environment() const {
    return {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"HOME", folders.home},
            {"XDG_RUNTIME_DIR", folders.run},          {"XDG_STATE_HOME", folders.root + "/state"},
            {"XDG_DATA_HOME", folders.root + "/data"}, {"XDG_CONFIG_HOME", folders.root + "/config"}};
  }

  // Runs norvex to its end; the exit code and its output.
  std::pair<int, std::string> norvex(std::vector<std::string> arguments) {
    // Each run writes its own log, numbered by `runs`: norvex.0.log, norvex.1.log and so on. A
    // later run therefore never overwrites an earlier run's output.
    Program program(NORVEX_BIN_DIR "/norvex", arguments, environment(),
                    folders.root + "/norvex." + std::to_string(runs++) + ".log");
    watchdog.watch(program.pid());
    // A run that does not end within 60 s gives no code and reads as -1, so any check for 0 or 1
    // fails.
    const auto code = program.wait(60s);
    return {code.value_or(-1), program.output()};
  }

  // `norvex mount` in the background: its exit code and output; the processes it left serving the
  // drive are remembered, so the test ends them whatever happens.
  std::pair<int, std::string> mountInBackground(std::vector<std::string> extra) {
    // Extra arguments go after the fixed ones; the tests pass --passfile, --extpass or --read-only
    // this way.
    std::vector<std::string> arguments{"mount", folders.storage, folders.mount, "--key-file", keyFile};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto result = norvex(arguments);
    // The output is parsed even when the mount failed, so any process it did start is still ended
    // at teardown.
    track(result.second);
    return result;
  }

  // Remembers the daemon and the background norvex that a ready message names.
  void track(const std::string& output) {
    std::smatch match;
    // The daemon pattern is searched first, so `started[0]` is norvexd and `started[1]` the
    // background norvex. The second pattern cannot match the daemon's line, because "norvexd pid"
    // has "d" where it expects a space. A pattern missing from the output adds nothing, which is
    // why tests check for a size of 2.
    for (const char* pattern : {"norvexd pid ([0-9]+)", "norvex pid ([0-9]+)"}) {
      if (std::regex_search(output, match, std::regex(pattern))) {
        started.push_back(std::stoi(match[1]));
        watchdog.watch(started.back());
      }
    }
  }

  // A fatal ASSERT inside this void helper only returns from the helper; the calling test goes on.
  // The storage path is removed first because init is given a path that does not exist yet;
  // fs::remove deletes only a file or an empty folder.
  void init() {
    fs::remove(folders.storage);
    const auto [code, output] =
        norvex({"init", folders.storage, "--key-file", keyFile, "--passfile", passFile, "--scrypt-n", "10"});
    ASSERT_EQ(code, 0) << output;
  }

  // Signal 0 only checks that the pid exists. EPERM means the process is still there but cannot be
  // signalled, so it counts as not gone; only ESRCH counts as gone.
  static bool processGone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

  TestFolders folders;
  // Members are built in declaration order, so `folders` exists before the watchdog reads
  // `folders.mount`; keep these two lines in this order.
  Watchdog watchdog{folders.mount, 200s};
  std::string keyFile, passFile;
  std::vector<int> started;
  // Numbers the log files of successive runs within one test.
  int runs = 0;
};

TEST_F(NorvexCommands, InitMountStatusUnmountAndMountAgain) {
  fs::remove(folders.storage);
  const auto [initCode, initOutput] =
      norvex({"init", folders.storage, "--key-file", keyFile, "--passfile", passFile, "--scrypt-n", "10"});
  ASSERT_EQ(initCode, 0) << initOutput;
  EXPECT_NE(initOutput.find("Back up the key file"), std::string::npos) << initOutput;
  EXPECT_NE(initOutput.find(keyFile), std::string::npos) << initOutput;
  struct stat status {};
  ASSERT_EQ(::stat(keyFile.c_str(), &status), 0);
  // Masking with 07777 keeps the setuid, setgid and sticky bits too, so only exactly 0600 passes.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_TRUE(fs::is_directory(folders.storage));
  EXPECT_EQ(readFile(keyFile).front(), '{');

  const auto [mountCode, mountOutput] = mountInBackground({"--passfile", passFile});
  ASSERT_EQ(mountCode, 0) << mountOutput;
  EXPECT_NE(mountOutput.find("Drive ready at " + folders.mount), std::string::npos) << mountOutput;
  // The ready message must name both the daemon and the background norvex.
  ASSERT_EQ(started.size(), 2u) << mountOutput;
  ASSERT_TRUE(isMounted(folders.mount));
  writeFile(folders.mount + "/kept.txt", "kept across mounts");

  const auto [statusCode, statusOutput] = norvex({"status"});
  EXPECT_EQ(statusCode, 0);
  // The trailing newline makes the mount path match as a whole line, not as the prefix of a longer
  // path.
  EXPECT_NE(statusOutput.find(folders.mount + "\n"), std::string::npos) << statusOutput;
  EXPECT_NE(statusOutput.find("storage:  " + folders.storage), std::string::npos) << statusOutput;
  EXPECT_NE(statusOutput.find("state:    mounted"), std::string::npos) << statusOutput;
  EXPECT_NE(statusOutput.find("norvexd:  pid " + std::to_string(started[0])), std::string::npos) << statusOutput;
  // A drive holding one short file reports its use in bytes or KiB.
  EXPECT_TRUE(std::regex_search(statusOutput, std::regex("used: +[0-9.]+ (B|KiB)"))) << statusOutput;

  const auto [unmountCode, unmountOutput] = norvex({"unmount", folders.mount});
  EXPECT_EQ(unmountCode, 0) << unmountOutput;
  EXPECT_FALSE(isMounted(folders.mount));
  EXPECT_TRUE(eventually([&] { return processGone(started[0]) && processGone(started[1]); }, 20s));
  EXPECT_NE(norvex({"status"}).second.find("No drive is mounted."), std::string::npos);

  // The same key opens the files again; with one drive mounted, unmount needs no argument.
  started.clear();
  ASSERT_EQ(mountInBackground({"--passfile", passFile}).first, 0);
  EXPECT_EQ(readFile(folders.mount + "/kept.txt"), "kept across mounts");
  EXPECT_EQ(norvex({"unmount"}).first, 0);
  EXPECT_FALSE(isMounted(folders.mount));
}

TEST_F(NorvexCommands, AWrongPassphraseIsRefusedBeforeTheDaemonStartsAndPasswdChangesIt) {
  init();
  writeFile(folders.root + "/wrong", "not it\n");
  auto [code, output] = mountInBackground({"--passfile", folders.root + "/wrong"});
  EXPECT_EQ(code, 1);
  EXPECT_NE(output.find("norvex: Wrong passphrase for the key file '" + keyFile + "'"), std::string::npos) << output;
  // If no daemon pid was printed, the passphrase was refused before norvexd was started.
  EXPECT_EQ(output.find("norvexd"), std::string::npos) << "the daemon never started: " << output;
  EXPECT_FALSE(isMounted(folders.mount));

  writeFile(folders.root + "/new", "second secret\n");
  // passwd with the wrong old passphrase is refused with code 1, and the key file keeps the first
  // passphrase.
  std::tie(code, output) = norvex({"passwd", "--key-file", keyFile, "--passfile", folders.root + "/wrong",
                                   "--new-passfile", folders.root + "/new", "--scrypt-n", "10"});
  EXPECT_EQ(code, 1);
  EXPECT_NE(output.find("Wrong passphrase"), std::string::npos) << output;
  std::tie(code, output) = norvex({"passwd", "--key-file", keyFile, "--passfile", passFile, "--new-passfile",
                                   folders.root + "/new", "--scrypt-n", "10"});
  ASSERT_EQ(code, 0) << output;

  EXPECT_EQ(mountInBackground({"--passfile", passFile}).first, 1) << "the old passphrase no longer opens it";
  // --extpass runs a command line through the shell and reads its first line.
  std::tie(code, output) = mountInBackground({"--extpass", "cat '" + folders.root + "/new'"});
  ASSERT_EQ(code, 0) << output;
  EXPECT_TRUE(isMounted(folders.mount));
  EXPECT_EQ(norvex({"unmount", folders.mount}).first, 0);
}

TEST_F(NorvexCommands, MountPointsThatWouldHideSomethingAreRefused) {
  init();
  ASSERT_EQ(mountInBackground({"--passfile", passFile}).first, 0);
  const std::vector<int> first = started;

  struct Case {
    std::string name;
    std::string mount;
    std::vector<std::string> extra;
    std::string message; // empty: the mount goes ahead
  };
  // `full` holds a file a mount would hide, and `file` is a plain file; both lie outside
  // folders.mount, which stays mounted throughout.
  const std::string full = folders.root + "/full";
  const std::string file = folders.root + "/file";
  fs::create_directories(full);
  writeFile(full + "/mine.txt", "hidden by a mount");
  writeFile(file, "x");
  const std::vector<Case> cases = {
      {"already a mount",
       folders.mount,
       {},
       "Something is already mounted at '" + folders.mount + "': norvex (fuse.norvex)"},
      {"not empty", full, {}, "The mount point '" + full + "' is not empty"},
      {"a file", file, {}, "The mount point '" + file + "' is not a folder"},
      {"not empty, allowed", full, {"--allow-nonempty"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments{"mount", folders.storage, c.mount,  "--key-file",
                                       keyFile, "--passfile",    passFile, "--foreground"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    // Cases with a message run in the foreground and must be refused with code 1 before anything
    // is mounted.
    if (!c.message.empty()) {
      const auto [code, output] = norvex(arguments);
      EXPECT_EQ(code, 1);
      EXPECT_NE(output.find(c.message), std::string::npos) << output;
      continue;
    }
    // Another storage folder's drive (its plain key made on first use) over the folder with files;
    // that file shows again afterwards.
    arguments = {"mount", folders.root + "/other-storage", full, "--key-file", folders.root + "/other.key"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    const auto [code, output] = norvex(arguments);
    track(output);
    EXPECT_EQ(code, 0) << output;
    EXPECT_TRUE(isMounted(full));
    // While mounted, the drive's empty root hides mine.txt; after the unmount the same file reads
    // back unchanged.
    EXPECT_FALSE(fs::exists(full + "/mine.txt"));
    EXPECT_EQ(norvex({"unmount", full}).first, 0);
    EXPECT_FALSE(isMounted(full));
    EXPECT_EQ(readFile(full + "/mine.txt"), "hidden by a mount");
  }
  // None of the refused attempts at folders.mount disturbed the drive already mounted there.
  EXPECT_TRUE(isMounted(folders.mount)) << "the first drive is untouched";
  EXPECT_EQ(norvex({"unmount", folders.mount}).first, 0);
}

TEST_F(NorvexCommands, AStaleMountOfADriveIsCleanedUp) {
  init();
  ASSERT_EQ(mountInBackground({"--passfile", passFile}).first, 0);
  ASSERT_EQ(started.size(), 2u);
  // The daemon and its norvex die without unmounting: the folder answers ENOTCONN.
  ::kill(started[1], SIGKILL);
  ::kill(started[0], SIGKILL);
  ASSERT_TRUE(eventually([&] { return processGone(started[0]) && processGone(started[1]); }));
  std::error_code error;
  // The error_code overload of fs::status reports the failure instead of throwing; a mount whose
  // server has died gives ENOTCONN.
  [[maybe_unused]] const auto ignored = fs::status(folders.mount, error);
  ASSERT_EQ(error, std::errc::not_connected) << error.message();
  // The dead mount is still listed, which is what the next mount has to clean up first.
  ASSERT_TRUE(isMounted(folders.mount));

  started.clear();
  const auto [code, output] = mountInBackground({"--passfile", passFile});
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("Unmounted a stale drive at '" + folders.mount + "'"), std::string::npos) << output;
  EXPECT_NE(output.find("Drive ready at " + folders.mount), std::string::npos) << output;
  EXPECT_EQ(norvex({"unmount", folders.mount}).first, 0);
  EXPECT_FALSE(isMounted(folders.mount));
}

TEST_F(NorvexCommands, ACrashReportIsKeptAndMentionedAtTheNextMount) {
  init();
  ASSERT_EQ(mountInBackground({"--passfile", passFile}).first, 0);
  ASSERT_EQ(started.size(), 2u);
  // This is under XDG_STATE_HOME as set by environment().
  const std::string crashes = folders.root + "/state/norvex/crashes";
  EXPECT_FALSE(fs::exists(crashes));
  // A fatal signal runs the daemon's crash reporter as a real fault would.
  ::kill(started[0], SIGSEGV);
  // Killing the daemon also ends the background norvex that served with it.
  ASSERT_TRUE(eventually([&] { return processGone(started[0]) && processGone(started[1]); }));
  std::vector<fs::path> reports;
  for (const auto& entry : fs::directory_iterator(crashes)) {
    if (entry.path().extension() == ".txt") {
      reports.push_back(entry.path());
    }
  }
  ASSERT_EQ(reports.size(), 1u);
  const std::string report = readFile(reports[0].string());
  EXPECT_NE(report.find("norvexd crash report\npid: " + std::to_string(started[0])), std::string::npos) << report;
  // Signal 11 is SIGSEGV on Linux.
  EXPECT_NE(report.find("signal: 11"), std::string::npos) << report;
  struct stat status {};
  ASSERT_EQ(::stat(reports[0].c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  started.clear();
  auto [code, output] = mountInBackground({"--passfile", passFile});
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("norvexd crashed during an earlier mount; its report: " + reports[0].string()),
            std::string::npos)
      << output;
  // The log name is the mount path without its leading slash and with each '/' turned into '-'.
  // For example, "/tmp/t/mnt" gives "tmp-t-mnt.log".
  std::string logName = folders.mount.substr(1);
  std::replace(logName.begin(), logName.end(), '/', '-');
  const std::string daemonLog = readFile(folders.root + "/state/norvex/logs/" + logName + ".log");
  EXPECT_FALSE(daemonLog.empty());
  EXPECT_EQ(daemonLog.find("Could not start out-of-process exception handler"), std::string::npos) << daemonLog;
  EXPECT_EQ(norvex({"unmount", folders.mount}).first, 0);
  started.clear();
  std::tie(code, output) = mountInBackground({"--passfile", passFile});
  // After one mount has reported the crash, the next mount stays silent about it.
  EXPECT_EQ(output.find("crashed during an earlier mount"), std::string::npos) << "mentioned once: " << output;
  EXPECT_EQ(norvex({"unmount", folders.mount}).first, 0);
}

TEST_F(NorvexCommands, AReadOnlyMountShowsFilesAndRefusesChanges) {
  init();
  ASSERT_EQ(mountInBackground({"--passfile", passFile}).first, 0);
  writeFile(folders.mount + "/note.txt", "written before");
  ASSERT_EQ(norvex({"unmount", folders.mount}).first, 0);
  started.clear();

  const auto [code, output] = mountInBackground({"--passfile", passFile, "--read-only"});
  ASSERT_EQ(code, 0) << output;
  EXPECT_EQ(readFile(folders.mount + "/note.txt"), "written before");
  std::error_code error;
  fs::create_directory(folders.mount + "/new", error);
  // With --read-only, a change fails with EROFS rather than some other error.
  EXPECT_EQ(error, std::errc::read_only_file_system) << error.message();
  const auto [statusCode, statusOutput] = norvex({"status"});
  EXPECT_NE(statusOutput.find("state:    mounted, read-only"), std::string::npos) << statusOutput;
  EXPECT_EQ(norvex({"unmount", folders.mount}).first, 0);
}

// A drive made before tags: norvex mount says it needs adopting and shows its link as a file;
// norvex adopt is refused while it is mounted, then trusts it once; suid is refused.
TEST_F(NorvexCommands, AnOldDriveIsAdoptedOnce) {
  init();
  ASSERT_EQ(mountInBackground({"--passfile", passFile}).first, 0);
  writeFile(folders.mount + "/script", "x");
  // A mode other than 0600 and a symlink give adoption something visible to restore.
  ASSERT_EQ(::chmod((folders.mount + "/script").c_str(), 0750), 0);
  ASSERT_EQ(::symlink("script", (folders.mount + "/link").c_str()), 0);
  ASSERT_EQ(norvex({"unmount", folders.mount}).first, 0);
  started.clear();
  ::lremovexattr(folders.storage.c_str(), "user.norvex.id");
  for (const auto& item : fs::recursive_directory_iterator(folders.storage)) {
    ::lremovexattr(item.path().c_str(), "user.norvex.tag");
    ::lremovexattr(item.path().c_str(), "user.norvex.id");
  }
  // lstat, so the link's own type is checked and not the script it points to.
  const auto shows = [&](const std::string& name) {
    struct stat status {};
    EXPECT_EQ(::lstat((folders.mount + "/" + name).c_str(), &status), 0) << name;
    return status.st_mode;
  };

  auto [code, output] = mountInBackground({"--passfile", passFile});
  ASSERT_EQ(code, 0) << output;
  EXPECT_NE(output.find("run: norvex adopt " + folders.storage), std::string::npos) << output;
  // Before adoption the link shows as a plain file, and the script loses its 0750 mode.
  EXPECT_EQ(shows("link"), S_IFREG | 0600u);
  EXPECT_EQ(shows("script"), S_IFREG | 0600u);
  const std::vector<std::string> adopt{"adopt", folders.storage, "--key-file", keyFile, "--passfile", passFile};
  EXPECT_EQ(norvex(adopt).first, 1) << "refused while mounted";
  ASSERT_EQ(norvex({"unmount", folders.mount}).first, 0);
  started.clear();

  std::tie(code, output) = norvex(adopt);
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("Adopted " + folders.storage), std::string::npos) << output;
  std::tie(code, output) = mountInBackground({"--passfile", passFile});
  ASSERT_EQ(code, 0) << output;
  EXPECT_EQ(output.find("norvex adopt"), std::string::npos) << output;
  // Once adopted, the link and the script's own mode show again.
  EXPECT_EQ(shows("link"), S_IFLNK | 0777u);
  EXPECT_EQ(shows("script"), S_IFREG | 0750u);
  ASSERT_EQ(norvex({"unmount", folders.mount}).first, 0);
  started.clear();

  // No passfile is given: the suid refusal must come without a passphrase ever being read, and
  // nothing gets mounted.
  std::tie(code, output) = norvex({"mount", folders.storage, folders.mount, "--key-file", keyFile, "-o", "suid"});
  EXPECT_NE(code, 0);
  EXPECT_NE(output.find("The mount option suid is refused"), std::string::npos) << output;
  EXPECT_FALSE(isMounted(folders.mount));
}

TEST_F(NorvexCommands, VersionAndUnknownUnmountAnswerPlainly) {
  auto [code, output] = norvex({"--version"});
  EXPECT_EQ(code, 0);
  // The anchor requires the version line to be the first thing printed.
  EXPECT_TRUE(std::regex_search(output, std::regex("^norvex [0-9]+\\.[0-9]+"))) << output;
  std::tie(code, output) = norvex({"unmount", folders.mount});
  // Unmounting a folder that holds no drive fails with code 1 and names the folder.
  EXPECT_EQ(code, 1);
  EXPECT_NE(output.find("No drive is mounted at '" + folders.mount + "'"), std::string::npos) << output;
}

} // namespace
} // namespace norvex::e2e
