// What every mounted end-to-end test needs: its own folders, a control-socket peer played by the
// test, programs started in their own process group with an explicit environment, and a watchdog
// that kills them and unmounts when the time limit passes. Whatever happens, nothing stays mounted
// and no started process stays alive.
#pragma once

#include "support/temp_folder.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace norvex::e2e {

// A folder tree of its own: root/{home,run,storage}, and the mount point root/drive (not created).
struct TestFolders {
  TestFolders();
  ~TestFolders();
  daemon::test::TempFolder folder{"norvex-e2e"};
  std::string root = folder.path().string();
  std::string home, run, storage, mount;
};

// The controlling application's end of the control socket, listening at run/NAME.
class TestPeer {
public:
  TestPeer(const std::string& folder, const std::string& name);
  ~TestPeer();
  // Waits up to 20 s for the daemon; false when it did not come.
  bool accept();
  // The next line from the daemon (without newline); nullopt after 20 s or when it closed.
  std::optional<std::string> readLine();
  void writeLine(const std::string& line);
  void close();

private:
  std::string path;
  int listener = -1;
  int connection = -1;
  std::string buffered;
};

// A program started in its own process group, its output in a file.
class Program {
public:
  Program(const std::string& path, const std::vector<std::string>& arguments,
          const std::map<std::string, std::string>& environment, const std::string& outputFile, bool pipeInput = false);
  ~Program();
  int pid() const { return pid_; }
  // The exit code, or 128 + signal; nullopt when it did not end within the time.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
  void signal(int number);
  void writeInput(const std::string& text);
  std::string output() const;
  // Waits until the output holds `text`.
  bool outputEventually(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) const;

private:
  int pid_ = -1;
  int input = -1;
  std::string outputFile;
  std::optional<int> status;
};

// Kills every started process group and lazily unmounts `mount` when `limit` passes.
class Watchdog {
public:
  Watchdog(std::string mount, std::chrono::seconds limit);
  ~Watchdog();
  void watch(int processGroup);

private:
  std::string mount;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::vector<int> groups;
  std::thread thread;
};

bool isMounted(const std::string& path);
// fusermount3 -u (lazy when `lazy`); true when it is not mounted afterwards.
bool unmount(const std::string& path, bool lazy = false);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
// Polls until `predicate` holds or `limit` passes. For what only the kernel or another process
// brings about (a mount appearing or going, free space, a daemon that is not our child ending, text
// in an output file): nothing there can be waited on directly.
template <class Predicate> bool eventually(Predicate predicate, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

} // namespace norvex::e2e
