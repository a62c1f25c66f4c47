// Everyday mistakes through real mounts, run as a person runs norvex: a mistyped storage folder, a
// storage folder mounted twice, a hostile name list. Each must be explained in norvex's own output
// and lose nothing. Keys are plain key files; nothing asks for a passphrase.
#include "norvex_runs.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace norvex::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NorvexMistakes : public NorvexRuns {};

TEST_F(NorvexMistakes, AMistypedStorageFolderIsRefusedWithNothingCreated) {
  makeDrive();
  const std::string typo = folders.root + "/data/norvex/storag";
  const auto [code, output] = mount(typo, folders.mount);
  EXPECT_EQ(code, 1) << output;
  EXPECT_NE(output.find("The storage folder '" + typo + "' does not exist; nothing was created"), std::string::npos)
      << output;
  EXPECT_NE(output.find("norvex init '" + typo + "'"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(folders.root + "/data")) << "neither the folder nor its parents";
  EXPECT_FALSE(isMounted(folders.mount));

  // A first mount, with no key file yet, still makes its storage folder and the parents.
  keyFile = folders.root + "/new.key";
  const auto [firstCode, firstOutput] = mount(typo, folders.mount);
  EXPECT_EQ(firstCode, 0) << firstOutput;
  EXPECT_TRUE(fs::is_directory(typo));
  EXPECT_EQ(norvex({"unmount", folders.mount}).first, 0);
}

// The daemon's refusals reach the person in norvex's own words, whatever the log level, and the
// log is named only where it holds the reason.
TEST_F(NorvexMistakes, TheDaemonsRefusalsAreExplainedInNorvexsOwnOutput) {
  makeDrive();
  ASSERT_EQ(mount(folders.storage, folders.mount).first, 0);
  const std::string second = folders.root + "/second";
  for (const std::string level : {"WARNING", "FATAL"}) {
    SCOPED_TRACE(level);
    const auto [code, output] = mount(folders.storage, second, {"--log-level", level});
    EXPECT_EQ(code, 219) << output;
    EXPECT_NE(output.find("norvex: The storage folder '" + folders.storage + "' is already in use by another norvexd"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("see the log"), std::string::npos) << output;
    EXPECT_EQ(output.find("last message"), std::string::npos) << output;
    EXPECT_FALSE(isMounted(second));
  }
  EXPECT_EQ(readFile(folders.mount + "/kept.txt"), "kept") << "the first drive serves on";
  ASSERT_EQ(norvex({"unmount", folders.mount}).first, 0);
  started.clear();

  // A name list that is a folder is left alone, and said so.
  fs::rename(folders.storage + "/.iv_list", folders.root + "/iv_list");
  fs::create_directory(folders.storage + "/.iv_list");
  const auto [code, output] = mount(folders.storage, folders.mount, {"--log-level", "FATAL"});
  EXPECT_EQ(code, 220) << output;
  EXPECT_NE(
      output.find("norvex: The storage folder's name list '" + folders.storage + "/.iv_list' is not a regular file"),
      std::string::npos)
      << output;
  EXPECT_TRUE(fs::is_directory(folders.storage + "/.iv_list"));
  EXPECT_FALSE(isMounted(folders.mount));
  fs::remove(folders.storage + "/.iv_list");
  fs::rename(folders.root + "/iv_list", folders.storage + "/.iv_list");

  // An error without a code of its own points to the log only where the log holds it.
  const std::string fake = folders.root + "/failing-daemon";
  writeFile(fake, "#!/bin/sh\necho 'Log file not specified'\necho 'main. Error something broke'\nexit 217\n");
  fs::permissions(fake, fs::perms::owner_all);
  const std::string log = daemonLog(folders.mount);
  auto [fakeCode, fakeOutput] = mount(folders.storage, folders.mount, {"--daemon", fake});
  EXPECT_EQ(fakeCode, 217) << fakeOutput;
  EXPECT_NE(fakeOutput.find("norvex: the daemon's last message: main. Error something broke\nnorvex: see the log at " +
                            log + "\n"),
            std::string::npos)
      << fakeOutput;
  std::tie(fakeCode, fakeOutput) = mount(folders.storage, folders.mount, {"--daemon", fake, "--log-level", "FATAL"});
  EXPECT_EQ(fakeCode, 217) << fakeOutput;
  EXPECT_EQ(fakeOutput.find("see the log"), std::string::npos) << fakeOutput;
  EXPECT_NE(fakeOutput.find("mount again with --log-level ERROR"), std::string::npos) << fakeOutput;
}

// An item planted in the storage folder that is no file or folder is left out of every listing;
// the daemon's log says so once, not at every listing.
TEST_F(NorvexMistakes, APlantedItemIsWarnedAboutOnceNotAtEveryListing) {
  makeDrive();
  const std::string planted = folders.storage + "/4242";
  ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
  ASSERT_EQ(mount(folders.storage, folders.mount).first, 0);
  for (int listing = 0; listing < 5; ++listing) {
    std::size_t names = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folders.mount)) {
      ++names;
    }
    EXPECT_EQ(names, 1u) << "kept.txt only";
  }
  ASSERT_EQ(norvex({"unmount", folders.mount}).first, 0);
  const std::string log = readFile(daemonLog(folders.mount));
  const std::string warning = "Left out of the listing, not a regular file or folder (never opened): " + planted;
  const std::size_t first = log.find(warning);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << log;
}

