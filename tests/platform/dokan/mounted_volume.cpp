/*
 * Runs a MemoryFs as a real FUSE mount for one test. The constructor makes a temporary folder,
 * starts DokanMain on main_ and waits up to 10 s for the Mounted event. Meanwhile watchdog_ waits
 * on changed_ for finished_; if the deadline passes first, it fails the test and takes the mount
 * down itself. The destructor asks for the unmount, waits up to 15 s for DokanMain to return, then
 * sets finished_ to release the watchdog, joins it and removes the folder. mutex_ and changed_
 * serve both waits: main_ notifies when ended_ becomes true, and the destructor notifies when
 * finished_ does.
 */
#include "mounted_volume.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/text/utf.h"

// Handed to posix_spawnp so the spawned program gets this process's environment.
extern char** environ;

namespace norvex::daemon::fixtures {

std::string fuseUnavailableReason() {
  // Opening and closing the device is the whole check; the descriptor is not kept.
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
  }
  close(fd);
  return {};
}

MountedVolume::MountedVolume(MemoryFs& fs, unsigned threads, int watchdogSeconds) : fs_(fs) {
  char pattern[] = "/tmp/norvex-dokan-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  mountPoint_ = made;
  mountWide_ = utf8ToUtf16(mountPoint_).value();
  operations_ = MemoryFs::operations();
  options_.Version = DOKAN_VERSION;
  options_.ThreadCount = static_cast<USHORT>(threads);
  options_.GlobalContext = reinterpret_cast<std::uintptr_t>(&fs_);
  // options_ keeps a pointer into mountWide_'s buffer, so mountWide_ must stay unchanged for as
  // long as the mount lives.
  options_.MountPoint = mountWide_.c_str();
  main_ = std::thread([this] {
    // DokanMain blocks until the volume is unmounted. ended_ is set before the lock is taken, and
    // the notify comes under the lock, so a waiter in waitForEnd either sees ended_ or is woken.
    result_ = DokanMain(&options_, &operations_);
    ended_ = true;
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  });
  watchdog_ = std::thread([this, watchdogSeconds] {
    std::unique_lock lock(mutex_);
    // Only the destructor sets finished_. A timeout here means the test is still running, so the
    // unmount below is what makes DokanMain return.
    if (!changed_.wait_for(lock, std::chrono::seconds(watchdogSeconds), [this] { return finished_; })) {
      ADD_FAILURE() << "watchdog: the test ran longer than " << watchdogSeconds << " s";
      lock.unlock();
      DokanRemoveMountPoint(mountWide_.c_str());
      umount2(mountPoint_.c_str(), MNT_DETACH);
    }
  });
  // The volume counts as ready only when Mounted came in time and DokanMain has not already
  // returned.
  ready_ = fs_.waitForEvent("Mounted", 10) || ended_;
  if (ended_) {
    ready_ = false;
  }
}

std::u16string MountedVolume::mountPointWide() const { return mountWide_; }

int MountedVolume::waitForEnd(int seconds) {
  std::unique_lock lock(mutex_);
  // Returns INT_MIN when ended_ stays false for `seconds`.
  if (!changed_.wait_for(lock, std::chrono::seconds(seconds), [this] { return ended_.load(); })) {
    return INT_MIN;
  }
  return result_;
}

MountedVolume::~MountedVolume() {
  if (main_.joinable()) {
    if (!ended_) {
      DokanRemoveMountPoint(mountWide_.c_str());
    }
    // When DokanMain does not return, a lazy detach frees the mount point and the thread is
    // detached rather than joined, so the destructor can still finish.
    if (waitForEnd(15) == INT_MIN) {
      ADD_FAILURE() << "DokanMain did not return after the unmount";
      umount2(mountPoint_.c_str(), MNT_DETACH);
      main_.detach();
    } else {
      main_.join();
    }
  }
  {
    std::lock_guard lock(mutex_);
    // Set only after main_ has been joined or detached, so the watchdog cannot fire during the
    // unmount above.
    finished_ = true;
    changed_.notify_all();
  }
  if (watchdog_.joinable()) {
    watchdog_.join();
  }
  if (!mountPoint_.empty()) {
    rmdir(mountPoint_.c_str());
  }
}

int runProgram(const std::vector<std::string>& argv, std::string* output) {
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  char outName[] = "/tmp/norvex-dokan-out-XXXXXX";
  const int outFd = mkstemp(outName);
  if (outFd < 0) {
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to the temporary file, which is read back after the child
  // exits.
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  if (spawned == 0) {
    // waitpid is retried when a signal interrupts it, so status holds the child's real end.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close(outFd);
  if (output) {
    std::ifstream in(outName);
    std::stringstream text;
    text << in.rdbuf();
    *output = text.str();
  }
  unlink(outName);
  if (spawned != 0) {
    return -1;
  }
  // A child killed by a signal also gives -1, like one that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace norvex::daemon::fixtures
