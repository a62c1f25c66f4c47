// norvexd through a real mount, with the test as the controlling application on the control
// socket: the first requests, files across a remount, the poll events, and every way a run ends.
#include "mount_fixture.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sstream>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace norvex::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t quota = 1LL << 30;
const std::string firstPoll = R"({"body":null,"id":1,"request":"poll"})";

picojson::value parse(const std::string& line) {
  picojson::value value;
  const std::string error = picojson::parse(value, line);
  EXPECT_EQ(error, "") << line;
  return value;
}

// Whether the console shows `message` in a record tagged `tag` ("tag@line: message").
bool hasRecord(const std::string& console, const std::string& tag, const std::string& message) {
  std::istringstream lines(console);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find('@');
    const auto colon = line.find(": ");
    if (at != std::string::npos && colon != std::string::npos && line.substr(0, at) == tag &&
        line.substr(colon + 2) == message) {
      return true;
    }
  }
  return false;
}

class MountedDaemon : public ::testing::Test {
protected:
  void TearDown() override {
    peer.close();
    if (daemon) {
      daemon->signal(SIGTERM);
      daemon->wait(10s);
    }
    daemon.reset();
    EXPECT_TRUE(unmount(folders.mount, true));
  }

  std::map<std::string, std::string> environment() const {
    return {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
            {"HOME", folders.home},
            {"XDG_RUNTIME_DIR", folders.run},
            {"ARVENTA_STORAGE", folders.storage},
            {"ARVENTA_MOUNT", folders.mount},
            {"ARVENTA_METHOD", "AES_CTR_256"},
            {"ARVENTA_KEY", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
            {"ARVENTA_BRAND", "E2E"},
            {"ARVENTA_NAME_INT", "control"},
            {"ARVENTA_QUOTA", std::to_string(quota)},
            {"ARVENTA_LOG_LEVEL", "INFO"}};
  }

  void start(std::map<std::string, std::string> changes = {}) {
    auto env = environment();
    for (auto& [name, value] : changes) {
      env[name] = value;
    }
    daemon = std::make_unique<Program>(NORVEX_BIN_DIR "/norvexd", std::vector<std::string>{}, env,
                                       folders.root + "/daemon." + std::to_string(runs++) + ".log");
    watchdog.watch(daemon->pid());
  }

  // Starts the daemon and takes it up to the mounted drive; the poll with id 1 stays open.
  void startMounted() {
    start();
    ASSERT_TRUE(peer.accept()) << daemon->output();
    EXPECT_EQ(peer.readLine(), firstPoll);
    const auto ready = peer.readLine();
    ASSERT_TRUE(ready) << daemon->output();
    const picojson::value message = parse(*ready);
    EXPECT_EQ(message.get("request").to_str(), "ready");
    EXPECT_EQ(message.get("body").get("pid").get<std::int64_t>(), daemon->pid());
    readyId = message.get("id").get<std::int64_t>();
    peer.writeLine(R"({"id":)" + std::to_string(readyId) + R"(,"body":null})");
    ASSERT_TRUE(isMounted(folders.mount));
    pollId = 1;
  }

  // Answers the open poll with `event`; for events that are not exits, takes the next poll.
  void answerPoll(const std::string& event) {
    peer.writeLine(R"({"id":)" + std::to_string(pollId) + R"(,"body":)" + event + "}");
    if (event.find("\"exit") == std::string::npos) {
      const auto next = peer.readLine();
      ASSERT_TRUE(next);
      const picojson::value message = parse(*next);
      ASSERT_EQ(message.get("request").to_str(), "poll");
      pollId = message.get("id").get<std::int64_t>();
    }
  }

  int finish() {
    const auto code = daemon->wait(30s);
    EXPECT_TRUE(code) << "norvexd did not end";
    return code.value_or(-1);
  }

  TestFolders folders;
  Watchdog watchdog{folders.mount, 120s};
  TestPeer peer{folders.run, "control"};
  std::unique_ptr<Program> daemon;
  std::int64_t readyId = 0;
  std::int64_t pollId = 0;
  int runs = 0;
};

TEST_F(MountedDaemon, ExitUnmountsKeepsTheStorageAndFilesSurviveARemount) {
  startMounted();
  fs::create_directory(folders.mount + "/Folder ä");
  writeFile(folders.mount + "/Folder ä/note.txt", "hello through the drive");
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>(i * 7 % 251);
  }
  writeFile(folders.mount + "/big.bin", big);
  answerPoll(R"({"event":"exit"})");
  EXPECT_EQ(finish(), 4) << daemon->output();
  EXPECT_FALSE(isMounted(folders.mount));
  EXPECT_FALSE(fs::exists(folders.mount)) << "the mount directory is removed";
  ASSERT_TRUE(fs::exists(folders.storage + "/.iv_list"));

