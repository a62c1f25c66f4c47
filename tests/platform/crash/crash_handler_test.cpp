/*
 * Starts the crash handler in forked children that then crash on purpose: by abort, by a write to
 * a bad address, or by endless recursion on the main stack or on a prepared thread. The fixture
 * listens on a Unix socket in a temporary folder set as XDG_RUNTIME_DIR, reads the report the
 * child sends, and checks its pid, signal, address and backtrace lines, and that the child still
 * dies by the original signal. Other tests cover starts that must fail and log one error: no
 * server, another user's server, a plain path in place of the pipe name, and a full listen queue.
 * Separate tests check that keepOutOfCoreDumps makes a process non-dumpable and stops core files.
 */
#include "platform/crash/crash_handler.h"

#include "platform/text/text.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "support/unix_listener.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvex::daemon {
namespace {

namespace fs = std::filesystem;

class CrashHandler : public testing::Test {
protected:
  // Each test's server socket then lives in its own fresh folder, which the handler is expected to
  // search for the name it is given.
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1); }
  void TearDown() override {
    if (server_ >= 0) {
      ::close(server_);
    }
  }

  // The backlog is 1, and server_ is kept so that TearDown can close it.
  void listen(const std::string& name) { server_ = test::listenOnUnixSocket((folder_ / name).string(), 1); }

  // Reads everything the crashing child sends, waiting at most 20 s.
  std::string receiveReport() {
    // This waits up to 20000 ms for the crashing child to connect; "(no connection)" then makes
    // every report check fail.
    pollfd waiting{server_, POLLIN, 0};
    if (::poll(&waiting, 1, 20000) != 1) {
      return "(no connection)";
    }
    const int connection = ::accept(server_, nullptr, nullptr);
    std::string report;
    char buffer[4096];
    // Reading stops at end of stream, on a read error, or after 20 s of silence, so a child that
    // connects and then hangs cannot stall the test.
    for (;;) {
      pollfd readable{connection, POLLIN, 0};
      if (::poll(&readable, 1, 20000) != 1) {
        break;
      }
      const ssize_t count = ::read(connection, buffer, sizeof(buffer));
      if (count <= 0) {
        break;
      }
      report.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(connection);
    return report;
  }

  // Runs `crash` in a child that has started the crash handler; returns the report and the
  // child's wait status.
  template <class Crash> std::pair<std::string, int> crashChild(Crash crash, pid_t& child, bool nonDumpable = false) {
    listen("norvex-crash-server");
    child = ::fork();
    if (child == 0) {
      // The child gets a core limit of zero so its deliberate crashes leave no core files. Its
      // exit codes 5, 3 and 4 tell which step went wrong, and 4 means the crash returned.
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      if (nonDumpable && !Platform::keepOutOfCoreDumps()) {
        ::_exit(5);
      }
      if (!Platform::startCrashHandler(u"\\\\.\\pipe\\norvex-crash-server")) {
        ::_exit(3);
      }
      crash();
      ::_exit(4);
    }
    // The report is read first; only then is the child reaped to learn how it ended.
    std::string report = receiveReport();
    int status = 0;
    ::waitpid(child, &status, 0);
    return {report, status};
  }

  test::TempFolder temp_{"norvex-crash"};
  fs::path folder_ = temp_.path();
  int server_ = -1;
};

TEST_F(CrashHandler, NoServerLogsErrorAndReturnsFalse) {
  test::LogCapture capture;
  // With nothing listening, the start returns false and logs exactly one error, tagged with the
  // method's name.
  EXPECT_FALSE(Platform::startCrashHandler(toWide("\\\\.\\pipe\\tolm-breakpad")));
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].severity, log::Severity::error);
  EXPECT_EQ(capture.lines()[0].tag(), "norvex::daemon::Platform::startCrashHandler");
  EXPECT_EQ(capture.messages()[0], "Could not start out-of-process exception handler.");
}