// An empty passphrase typed at init is refused at once, before it is asked for a second time. norvex
// runs on a terminal of its own; the answer is typed once the prompt is there.
TEST_F(NorvexMistakes, AnEmptyPassphraseIsRefusedBeforeItIsRepeated) {
  std::vector<std::string> environmentEntries;
  for (const auto& [name, value] : environment()) {
    environmentEntries.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& entry : environmentEntries) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  const std::string program = NORVEX_BIN_DIR "/norvex";
  const std::string storage = folders.root + "/new-storage";
  std::vector<std::string> arguments{program, "init", storage, "--key-file", folders.root + "/new.key"};
  std::vector<char*> argv;
  for (auto& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  watchdog.watch(pid);
  std::string output;
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{terminal, POLLIN, 0};
    if (::poll(&entry, 1, 100) <= 0) {
      continue;
    }
    char chunk[256];
    const ssize_t count = ::read(terminal, chunk, sizeof chunk);
    if (count <= 0) {
      break; // norvex has ended
    }
    output.append(chunk, static_cast<std::size_t>(count));
    if (!answered && output.find("New passphrase for") != std::string::npos) {
      ASSERT_EQ(::write(terminal, "\n", 1), 1);
      answered = true;
    }
  }
  ::close(terminal);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
  EXPECT_TRUE(answered) << output;
  EXPECT_NE(output.find("The passphrase from the terminal is empty"), std::string::npos) << output;
  EXPECT_EQ(output.find("Repeat it"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(storage));
}

// The background norvex holds the drive's key for the whole mount: a fatal signal to it must leave
// no core file. A process that may dump leaves one in the same place, so the check can fail.
TEST_F(NorvexMistakes, TheProcessThatServesADriveLeavesNoCoreFile) {
  std::string pattern;
  std::getline(std::ifstream("/proc/sys/kernel/core_pattern"), pattern);
  if (pattern.empty() || pattern.front() == '|' || pattern.find('/') != std::string::npos) {
    GTEST_SKIP() << "core files do not go to the process's folder here: " << pattern;
  }
  const std::string cores = folders.root + "/cores";
  fs::create_directories(cores);
  const auto coreFiles = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(cores)) {
      if (entry.path().filename().string().starts_with("core")) {
        found.push_back(entry.path());
      }
    }
    return found;
  };
  // Started from the folder for cores, with core files allowed: both are inherited.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &saved), 0);
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &unlimited), 0);
  const fs::path here = fs::current_path();
  fs::current_path(cores);
  Program dumpable("/bin/sleep", {"60"}, environment(), folders.root + "/sleep.log");
  watchdog.watch(dumpable.pid());
  const auto [code, output] = mount(folders.storage, folders.mount);
  fs::current_path(here);
  ::setrlimit(RLIMIT_CORE, &saved);
  ASSERT_EQ(code, 0) << output;
  ASSERT_EQ(started.size(), 2u) << output;

  dumpable.signal(SIGQUIT);
  EXPECT_TRUE(dumpable.wait(std::chrono::seconds(30)).has_value());
  EXPECT_TRUE(eventually([&] { return coreFiles().size() == 1; })) << "a process that may dump leaves a core file here";
  for (const auto& core : coreFiles()) {
    fs::remove(core);
  }
  ::kill(started[1], SIGQUIT);
  EXPECT_TRUE(eventually([&] { return ::kill(started[1], 0) != 0; }));
  // Its daemon sees the control socket close and unmounts.
  EXPECT_TRUE(eventually([&] { return !isMounted(folders.mount); }));
  EXPECT_EQ(coreFiles(), std::vector<fs::path>{}) << "the background norvex left a core file";
}

} // namespace
} // namespace norvex::e2e