  // Names and contents are stored encrypted.
  for (const auto& entry : fs::recursive_directory_iterator(folders.storage)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == ".iv_list" || name.find_first_not_of("0123456789") == std::string::npos) << name;
    if (entry.is_regular_file()) {
      EXPECT_EQ(readFile(entry.path().string()).find("hello through"), std::string::npos);
    }
  }

  peer.close();
  startMounted();
  EXPECT_EQ(readFile(folders.mount + "/Folder ä/note.txt"), "hello through the drive");
  EXPECT_EQ(readFile(folders.mount + "/big.bin"), big);
  answerPoll(R"({"event":"exit"})");
  EXPECT_EQ(finish(), 4);
}

TEST_F(MountedDaemon, KeyIsGoneFromTheRunningProcessesEnvironment) {
  startMounted();
  const std::string key = environment().at("ARVENTA_KEY");
  const std::string shown = readFile("/proc/" + std::to_string(daemon->pid()) + "/environ");
  EXPECT_NE(shown.find("ARVENTA_STORAGE=" + folders.storage), std::string::npos) << "the other variables stay";
  EXPECT_EQ(shown.find(key), std::string::npos);
  EXPECT_EQ(shown.find(key.substr(0, 16)), std::string::npos);
  answerPoll(R"({"event":"exit"})");
  EXPECT_EQ(finish(), 4);
}

TEST_F(MountedDaemon, SizeInfoChangesTheFreeSpace) {
  startMounted();
  struct statvfs disk {};
  ASSERT_EQ(::statvfs(folders.storage.c_str(), &disk), 0);
  const std::int64_t diskFree = static_cast<std::int64_t>(disk.f_bavail) * disk.f_frsize;
  auto freeBytes = [&] {
    struct statvfs info {};
    EXPECT_EQ(::statvfs(folders.mount.c_str(), &info), 0);
    return static_cast<std::int64_t>(info.f_bavail) * info.f_frsize;
  };
  const std::int64_t used = 300LL << 20;
  answerPoll(R"({"event":"size_info","size":")" + std::to_string(used) + R"("})");
  const std::int64_t expected = std::min(quota - used, diskFree);
  // The disk's own free space moves a little while the test runs: allow a megabyte.
  EXPECT_TRUE(eventually([&] { return std::llabs(freeBytes() - expected) < (1 << 20); }))
      << freeBytes() << " free, expected about " << expected;
  EXPECT_TRUE(daemon->outputEventually("Changing used size to " + std::to_string(used)));
  answerPoll(R"({"event":"exit"})");
  EXPECT_EQ(finish(), 4);
}

TEST_F(MountedDaemon, LogEventChangesTheLevel) {
  start({{"ARVENTA_LOG_LEVEL", "WARN"}});
  ASSERT_TRUE(peer.accept());
  ASSERT_EQ(peer.readLine(), firstPoll);
  ASSERT_TRUE(peer.readLine()); // ready
  pollId = 1;
  answerPoll(R"({"event":"log","level":"DEBUG"})");
  ASSERT_TRUE(daemon->outputEventually("Changing log severity to DEBUG"));
  answerPoll(R"({"event":"unknown"})");
  ASSERT_TRUE(daemon->outputEventually("Sending request ID 4"));
  // At WARN the info lines of the first requests were not written; after the change they are.
  const std::string log = daemon->output();
  const auto change = log.find("Changing log severity to DEBUG");
  EXPECT_EQ(log.find("Sending request ID 1"), std::string::npos);
  EXPECT_EQ(log.find("Sending request ID"), log.find("Sending request ID 3"));
  EXPECT_GT(log.find("Sending request ID 3"), change);
  answerPoll(R"({"event":"exit"})");
  EXPECT_EQ(finish(), 4);
}