// Reports show where the daemon's memory is: a server of another user gets none.
TEST_F(CrashHandler, ServerOfAnotherUserIsRefused) {
  // Only root can switch a child to another user id, so the test is skipped otherwise.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "simulating a server of another user needs root (setuid in a child)";
  }
  // The folder is opened to all users so that the child, running under the other id, can create
  // its socket there.
  ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
  // The pipe serves as a start signal: the parent waits for one byte, which the child sends only
  // once its server is listening.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    // Exit codes 10 to 12 mark which step failed; the parent sees any of them as a missing byte.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(10);
    }
    try {
      test::listenOnUnixSocket((folder_ / "norvex-crash-server").string(), 1);
    } catch (...) {
      ::_exit(11);
    }
    const char one = 1;
    if (::write(ready[1], &one, 1) != 1) {
      ::_exit(12);
    }
    for (;;) {
      ::pause(); // until the test ends it
    }
  }
  ::close(ready[1]);
  char one = 0;
  ASSERT_EQ(::read(ready[0], &one, 1), 1) << "the other user's server did not start";
  ::close(ready[0]);

  // A server is listening at the expected name, but it belongs to another user, so the start must
  // refuse it.
  EXPECT_FALSE(Platform::startCrashHandler(u"\\\\.\\pipe\\norvex-crash-server"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST_F(CrashHandler, PathThatIsNoPipeFails) {
  listen("norvex-crash-server");
  test::LogCapture capture;
  // A socket exists at this exact path, yet passing the path in place of a pipe name still fails
  // with the usual message.
  EXPECT_FALSE(Platform::startCrashHandler(toWide((folder_ / "norvex-crash-server").string())));
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0], "Could not start out-of-process exception handler.");
}

