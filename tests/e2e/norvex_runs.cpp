/*
 * Runs norvex for the NorvexRuns tests with the test's own environment and keeps the pids of every
 * daemon and background norvex whose ready line it sees, so that TearDown can end them. norvex()
 * runs one command to its end and then passes its output to track(); mount() builds the usual
 * argument list around keyFile; makeDrive() mounts, writes kept.txt, unmounts and forgets the
 * pids. TearDown asks the kept processes to stop, waits for the mount point to go, and only then
 * kills whatever is left.
 */
#include "norvex_runs.h"

#include <algorithm>
#include <csignal>
#include <regex>

namespace norvex::e2e {

using namespace std::chrono_literals;

void NorvexRuns::TearDown() {
  for (int pid : started) {
    ::kill(pid, SIGTERM);
  }
  // SIGTERM first gives the processes up to 20 s to unmount on their own; a forced unmount is
  // tried only if the mount point is still there. The SIGKILL pass afterwards reaches only those
  // that ignored SIGTERM, since kill on an ended pid just fails.
  EXPECT_TRUE(eventually([&] { return !isMounted(folders.mount); }, 20s) || unmount(folders.mount, true));
  for (int pid : started) {
    ::kill(pid, SIGKILL);
  }
}

std::map<std::string, std::string> NorvexRuns::environment() const {
  return {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"HOME", folders.home},
          {"XDG_RUNTIME_DIR", folders.run},          {"XDG_STATE_HOME", folders.root + "/state"},
          {"XDG_DATA_HOME", folders.root + "/data"}, {"XDG_CONFIG_HOME", folders.root + "/config"}};
}

std::unique_ptr<Program> NorvexRuns::startNorvex(const std::vector<std::string>& arguments) {
  auto program = std::make_unique<Program>(NORVEX_BIN_DIR "/norvex", arguments, environment(),
                                           folders.root + "/norvex." + std::to_string(runs++) + ".log");
  watchdog.watch(program->pid());
  return program;
}

std::pair<int, std::string> NorvexRuns::norvex(std::vector<std::string> arguments) {
  const auto program = startNorvex(arguments);
  // A run that has not ended within 60 s has no code, so its code is reported as -1.
  const auto code = program->wait(60s);
  const std::string output = program->output();
  track(output);
  return {code.value_or(-1), output};
}

void NorvexRuns::track(const std::string& output) {
  std::smatch match;
  // The daemon's pattern is searched first, so started[0] is the daemon and started[1] the
  // background norvex, as the unmount tests rely on. "norvex pid" cannot match inside "norvexd
  // pid", because a "d" follows "norvex" there.
  for (const char* pattern : {"norvexd pid ([0-9]+)", "norvex pid ([0-9]+)"}) {
    if (std::regex_search(output, match, std::regex(pattern))) {
      started.push_back(std::stoi(match[1]));
      watchdog.watch(started.back());
    }
  }
}

std::pair<int, std::string> NorvexRuns::mount(const std::string& storage, const std::string& mountPoint,
                                              std::vector<std::string> extra) {
  std::vector<std::string> arguments{"mount", storage, mountPoint, "--key-file", keyFile};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return norvex(arguments);
}

void NorvexRuns::makeDrive() {
  const auto [code, output] = mount(folders.storage, folders.mount);
  ASSERT_EQ(code, 0) << output;
  writeFile(folders.mount + "/kept.txt", "kept");
  ASSERT_EQ(norvex({"unmount", folders.mount}).first, 0);
  // Both processes have ended after the unmount, so their pids are dropped; otherwise TearDown
  // would signal them, and those numbers may belong to other processes by then.
  started.clear();
}

std::string NorvexRuns::daemonLog(const std::string& mountPoint) const {
  // The mount point must be absolute. For example, "/tmp/t/mnt" drops its leading slash and
  // becomes "tmp-t-mnt", giving root/state/norvex/logs/tmp-t-mnt.log.
  std::string name = mountPoint.substr(1);
  std::replace(name.begin(), name.end(), '/', '-');
  return folders.root + "/state/norvex/logs/" + name + ".log";
}

} // namespace norvex::e2e