TEST_F(MountedDaemon, ExitCleanRemovesTheStorageFolder) {
  startMounted();
  writeFile(folders.mount + "/a.txt", "gone soon");
  answerPoll(R"({"event":"exit_clean"})");
  EXPECT_EQ(finish(), 4);
  EXPECT_FALSE(isMounted(folders.mount));
  EXPECT_FALSE(fs::exists(folders.mount));
  EXPECT_FALSE(fs::exists(folders.storage));
  EXPECT_NE(daemon->output().find("Got exit event: exit_clean"), std::string::npos);
}

TEST_F(MountedDaemon, ClosedSocketStopsTheDriver) {
  startMounted();
  peer.close();
  EXPECT_EQ(finish(), 4);
  // The run's records carry the entry's tag.
  EXPECT_TRUE(hasRecord(daemon->output(), "main", "main: Stopping FS thread")) << daemon->output();
  EXPECT_FALSE(isMounted(folders.mount));
  EXPECT_FALSE(fs::exists(folders.mount));
  EXPECT_TRUE(fs::exists(folders.storage + "/.iv_list"));
}

TEST_F(MountedDaemon, UnmountFromOutsideEndsTheDaemon) {
  startMounted();
  ASSERT_TRUE(unmount(folders.mount));
  EXPECT_EQ(finish(), 4);
  const std::string log = daemon->output();
  EXPECT_EQ(log.find("main: Stopping FS thread"), std::string::npos);
  EXPECT_NE(log.find("FS driver unmounted"), std::string::npos);
  EXPECT_NE(log.find("FS driver stopped"), std::string::npos);
}

TEST_F(MountedDaemon, MalformedAnswerEndsWith217AndUnmounts) {
  startMounted();
  peer.writeLine("this is not json");
  EXPECT_EQ(finish(), 217);
  EXPECT_NE(daemon->output().find("main. Error syntax error at line 1 near: "), std::string::npos) << daemon->output();
  EXPECT_TRUE(hasRecord(daemon->output(), "main", "main: Stopping FS thread after an error")) << daemon->output();
  EXPECT_FALSE(isMounted(folders.mount));
}

TEST_F(MountedDaemon, MissingSocketEndsWith217BeforeMounting) {
  start({{"ARVENTA_NAME_INT", "nobody-listens-here"}});
  EXPECT_EQ(finish(), 217);
  EXPECT_NE(daemon->output().find("main. Error Unable to connect to pipe '\\\\.\\pipe\\nobody-listens-here': 2"),
            std::string::npos)
      << daemon->output();
  EXPECT_FALSE(isMounted(folders.mount));
  EXPECT_EQ(daemon->output().find("FS thread starting"), std::string::npos);
}

TEST_F(MountedDaemon, AMountPointThatIsAlreadyAMountEndsWith215AndStaysAsItWas) {
  fs::create_directories(folders.mount);
  ASSERT_EQ(std::system(("mount -t tmpfs norvex-e2e-tmpfs '" + folders.mount + "'").c_str()), 0);
  struct TmpfsGuard {
    std::string path;
    ~TmpfsGuard() { [[maybe_unused]] int ignored = std::system(("umount -l '" + path + "'").c_str()); }
  } guard{folders.mount};
  writeFile(folders.mount + "/on-tmpfs", "x");

  start();
  ASSERT_TRUE(peer.accept()) << daemon->output();
  EXPECT_EQ(finish(), 215) << daemon->output();
  EXPECT_NE(daemon->output().find("Something is already mounted at " + folders.mount), std::string::npos)
      << daemon->output();
  EXPECT_EQ(readFile(folders.mount + "/on-tmpfs"), "x") << "the tmpfs is still what the folder shows";
}

TEST(Norvexd, HelpAndVersionPrintWithoutStarting) {
  TestFolders folders;
  for (const std::string argument : {"--help", "--version"}) {
    SCOPED_TRACE(argument);
    Program program(NORVEX_BIN_DIR "/norvexd", {argument}, {{"PATH", "/usr/bin:/bin"}}, folders.root + "/out.log");
    EXPECT_EQ(program.wait(10s), 0);
    EXPECT_NE(program.output().find(argument == "--help" ? "Usage: norvexd" : "norvexd "), std::string::npos)
        << program.output();
    EXPECT_EQ(program.output().find("Log level not specified"), std::string::npos) << "nothing started";
  }
}

