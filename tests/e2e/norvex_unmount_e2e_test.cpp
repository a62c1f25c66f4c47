// Unmounting as a person does, with a program still writing on the drive: `norvex unmount` refuses
// and names it, `--lazy` detaches and loses nothing, and so does an exit of the mount's own; a
// drive whose daemon was killed is seen and taken off, and a drive record never leads to a signal
// for a process that is not the drive's own.
#include "mount_fixture.h"
#include "norvex_runs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace norvex::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NorvexUnmount : public NorvexRuns {
protected:
  void SetUp() override {
    writeFile(passFile, "first secret\n");
    fs::remove(folders.storage);
    const auto [code, output] =
        norvex({"init", folders.storage, "--key-file", keyFile, "--passfile", passFile, "--scrypt-n", "10"});
    ASSERT_EQ(code, 0) << output;
  }

  std::vector<std::string> mountArguments(std::vector<std::string> extra = {}) const {
    std::vector<std::string> arguments{"mount", folders.storage, folders.mount, "--key-file",
                                       keyFile, "--passfile",    passFile};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }

  void mountInBackground() {
    const auto [code, output] = norvex(mountArguments());
    ASSERT_EQ(code, 0) << output;
    ASSERT_TRUE(isMounted(folders.mount));
  }

  // A shell that opens `name` on the drive and writes ten lines to it; after the fifth it waits
  // until release(name), so the file is surely open while the test unmounts.
  std::unique_ptr<Program> startWriter(const std::string& name) {
    const std::string go = folders.root + "/go-" + name;
    const std::string script = "exec 3>'" + folders.mount + "/" + name +
                               "' || exit 3; i=1; while [ $i -le 10 ]; do echo line $i >&3 || exit 4; "
                               "if [ $i -eq 5 ]; then while [ ! -e '" +
                               go +
                               "' ]; do sleep 0.05; done; fi; "
                               "i=$((i+1)); done";
    auto writer = std::make_unique<Program>("/bin/sh", std::vector<std::string>{"-c", script}, environment(),
                                            folders.root + "/writer." + std::to_string(runs++) + ".log");
    watchdog.watch(writer->pid());
    EXPECT_TRUE(eventually([&] { return fs::exists(folders.mount + "/" + name); }, 10s));
    return writer;
  }

  void release(const std::string& name) { writeFile(folders.root + "/go-" + name, ""); }

  static std::string tenLines() {
    std::string text;
    for (int i = 1; i <= 10; ++i) {
      text += "line " + std::to_string(i) + "\n";
    }
    return text;
  }

  static bool processGone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

  std::string passFile = folders.root + "/pass";
};

// The three ways a person ends a mount while a program writes there; in each the program's file is
// complete afterwards.
TEST_F(NorvexUnmount, AWriterOnTheDriveLosesNothingWhicheverWayTheDriveIsUnmounted) {
  // `norvex unmount`: refused, naming the writer; the drive keeps working.
  mountInBackground();
  auto writer = startWriter("refused.txt");
  // And a program whose working folder is on the drive.
  Program resident("/bin/sh", {"-c", "cd '" + folders.mount + "' && exec sleep 60"}, environment(),
                   folders.root + "/resident.log");
  watchdog.watch(resident.pid());
  const std::string residentProgram = "/proc/" + std::to_string(resident.pid()) + "/exe";
  ASSERT_TRUE(eventually([&] {
    std::error_code error;
    return fs::read_symlink(residentProgram, error).filename() == "sleep";
  }));
  const auto [refusedCode, refused] = norvex({"unmount", folders.mount});
  EXPECT_NE(refusedCode, 0) << refused;
  EXPECT_NE(refused.find("is in use, so it stays mounted"), std::string::npos) << refused;
  EXPECT_NE(refused.find("pid " + std::to_string(writer->pid()) + " (sh): open file"), std::string::npos) << refused;
  EXPECT_NE(refused.find("pid " + std::to_string(resident.pid()) + " (sleep): working folder"), std::string::npos)
      << refused;
  EXPECT_TRUE(isMounted(folders.mount));
  resident.signal(SIGKILL);
  resident.wait();
  release("refused.txt");
  EXPECT_EQ(writer->wait(20s), 0) << "the writer failed: the drive stopped working";
  EXPECT_EQ(readFile(folders.mount + "/refused.txt"), tenLines());

  // `norvex unmount --lazy`: detached at once, the writer goes on to its end, then the daemon ends.
  writer = startWriter("lazy.txt");
  const auto [lazyCode, lazy] = norvex({"unmount", "--lazy", folders.mount});
  EXPECT_EQ(lazyCode, 0) << lazy;
  EXPECT_NE(lazy.find("Detached " + folders.mount), std::string::npos) << lazy;
  EXPECT_FALSE(isMounted(folders.mount));
  EXPECT_FALSE(processGone(started[0])) << "the daemon still serves the open file";
  // Asked again meanwhile, it says so and leaves the writer be.
  const auto [againCode, again] = norvex({"unmount", folders.mount});
  EXPECT_EQ(againCode, 0) << again;
  EXPECT_NE(again.find("Detached " + folders.mount), std::string::npos) << again;
  release("lazy.txt");
  EXPECT_EQ(writer->wait(20s), 0) << "a write after the detach failed";
  EXPECT_TRUE(eventually([&] { return processGone(started[0]) && processGone(started[1]); }, 20s));

  // An exit of the control protocol: Ctrl-C of a mount in the foreground.
  started.clear();
  const auto foreground = startNorvex(mountArguments({"--foreground"}));
  ASSERT_TRUE(foreground->outputEventually("Drive ready at")) << foreground->output();
  track(foreground->output());
  writer = startWriter("exit.txt");
  foreground->signal(SIGINT);
  EXPECT_TRUE(eventually([&] { return !isMounted(folders.mount); }, 10s));
  EXPECT_FALSE(foreground->wait(200ms)) << "norvex ended while a file was still open";
  release("exit.txt");
  EXPECT_EQ(writer->wait(20s), 0) << "a write after the exit event failed";
  EXPECT_EQ(foreground->wait(20s), 0) << foreground->output();
  EXPECT_NE(foreground->output().find("Drive unmounted."), std::string::npos) << foreground->output();

  started.clear();
  mountInBackground();
  for (const char* name : {"lazy.txt", "exit.txt"}) {
    EXPECT_EQ(readFile(folders.mount + "/" + name), tenLines()) << name;
  }
  EXPECT_EQ(norvex({"unmount"}).first, 0);
  EXPECT_FALSE(isMounted(folders.mount));
}

