#include "platform/win32/listen_queue.h"
#include "platform/win32/pipe_client.h"
#include "platform/win32/windows.h"

#include "support/unix_listener.h"
#include "win32_folder.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace norvex::daemon;
using norvex::daemon::fixtures::Win32Folder;

namespace {

// A Unix stream listener standing in for the server of a named pipe.
class TestListener {
public:
  // With listening false the socket is only bound, so the path exists but no connection can queue
  // on it; NothingListeningAndBadNames uses this to show such a socket counts as absent.
  TestListener(const std::string& path, int backlog, bool listening = true)
      : fd_(listening ? test::listenOnUnixSocket(path, backlog) : test::bindUnixSocket(path)) {}
  ~TestListener() { ::close(fd_); }
  // No peer address is asked for; the result is the server side's new descriptor, or -1 when
  // accept4 fails.
  int accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

private:
  int fd_ = -1;
};

class PipeClient : public ::testing::Test {
protected:
  void SetUp() override {
    // A null result means the variable was unset, which TearDown must tell apart from an empty
    // value.
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    saved_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  // For example, "ctl" opens \\.\pipe\ctl. With OPEN_EXISTING nothing is created: a failure
  // returns INVALID_HANDLE_VALUE and leaves the reason in GetLastError.
  HANDLE connect(const std::u16string& name) {
    std::u16string path = u"\\\\.\\pipe\\" + name;
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // No buffer is passed, so only the count of waiting bytes is asked for; ok carries the call's
  // result so a caller can check GetLastError when it fails.
  DWORD peek(HANDLE pipe, BOOL& ok) {
    DWORD available = 0;
    ok = PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr);
    return available;
  }

  Win32Folder folder_;
  std::optional<std::string> saved_;
};

TEST_F(PipeClient, ConnectPeekReadWriteAndDisconnect) {
  TestListener listener(folder_.posix("ctl"), 4);
  HANDLE pipe = connect(u"ctl");
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
  int server = listener.accept();
  ASSERT_GE(server, 0);

  BOOL ok = FALSE;
  EXPECT_EQ(peek(pipe, ok), 0u); // nothing yet, and no waiting
  EXPECT_TRUE(ok);

  ASSERT_EQ(::send(server, "hello\n", 6, 0), 6);
  // The six bytes the server sent are now waiting on the client side.
  EXPECT_EQ(peek(pipe, ok), 6u);
  char buffer[16] = {};
  DWORD copied = 0;
  DWORD available = 0;
  // A peek of 3 into the buffer copies "hel" but still reports all 6 as available.
  ASSERT_TRUE(PeekNamedPipe(pipe, buffer, 3, &copied, &available, nullptr));
  EXPECT_EQ(std::string(buffer, copied), "hel"); // a peek consumes nothing
  EXPECT_EQ(available, 6u);
  DWORD count = 0;
  // The buffer holds 16 bytes, so a single read returns all 6 bytes of "hello\n".
  ASSERT_TRUE(ReadFile(pipe, buffer, sizeof(buffer), &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "hello\n");

  ASSERT_TRUE(WriteFile(pipe, "answer", 6, &count, nullptr));
  EXPECT_EQ(count, 6u);
  char received[16] = {};
  EXPECT_EQ(::recv(server, received, sizeof(received), 0), 6);

  // The server's recv below returns 0 even though the handle is still open, so the disconnect
  // alone ends the stream.
  EXPECT_TRUE(DisconnectNamedPipe(pipe));
  EXPECT_EQ(::recv(server, received, sizeof(received), 0), 0); // the server sees the end
  EXPECT_TRUE(CloseHandle(pipe));
  ::close(server);
}

TEST_F(PipeClient, BrokenPipeAfterThePeerClosesAndNoSigpipe) {
  TestListener listener(folder_.posix("ctl"), 4);
  HANDLE pipe = connect(u"ctl");
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  int server = listener.accept();
  ASSERT_EQ(::send(server, "last", 4, 0), 4);
  ::close(server);

  BOOL ok = FALSE;
  // The socket is already closed on the server side here, yet the 4 bytes sent before it closed
  // can still be peeked and read.
  EXPECT_EQ(peek(pipe, ok), 4u); // what was sent before closing is still there
  EXPECT_TRUE(ok);
  char buffer[8];
  DWORD count = 0;
  ASSERT_TRUE(ReadFile(pipe, buffer, sizeof(buffer), &count, nullptr));
  EXPECT_EQ(count, 4u);
  // With the data drained and the peer gone, the peek fails with ERROR_BROKEN_PIPE, and so does
  // the read after it.
  peek(pipe, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_FALSE(ReadFile(pipe, buffer, sizeof(buffer), &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  // Without MSG_NOSIGNAL this write would end the test process.
  EXPECT_FALSE(WriteFile(pipe, "x", 1, &count, nullptr));
  // A write to the closed peer fails with ERROR_NO_DATA rather than ERROR_BROKEN_PIPE.
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  CloseHandle(pipe);
}

TEST_F(PipeClient, NothingListeningAndBadNames) {
  EXPECT_EQ(connect(u"absent"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  TestListener bound(folder_.posix("bound"), 0, false); // a socket nobody listens on
  EXPECT_EQ(connect(u"bound"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(WaitNamedPipeW(u"\\\\.\\pipe\\absent", 100));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A slash, ".", ".." and the empty name are each refused with ERROR_INVALID_NAME instead of
  // ERROR_FILE_NOT_FOUND.
  for (const char16_t* name : {u"a/b", u".", u"..", u""}) {
    EXPECT_EQ(connect(name), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  }
}

TEST_F(PipeClient, FullQueueIsBusyAndWaitingEndsWhenTheServerAccepts) {
  // The backlog is 0, so only a few connections can queue before the socket counts as full.
  TestListener listener(folder_.posix("busy"), 0);
  std::vector<HANDLE> clients;
  HANDLE pipe = INVALID_HANDLE_VALUE;
  // The loop stops at the first failed connect, leaving INVALID_HANDLE_VALUE in pipe. If all 8
  // attempts succeed, the assertion below fails.
  for (int i = 0; i < 8 && (pipe = connect(u"busy")) != INVALID_HANDLE_VALUE; ++i) {
    clients.push_back(pipe);
  }
  ASSERT_EQ(pipe, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  ASSERT_FALSE(clients.empty());

  // The handles are closed before GTEST_SKIP, which returns from the test body.
  if (listenerState(folder_.posix("busy")) == ListenerState::Unknown) {
    for (HANDLE client : clients) {
      CloseHandle(client);
    }
    GTEST_SKIP() << "the kernel does not report listen queues here (sock_diag)";
  }
  // The queue is full and nobody accepts, so a 100 ms wait runs out with ERROR_SEM_TIMEOUT.
  EXPECT_FALSE(WaitNamedPipeW(u"\\\\.\\pipe\\busy", 100));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

  int accepted = -1;
  // The thread accepts after 100 ms, which frees a slot in the queue. The 5000 ms wait is expected
  // to end then, well before its limit; accepted is read only after join.
  std::thread server([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    accepted = listener.accept();
  });
  EXPECT_TRUE(WaitNamedPipeW(u"\\\\.\\pipe\\busy", 5000));
  server.join();
  pipe = connect(u"busy");
  EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
  CloseHandle(pipe);
  ::close(accepted);
  for (HANDLE client : clients) {
    CloseHandle(client);
  }
}

TEST_F(PipeClient, ServerOfAnotherUserIsRefusedAndGetsNothing) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "simulating a server of another user needs root (setuid in a child)";
  }
  // The child drops to another user before it binds, so it needs write access to the folder.
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0777), 0);
  std::string path = folder_.posix("foreign");
  // The child writes one byte after listen succeeds, so the parent cannot connect before the
  // socket exists.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The server: another user, counting the bytes a client sends before closing.
    ::close(ready[0]);
    // Exit codes 10 to 13 tell which step of the child failed; 0 means only that the first read
    // saw the end of the stream.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(10);
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0) {
      ::_exit(11);
    }
    char one = 1;
    if (::write(ready[1], &one, 1) != 1) {
      ::_exit(12);
    }
    // The child blocks here until some connection arrives. It exits 0 only if the layer reached
    // the socket and closed it without writing anything.
    int client = ::accept(fd, nullptr, nullptr);
    char buffer[64];
    ssize_t got = ::read(client, buffer, sizeof(buffer));
    ::_exit(got == 0 ? 0 : 13);
  }
  ::close(ready[1]);
  char one = 0;
  // Waits until the child is listening; a read of 0 would mean the child ended before writing.
  ASSERT_EQ(::read(ready[0], &one, 1), 1);
  ::close(ready[0]);

  HANDLE pipe = connect(u"foreign");
  EXPECT_EQ(pipe, INVALID_HANDLE_VALUE);
  // The socket belongs to another user, so the connect is expected to fail with
  // ERROR_ACCESS_DENIED.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  if (pipe != INVALID_HANDLE_VALUE) {
    CloseHandle(pipe);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the foreign server received data or failed to start";
}

} // namespace