// A name store that is not a regular file is never read, replaced or mounted over.
TEST_F(MountedDaemon, NameListThatIsAFolderEndsWith220BeforeMounting) {
  fs::create_directory(folders.storage + "/.iv_list");
  start();
  ASSERT_TRUE(peer.accept()) << daemon->output();
  EXPECT_EQ(finish(), 220);
  EXPECT_NE(daemon->output().find("The IVs file " + folders.storage + "/.iv_list is a folder, not a regular file"),
            std::string::npos)
      << daemon->output();
  EXPECT_FALSE(isMounted(folders.mount));
  EXPECT_TRUE(fs::is_directory(folders.storage + "/.iv_list"));
}

// A key that opens none of the stored names is refused before the mount, with the storage folder
// left byte for byte as it was; the right key still mounts it.
TEST_F(MountedDaemon, WrongKeyEndsWith221BeforeMountingAndChangesNothing) {
  startMounted();
  writeFile(folders.mount + "/kept.txt", "kept");
  answerPoll(R"({"event":"exit"})");
  ASSERT_EQ(finish(), 4);
  std::map<std::string, std::string> before;
  for (const auto& entry : fs::recursive_directory_iterator(folders.storage)) {
    before[entry.path().string()] = entry.is_regular_file() ? readFile(entry.path().string()) : "/";
  }

  peer.close();
  start({{"ARVENTA_KEY", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdee"}});
  ASSERT_TRUE(peer.accept()) << daemon->output();
  EXPECT_EQ(finish(), 221);
  EXPECT_NE(daemon->output().find("The key does not open this storage folder"), std::string::npos) << daemon->output();
  EXPECT_FALSE(isMounted(folders.mount));
  std::map<std::string, std::string> after;
  for (const auto& entry : fs::recursive_directory_iterator(folders.storage)) {
    after[entry.path().string()] = entry.is_regular_file() ? readFile(entry.path().string()) : "/";
  }
  EXPECT_EQ(after, before);

  peer.close();
  startMounted();
  EXPECT_EQ(readFile(folders.mount + "/kept.txt"), "kept");
  answerPoll(R"({"event":"exit"})");
  EXPECT_EQ(finish(), 4);
}

TEST_F(MountedDaemon, StopSignalsUnmountCleanly) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    startMounted();
    daemon->signal(signal);
    EXPECT_EQ(finish(), 4);
    EXPECT_TRUE(hasRecord(daemon->output(), "main", std::string("main: Got SIG") + sigabbrev_np(signal)))
        << daemon->output();
    EXPECT_TRUE(hasRecord(daemon->output(), "main", "main: Stopping FS thread")) << daemon->output();
    EXPECT_FALSE(isMounted(folders.mount));
    EXPECT_FALSE(fs::exists(folders.mount));
    peer.close();
  }
}

// However the daemon is asked to stop (an exit event, a stop signal, a closed control socket), it
// detaches the drive at once and goes on serving a file that a program still has open: what is
// written after the stop arrives, and the daemon ends once the file is closed.
TEST_F(MountedDaemon, EveryStopOfItsOwnServesAFileStillOpenUntilItIsClosed) {
  const std::vector<std::pair<std::string, std::function<void()>>> stops = {
      {"exit event", [&] { answerPoll(R"({"event":"exit"})"); }},
      {"SIGTERM", [&] { daemon->signal(SIGTERM); }},
      {"closed control socket", [&] { peer.close(); }},
  };
  for (const auto& [name, stop] : stops) {
    SCOPED_TRACE(name);
    startMounted();
    const std::string file = folders.mount + "/held.txt";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "before", 6), 6);
    stop();
    EXPECT_TRUE(eventually([&] { return !isMounted(folders.mount); }, 10s)) << "detached at once";
    EXPECT_FALSE(daemon->wait(300ms)) << "the daemon ended with a file still open";
    EXPECT_EQ(::write(fd, " after", 6), 6) << std::strerror(errno);
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(finish(), 4) << daemon->output();
    peer.close();

    startMounted();
    EXPECT_EQ(readFile(file), "before after");
    answerPoll(R"({"event":"exit"})");
    EXPECT_EQ(finish(), 4);
    peer.close();
  }
}

