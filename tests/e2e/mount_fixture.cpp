/*
 * Support code for the end-to-end tests: private test folders, a Unix-socket peer that plays the
 * controlling application, child programs run in their own process groups, and a watchdog thread.
 * Tests connect TestPeer, start a Program and hand its pid to Watchdog::watch, which works as a
 * process-group id because Program makes each child its own group leader. When a Program is
 * destroyed before being reaped, its whole group is killed. When the watchdog's time runs out, it
 * kills every watched group and lazily unmounts the mount point. Mount checks read
 * /proc/self/mounts.
 */
#include "mount_fixture.h"

#include "support/unix_listener.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace norvex::e2e {

namespace fs = std::filesystem;

TestFolders::TestFolders() {
  home = root + "/home";
  run = root + "/run";
  storage = root + "/storage";
  mount = root + "/drive";
  fs::create_directories(home);
  fs::create_directories(run);
  fs::create_directories(storage);
  // Only the owner may enter run, where the control socket is created.
  fs::permissions(run, fs::perms::owner_all);
}

// Lazy, so a mount that is still busy is detached from the tree instead of being left in place.
TestFolders::~TestFolders() { unmount(mount, true); }

// The backlog of 1 is enough because only one daemon connects at a time.
TestPeer::TestPeer(const std::string& folder, const std::string& name)
    : path(folder + "/" + name), listener(daemon::test::listenOnUnixSocket(path, 1)) {}

TestPeer::~TestPeer() {
  close();
  if (listener >= 0) {
    ::close(listener);
  }
  ::unlink(path.c_str());
}

bool TestPeer::accept() {
  pollfd entry{listener, POLLIN, 0};
  if (::poll(&entry, 1, 20000) <= 0) {
    return false;
  }
  connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  return connection >= 0;
}

// Partial data stays in buffered between calls, so one recv can yield several lines and one line
// can span several recvs.
std::optional<std::string> TestPeer::readLine() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    if (const auto end = buffered.find('\n'); end != std::string::npos) {
      std::string line = buffered.substr(0, end);
      buffered.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (connection < 0 || left <= 0) {
      return std::nullopt;
    }
    pollfd entry{connection, POLLIN, 0};
    // A poll timeout or error just goes round the loop again, where the recomputed time left ends
    // it once the deadline has passed.
    if (::poll(&entry, 1, static_cast<int>(left)) <= 0) {
      continue;
    }
    char chunk[4096];
    const ssize_t count = ::recv(connection, chunk, sizeof chunk, 0);
    if (count <= 0) {
      return std::nullopt;
    }
    buffered.append(chunk, static_cast<std::size_t>(count));
  }
}

void TestPeer::writeLine(const std::string& line) {
  const std::string data = line + "\n";
  // MSG_NOSIGNAL turns a write to a daemon that has already closed its end into an exception
  // instead of a SIGPIPE that would kill the test.
  if (::send(connection, data.data(), data.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(data.size())) {
    throw std::runtime_error("peer write failed");
  }
}

void TestPeer::close() {
  if (connection >= 0) {
    ::close(connection);
    connection = -1;
  }
}

Program::Program(const std::string& path, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, const std::string& outputFile, bool pipeInput)
    : outputFile(outputFile) {
  std::vector<std::string> envText;
  for (const auto& [name, value] : environment) {
    envText.push_back(name + "=" + value);
  }
  // The char pointers point into envText and argText, which stay alive until execve.
  std::vector<char*> envp;
  for (auto& entry : envText) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> argText{path};
  argText.insert(argText.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& entry : argText) {
    argv.push_back(entry.data());
  }
  argv.push_back(nullptr);
  int inputPipe[2] = {-1, -1};
  if (pipeInput && ::pipe2(inputPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // The copies made by dup2 in the child do not inherit O_CLOEXEC, so only this original
  // descriptor is closed by exec.
  const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    const int in = pipeInput ? inputPipe[0] : ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);
  ::close(out);
  if (pipeInput) {
    ::close(inputPipe[0]);
    input = inputPipe[1];
  }
}

Program::~Program() {
  if (input >= 0) {
    ::close(input);
  }
  // A child that was never reaped gets its whole group killed, so nothing it started outlives the
  // test.
  if (!status) {
    ::kill(-pid_, SIGKILL);
    int ignored;
    ::waitpid(pid_, &ignored, 0);
  }
}

std::optional<int> Program::wait(std::chrono::milliseconds limit) {
  if (status) {
    return status;
  }
  // The child's process descriptor turns readable when it ends: one blocking wait with a deadline.
  const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (descriptor < 0) {
    throw std::runtime_error(std::string("pidfd_open failed: ") + std::strerror(errno));
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int ready = 0;
  do {
    // Rounding up keeps a sub-millisecond remainder from becoming a zero-timeout poll, and max()
    // turns a passed deadline into a single non-blocking check.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ended{descriptor, POLLIN, 0};
    ready = ::poll(&ended, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
  } while (ready < 0 && errno == EINTR);
  ::close(descriptor);
  // A timeout leaves the child unreaped, so a later wait can still collect it.
  if (ready <= 0) {
    return std::nullopt;
  }
  int raw = 0;
  if (::waitpid(pid_, &raw, 0) == pid_) {
    // A death by signal maps to 128 plus its number, for example SIGKILL gives 137.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  return status;
}

// This signals only the process, not its group.
void Program::signal(int number) { ::kill(pid_, number); }

void Program::writeInput(const std::string& text) {
  if (::write(input, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("input write failed");
  }
}

std::string Program::output() const { return readFile(outputFile); }

bool Program::outputEventually(const std::string& text, std::chrono::seconds limit) const {
  return eventually([&] { return output().find(text) != std::string::npos; }, limit);
}

Watchdog::Watchdog(std::string mountPath, std::chrono::seconds limit) : mount(std::move(mountPath)) {
  thread = std::thread([this, limit] {
    std::unique_lock lock(mutex);
    // A destructor that runs before the limit sets finished, and the thread then returns without
    // acting.
    if (done.wait_for(lock, limit, [this] { return finished; })) {
      return;
    }
    // Out of time: whatever blocks on the mount or on a process gets released.
    for (int group : groups) {
      ::kill(-group, SIGKILL);
    }
    unmount(mount, true);
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex);
    finished = true;
    done.notify_all();
  }
  thread.join();
}

void Watchdog::watch(int processGroup) {
  std::lock_guard lock(mutex);
  groups.push_back(processGroup);
}

bool isMounted(const std::string& path) {
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, rest;
  // The second field of each line is the mount point, and it is compared to path as exact text.
  while (mounts >> device >> point && std::getline(mounts, rest)) {
    if (point == path) {
      return true;
    }
  }
  return false;
}

bool unmount(const std::string& path, bool lazy) {
  if (isMounted(path)) {
    const std::string command = std::string("fusermount3 -u ") + (lazy ? "-z " : "") + "'" + path + "' 2>/dev/null";
    // The exit code is ignored, because the second check of the mount table decides the result.
    [[maybe_unused]] const int result = std::system(command.c_str());
  }
  return !isMounted(path);
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  // Closing first makes a failed flush show up in the stream state before the check.
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

} // namespace norvex::e2e