TEST_F(CrashHandler, AbortIsReportedAndKeepsItsDefaultAction) {
  pid_t child = 0;
  // The report begins with its title, pid and signal lines. The handler must then let abort's
  // default action end the child by SIGABRT rather than by an exit.
  const auto [report, status] = crashChild([] { std::abort(); }, child);
  EXPECT_NE(report.find("norvexd crash report\npid: " + std::to_string(child) + "\nsignal: " + std::to_string(SIGABRT) +
                        "\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("backtrace:\n"), std::string::npos) << report;
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
}

// The address is a volatile global so the faulting write cannot be optimised away; the report must
// show the fault address as 0x10.
volatile std::uintptr_t badAddress = 0x10;

TEST_F(CrashHandler, SegmentationFaultReportsTheAddress) {
  pid_t child = 0;
  const auto [report, status] = crashChild([] { *reinterpret_cast<volatile int*>(badAddress) = 1; }, child);
  EXPECT_NE(report.find("pid: " + std::to_string(child) + "\nsignal: " + std::to_string(SIGSEGV) +
                        "\naddress: 0x10\nbacktrace:\n"),
            std::string::npos)
      << report;
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
}

volatile int neverReached = -1;

// Recursion that the compiler cannot turn into a loop, and that never ends.
int recurse(int depth) {
  // depth counts up from 0 and never reaches -1, but because neverReached is volatile, the
  // compiler must still test it on every call.
  if (depth == neverReached) {
    return 0;
  }
  // A 1 KiB volatile frame that is read after the call returns keeps every call's frame alive, so
  // the stack runs out quickly.
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return recurse(depth + 1) + frame[0];
}

TEST_F(CrashHandler, StackOverflowIsReportedFromTheAlternateStack) {
  pid_t child = 0;
  // The main stack is exhausted at the moment of the fault, so a report can only be sent from the
  // alternate signal stack; only the pid and signal lines are checked.
  const auto [report, status] = crashChild([] { recurse(0); }, child);
  EXPECT_NE(report.find("pid: " + std::to_string(child) + "\nsignal: " + std::to_string(SIGSEGV) + "\n"),
            std::string::npos)
      << report;
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
}

TEST_F(CrashHandler, StackOverflowOnAPreparedThreadIsReported) {
  pid_t child = 0;
  const auto [report, status] = crashChild(
      [] {
        std::thread([] {
          // A new thread has no alternate stack of its own until it is prepared.
          Platform::prepareThreadForCrashReports();
          Platform::prepareThreadForCrashReports(); // a second call changes nothing
          recurse(0);
        }).join();
      },
      child);
  EXPECT_NE(report.find("pid: " + std::to_string(child) + "\nsignal: " + std::to_string(SIGSEGV) + "\n"),
            std::string::npos)
      << report;
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
}

TEST_F(CrashHandler, PreparingAThreadWithoutAHandlerChangesNothing) {
  // This process never started a handler, so preparing a thread must leave its sigaltstack state
  // as it was.
  std::thread([] {
    // The thread keeps whatever it had (none, or a sanitizer's own).
    stack_t before{};
    ASSERT_EQ(::sigaltstack(nullptr, &before), 0);
    Platform::prepareThreadForCrashReports();
    stack_t after{};
    ASSERT_EQ(::sigaltstack(nullptr, &after), 0);
    EXPECT_EQ(after.ss_sp, before.ss_sp);
    EXPECT_EQ(after.ss_flags, before.ss_flags);
  }).join();
}

// Anyone may listen at the fixed name and never accept: a full queue must not hold up the start.
TEST_F(CrashHandler, FullQueueCountsAsNoServerAndDoesNotBlock) {
  listen("norvex-crash-server");
  // Listening again with backlog 0 makes the queue as short as it can be, so non-blocking connects
  // soon fail with EAGAIN.
  ASSERT_EQ(::listen(server_, 0), 0);
  std::vector<int> waiting; // connections that are never accepted, until the queue refuses more
  // After at most 64 tries, the assertions below require at least one queued connection and a
  // queue that did fill.
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_un address = test::unixSocketAddress((folder_ / "norvex-crash-server").string());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      ASSERT_EQ(errno, EAGAIN);
      ::close(fd);
      break;
    }
    waiting.push_back(fd);
  }
  ASSERT_FALSE(waiting.empty());
  ASSERT_LT(waiting.size(), 64u) << "the queue never filled";

  // In a child with an alarm: a connect that blocks would otherwise hang the whole test run.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(20);
    test::LogCapture capture;
    const bool started = Platform::startCrashHandler(u"\\\\.\\pipe\\norvex-crash-server");
    const bool logged =
        capture.messages() == std::vector<std::string>{"Could not start out-of-process exception handler."};
    ::_exit(started ? 1 : logged ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The queued connections are closed only after the child is reaped, so the queue stays full for
  // the whole start attempt.
  for (const int fd : waiting) {
    ::close(fd);
  }
  ASSERT_TRUE(WIFEXITED(status)) << "the start blocked on the full queue (status " << status << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a handler started; 2: not logged";
}

// The daemon keeps itself out of core dumps; its crash reports go out all the same.
TEST_F(CrashHandler, NonDumpableProcessStillReports) {
  pid_t child = 0;
  // With nonDumpable true, keepOutOfCoreDumps runs before the handler starts, and the report must
  // still arrive.
  const auto [report, status] = crashChild([] { std::abort(); }, child, true);
  EXPECT_NE(report.find("norvexd crash report\npid: " + std::to_string(child) + "\nsignal: " + std::to_string(SIGABRT) +
                        "\n"),
            std::string::npos)
      << report;
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
}

TEST(CoreDumps, DaemonStepMakesTheProcessNonDumpable) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // PR_GET_DUMPABLE returns 1 for a dumpable process, and afterwards it must return 0.
    if (::prctl(PR_GET_DUMPABLE) != 1) {
      ::_exit(2); // nothing to prove: the process was not dumpable to begin with
    }
    const bool kept = Platform::keepOutOfCoreDumps();
    ::_exit(kept && ::prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Whether a child that aborts leaves a core behind, run in `folder` with cores allowed.
bool abortLeavesACore(const fs::path& folder, bool keepOut) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Core size is unlimited and the working folder is the temporary one, so any core is written
    // there.
    const rlimit anyCore{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_CORE, &anyCore);
    if (::chdir(folder.c_str()) != 0 || (keepOut && !Platform::keepOutOfCoreDumps())) {
      ::_exit(3);
    }
    std::abort();
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // WCOREDUMP is true only when the process was ended by a signal and a core was written.
  return WIFSIGNALED(status) && WCOREDUMP(status);
}

TEST(CoreDumps, NoCoreIsWrittenOnceKeptOut) {
  test::TempFolder folder("norvex-core");
  // If a plain abort leaves no core either, the second run could prove nothing, so the test is
  // skipped.
  if (!abortLeavesACore(folder.path(), false)) {
    GTEST_SKIP() << "this system writes no core for an ordinary process either";
  }
  EXPECT_FALSE(abortLeavesACore(folder.path(), true));
}

} // namespace
} // namespace norvex::daemon