// A second stop signal insists: what programs still hold open is closed at once, and the daemon
// ends (as it did before it served open files to their end).
TEST_F(MountedDaemon, ASecondStopSignalEndsTheServingOfOpenFilesAtOnce) {
  startMounted();
  const int fd = ::open((folders.mount + "/held.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  daemon->signal(SIGTERM);
  EXPECT_TRUE(eventually([&] { return !isMounted(folders.mount); }, 10s));
  EXPECT_FALSE(daemon->wait(300ms));
  daemon->signal(SIGTERM);
  EXPECT_EQ(finish(), 4) << daemon->output();
  EXPECT_EQ(::write(fd, "late", 4), -1);
  EXPECT_EQ(errno, ENOTCONN);
  ::close(fd);
}

// A drive unmounted from outside, however it goes, ends its daemon (which lets go of the storage
// folder), so the next mount of the same storage works at once; many times over.
TEST_F(MountedDaemon, EachUnmountFromOutsideEndsTheDaemonAndTheNextMountWorks) {
  const std::vector<std::pair<std::string, int>> ways = {
      {"umount", 50}, {"umount -l", 50}, {"fusermount3 -u", 10}, {"fusermount3 -u -z", 10}};
  for (const auto& [command, cycles] : ways) {
    SCOPED_TRACE(command);
    for (int cycle = 0; cycle < cycles; ++cycle) {
      startMounted();
      if (HasFatalFailure()) {
        return;
      }
      writeFile(folders.mount + "/cycle.txt", std::to_string(cycle));
      ASSERT_EQ(std::system((command + " '" + folders.mount + "'").c_str()), 0);
      ASSERT_EQ(finish(), 4) << "cycle " << cycle << ": " << daemon->output();
      ASSERT_FALSE(isMounted(folders.mount));
      peer.close();
    }
  }
}

// A small tmpfs over a folder for the life of the object; detached lazily at the end, so a daemon
// that still holds files in it cannot keep it mounted.
class SmallDisk {
public:
  SmallDisk(const std::string& folder, const std::string& size) : folder(folder) {
    mounted = ::mount("norvex-full", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    error = errno;
  }
  ~SmallDisk() {
    if (mounted) {
      ::umount2(folder.c_str(), MNT_DETACH);
    }
  }
  bool mounted = false;
  int error = 0;

private:
  std::string folder;
};

// Writes `data` at the end of the open file in 16 KiB calls; 0 when all went, else the errno of
// the first call that failed.
int appendAll(int fd, const std::string& data) {
  for (std::size_t at = 0; at < data.size();) {
    const ssize_t n = ::write(fd, data.data() + at, std::min<std::size_t>(16384, data.size() - at));
    if (n < 0) {
      return errno;
    }
    at += static_cast<std::size_t>(n);
  }
  return 0;
}

TEST_F(MountedDaemon, FullStorageRefusesWritesWithNoSpaceAndRecoversWhenFreed) {
  SmallDisk disk(folders.storage, "1m");
  if (!disk.mounted) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(disk.error);
  }
  startMounted();
  std::string kept(100000, '\0');
  for (std::size_t i = 0; i < kept.size(); ++i) {
    kept[i] = static_cast<char>(i * 13 % 251);
  }
  writeFile(folders.mount + "/kept.bin", kept);

  // Fill the storage through the drive; the refusal says the disk is full, not that it failed.
  const std::string filler = folders.mount + "/filler.bin";
  const int fd = ::open(filler.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  int error = 0;
  for (int round = 0; round < 100 && error == 0; ++round) {
    error = appendAll(fd, std::string(65536, 'f'));
  }
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  EXPECT_EQ(error, ENOSPC) << std::strerror(error);
  EXPECT_TRUE(synced == 0 || synced == ENOSPC) << std::strerror(synced);

  // A new file cannot even get its header: its creation is refused the same way and leaves nothing.
  const std::string late = folders.mount + "/late.txt";
  const int lateFd = ::open(late.c_str(), O_CREAT | O_WRONLY, 0644);
  const int lateError = errno;
  if (lateFd >= 0) {
    ::close(lateFd);
  }
  EXPECT_EQ(lateFd, -1);
  EXPECT_EQ(lateError, ENOSPC) << std::strerror(lateError);
  EXPECT_FALSE(fs::exists(late));
  EXPECT_EQ(readFile(folders.mount + "/kept.bin"), kept);

  // Freed space serves at once, without a remount.
  ASSERT_TRUE(fs::remove(filler));
  writeFile(late, "room again");
  EXPECT_EQ(readFile(late), "room again");
  EXPECT_EQ(readFile(folders.mount + "/kept.bin"), kept);
  answerPoll(R"({"event":"exit"})");
  EXPECT_EQ(finish(), 4) << daemon->output();
}

} // namespace
} // namespace norvex::e2e
