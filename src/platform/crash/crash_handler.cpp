// Platform::startCrashHandler: a small fatal-signal reporter. It connects to the crash server's
// Unix socket at start-up; on a fatal signal it sends one short report over that connection (pid,
// signal, fault address, backtrace frames) and lets the signal take its default course.
#include "platform/crash/crash_handler.h"

#include "platform/logging/log.h"
#include "platform/process/pipe_path.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace norvex::daemon {
namespace {

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t alternateStackSize = 64 * 1024;
constexpr int maxFrames = 64;

// Set once, before the handlers are installed. The first fatal signal takes it, so a second
// thread that faults at the same time writes nothing: the descriptor it would write to may be
// closed by then, or already reused for a file of the drive.
std::atomic<int> serverSocket{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// How long the start-up waits for room in the crash server's queue. Anyone may listen at a fixed
// name and never accept: the daemon must start on time without a crash reporter then.
constexpr long connectTimeoutMs = 200;
constexpr long connectRetryMs = 5;

long monotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Connects without ever blocking: a Unix listener whose queue is full refuses a non-blocking
// connect at once (EAGAIN) and offers nothing to wait on, so the connect is retried in short steps
// until the time-out. The descriptor stays non-blocking: a report that a stalled server does not
// read is cut short instead of hanging the crashing process.
bool connectWithTimeout(int fd, const sockaddr_un& address) {
  const long deadline = monotonicMs() + connectTimeoutMs;
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      return true;
    }
    const int error = errno;
    const long left = deadline - monotonicMs();
    if (error == EINPROGRESS) {
      pollfd writable{fd, POLLOUT, 0};
      int result = 0;
      socklen_t size = sizeof(result);
      return left > 0 && ::poll(&writable, 1, static_cast<int>(left)) == 1 &&
             ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) == 0 && result == 0;
    }
    if ((error != EAGAIN && error != EINTR) || left <= 0) {
      return false;
    }
    const timespec pause{0, std::min(left, connectRetryMs) * 1000000};
    ::nanosleep(&pause, nullptr);
  }
}

int connectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return -1;
  }
  if (!connectWithTimeout(fd, address)) {
    ::close(fd);
    return -1;
  }
  // A report shows where the daemon's memory is: only a server of our own user (or root) gets it.
  ucred server{};
  socklen_t size = sizeof(server);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &server, &size) != 0 || !pipeServerTrusted(server.uid, ::geteuid())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Async-signal-safe formatting: appends `text` or the number to `buffer` at `length`.
struct Report {
  char buffer[256];
  std::size_t length = 0;

  void add(const char* text) {
    while (*text != '\0' && length < sizeof(buffer)) {
      buffer[length++] = *text++;
    }
  }
  void add(unsigned long value, unsigned base) {
    char digits[32];
    std::size_t count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0);
    while (count > 0 && length < sizeof(buffer)) {
      buffer[length++] = digits[--count];
    }
  }
};

void onFatalSignal(int signal, siginfo_t* info, void*) {
  // A peer that has gone away must not end the process with SIGPIPE before the core dump.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  const int server = serverSocket.exchange(-1);
  if (server < 0) {
    ::raise(signal);
    return;
  }

  Report report;
  report.add("norvexd crash report\npid: ");
  report.add(static_cast<unsigned long>(::getpid()), 10);
  report.add("\nsignal: ");
  report.add(static_cast<unsigned long>(signal), 10);
  report.add("\naddress: 0x");
  report.add(reinterpret_cast<unsigned long>(info != nullptr ? info->si_addr : nullptr), 16);
  report.add("\nbacktrace:\n");
  [[maybe_unused]] const ssize_t written = ::write(server, report.buffer, report.length);
  void* frames[maxFrames];
  const int count = ::backtrace(frames, maxFrames);
  ::backtrace_symbols_fd(frames, count, server);
  ::close(server);

  // The handler was installed with SA_RESETHAND: the action is the default again. The signal is
  // blocked while the handler runs, so the raised one arrives when the handler returns (a fault
  // repeats on its own when the faulting instruction runs again).
  ::raise(signal);
}

// The calling thread's alternate signal stack (a fatal signal's handler runs there, so a stack
// overflow can be reported); taken down when the thread ends.
struct AlternateStack {
  void* memory = nullptr;
  ~AlternateStack() {
    if (memory != nullptr) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      ::sigaltstack(&off, nullptr);
      std::free(memory);
    }
  }
};
thread_local AlternateStack alternateStack;

void giveThisThreadAnAlternateStack() {
  if (alternateStack.memory != nullptr) {
    return;
  }
  void* memory = std::malloc(alternateStackSize);
  if (memory == nullptr) {
    return;
  }
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = alternateStackSize;
  if (::sigaltstack(&stack, nullptr) == 0) {
    alternateStack.memory = memory;
  } else {
    std::free(memory);
  }
}

} // namespace

void Platform::prepareThreadForCrashReports() {
  if (serverSocket.load() >= 0) {
    giveThisThreadAnAlternateStack();
  }
}

bool Platform::startCrashHandler(std::u16string pipePath) {
  const auto socketPath = unixSocketPathForPipe(pipePath);
  const int fd = socketPath ? connectTo(*socketPath) : -1;
  if (fd < 0) {
    LOG_ERROR << "Could not start out-of-process exception handler.";
    return false;
  }
  LOG_INFO << "Started out-of-process exception handler.";
  serverSocket.store(fd);

  // backtrace() loads its unwinder on first use, which allocates: do that now, not in a handler.
  void* frames[1];
  ::backtrace(frames, 1);

  // The alternate stack lets a stack overflow on this thread be reported; other threads get theirs
  // from prepareThreadForCrashReports.
  giveThisThreadAnAlternateStack();
  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal : fatalSignals) {
    ::sigaction(signal, &action, nullptr);
  }
  return true;
}

} // namespace norvex::daemon