// kill -9 of the daemon leaves a mount that answers "Transport endpoint is not connected": status
// shows it as stopped, and unmount without an argument takes it off.
TEST_F(NorvexUnmount, ADriveWhoseDaemonWasKilledShowsAsStoppedAndUnmountTakesItOff) {
  mountInBackground();
  ASSERT_EQ(started.size(), 2u);
  ::kill(started[0], SIGKILL);
  ASSERT_TRUE(eventually([&] { return processGone(started[0]) && processGone(started[1]); }));
  ASSERT_TRUE(isMounted(folders.mount));

  const auto [statusCode, status] = norvex({"status"});
  EXPECT_EQ(statusCode, 0);
  EXPECT_NE(status.find(folders.mount + "\n  state:    stopped"), std::string::npos) << status;
  const auto [code, output] = norvex({"unmount"});
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("Unmounted " + folders.mount + ", whose daemon had stopped"), std::string::npos) << output;
  EXPECT_FALSE(isMounted(folders.mount));
  EXPECT_NE(norvex({"status"}).second.find("No drive is mounted."), std::string::npos);
}

// A drive record whose process id now belongs to another process (a later one with the same id,
// or a record that does not say when its process started) never gets that process signalled.
TEST_F(NorvexUnmount, ARecordWhosePidIsAnotherProcessLeavesThatProcessAlone) {
  Program bystander("/bin/sleep", {"60"}, environment(), folders.root + "/sleep.log");
  watchdog.watch(bystander.pid());
  std::string startTime;
  {
    std::ifstream stat("/proc/" + std::to_string(bystander.pid()) + "/stat");
    std::string text;
    std::getline(stat, text);
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    for (int field = 3; field <= 22; ++field) {
      fields >> startTime;
    }
  }
  const std::string pid = std::to_string(bystander.pid());
  const std::string laterProcess = std::to_string(std::stoull(startTime) + 1);
  for (const std::string& startField : {",\"start_time\":" + laterProcess, std::string()}) {
    SCOPED_TRACE(startField.empty() ? "no start time" : "another start time");
    fs::create_directories(folders.run + "/norvex/drives");
    writeFile(folders.run + "/norvex/drives/" + pid + ".json",
              "{\"storage\":\"" + folders.storage + "\",\"mount\":\"" + folders.mount + "\",\"pid\":" + pid +
                  ",\"daemon_pid\":" + pid + ",\"log\":\"\"" + startField + "}\n");
    const auto [code, output] = norvex({"unmount"});
    EXPECT_NE(code, 0) << output;
    EXPECT_NE(output.find("No drive of yours is mounted"), std::string::npos) << output;
    EXPECT_NE(norvex({"status"}).second.find("No drive is mounted."), std::string::npos);
    EXPECT_FALSE(bystander.wait(200ms)) << "the bystander was signalled";
  }
}

} // namespace
} // namespace norvex::e2e
