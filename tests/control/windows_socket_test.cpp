// The pipe transport and its framing against a real peer: a Unix socket listener where the Win32
// layer finds "\\.\pipe\NAME".
#include "control/windows_socket.h"

#include "control/pipe_socket_factory.h"
#include "pipe_listener.h"
#include "support/log_capture.h"
#include "support/thrown_message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace norvex::daemon {
namespace {

using log::Severity;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::LogCapture;
using test::PipeListener;

// Names come from the running test, e.g. "control-ConnectsAtConstruction", so each test gets its
// own socket path.
std::string testPipeName() {
  return std::string("control-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Narrows each UTF-16 unit byte for byte, enough for the ASCII names built here.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

std::vector<std::string> readPass(Socket& socket) {
  std::vector<std::string> lines;
  socket.readLine([&](const char* first, const char* last) { lines.emplace_back(first, last); });
  return lines;
}

class PipeTransport : public ::testing::Test {
protected:
  PipeListener listener{testPipeName()};

  // The socket is built first so its connect is queued before accept, which blocks until a client
  // waits; accept also drops the previous peer, so each call yields a fresh connection.
  std::unique_ptr<WindowsSocket> connect() {
    auto socket = std::make_unique<WindowsSocket>(listener.pipePath().c_str());
    listener.accept();
    return socket;
  }
};

TEST_F(PipeTransport, ConnectsAtConstruction) {
  LogCapture logs;
  auto socket = connect();
  EXPECT_TRUE(socket->isConnected());
  EXPECT_EQ(logs.count(Severity::info, "Windows pipe is connected"), 1);
  EXPECT_TRUE(
      logs.contains(Severity::info, "norvex::daemon::WindowsSocket::WindowsSocket", "Windows pipe is connected"));
}

// The message carries the full pipe path and, after the colon, the numeric error code.
TEST_F(PipeTransport, MissingPipeNamesThePathAndCode2) {
  EXPECT_EQ(test::thrownMessage<std::runtime_error>([] { createPipeSocket(u"no-such-pipe"); }),
            R"(Unable to connect to pipe '\\.\pipe\no-such-pipe': 2)");
}

TEST_F(PipeTransport, FramingOverThePipe) {
  // Each step: what the peer sends, then the lines one readLine pass delivers.
  struct Step {
    std::string sent;
    std::vector<std::string> delivered;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"two lines in one read", {{"one\ntwo\n", {"one", "two"}}}},
      {"a line in pieces over several passes", {{"ab", {}}, {"cd", {}}, {"ef\n", {"abcdef"}}}},
      {"empty line", {{"\n", {""}}}},
      {"carriage return kept", {{"x\r\n", {"x\r"}}}},
      {"bytes after the last newline start the next line", {{"a\nb", {"a"}}, {"c\n", {"bc"}}}},
  };
  // A fresh connection per case keeps bytes left over from one case out of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = connect();
    for (const auto& step : c.steps) {
      listener.send(step.sent);
      EXPECT_EQ(readPass(*socket), step.delivered);
    }
    EXPECT_TRUE(socket->isConnected());
  }
}

TEST_F(PipeTransport, LongestLineIsDeliveredALongerOneDroppedAndTheNextDelivered) {
  LogCapture logs;
  auto socket = connect();
  const std::string longest(MessageSocket::bufferCapacity - 1, 'a');
  const std::string tooLong(MessageSocket::bufferCapacity, 'b');
  // The send runs on its own thread so that, if it blocks while the reads drain the pipe, the
  // reading loop is not stalled; longest fits the buffer with its newline, tooLong does not and is
  // dropped with one error record.
  std::thread peer([&] { listener.send(longest + "\n" + tooLong + "\nnext\n"); });

  std::vector<std::string> lines;
  const auto deadline = Clock::now() + 30s;
  // Keeps running passes until "next" arrives, bounded by 30 s so a broken run cannot hang.
  while ((lines.empty() || lines.back() != "next") && Clock::now() < deadline) {
    for (auto& line : readPass(*socket)) {
      lines.push_back(std::move(line));
    }
  }
  peer.join();

  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], longest);
  EXPECT_EQ(lines[1], "next");
  EXPECT_EQ(logs.count(Severity::error, "Received message larger than 65536, skipping."), 1);
}

TEST_F(PipeTransport, WritesEachLineWithOneNewline) {
  auto socket = connect();
  socket->writeLine("");
  socket->writeLine(R"({"body":null,"id":1,"request":"poll"})");
  // 39 bytes: one "\n" for the empty line plus the 37-character JSON and its newline.
  EXPECT_EQ(listener.receive(39), "\n{\"body\":null,\"id\":1,\"request\":\"poll\"}\n");
}

// An idle read returns false after at least about 50 ms yet keeps the connection; the 2 s bound
// only catches a hang.
TEST_F(PipeTransport, IdleReadSleepsAbout50msAndKeepsTheConnection) {
  auto socket = connect();
  char buffer[16];
  std::size_t count = 99;
  const auto start = Clock::now();
  EXPECT_FALSE(socket->readData(buffer, sizeof(buffer), &count));
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 49ms);
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(socket->isConnected());
}

// Zero capacity with data waiting counts as a successful empty read: true, count 0, and "x\n"
// stays for the next pass.
TEST_F(PipeTransport, ReadOfNoCapacityWithBytesWaitingReadsNothing) {
  LogCapture logs;
  auto socket = connect();
  listener.send("x\n");
  char buffer[4];
  std::size_t count = 99;
  EXPECT_TRUE(socket->readData(buffer, 0, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(readPass(*socket), std::vector<std::string>{"x"});
  // Every successful read reports its count, also an empty one.
  const std::string readData = "norvex::daemon::WindowsSocket::readData";
  EXPECT_TRUE(logs.contains(Severity::verbose, readData, "Windows Pipe data read 0"));
  EXPECT_TRUE(logs.contains(Severity::verbose, readData, "Windows Pipe data read 2"));
}

// The first write after the peer closes throws while isConnected still holds; only a failed read
// logs the code once and clears the state, after which writes are refused and reads keep failing.
TEST_F(PipeTransport, PeerCloseBreaksTheConnectionForGood) {
  LogCapture logs;
  auto socket = connect();
  listener.closePeer();

  // Before a read has noticed, the system refuses the write.
  EXPECT_THROW(socket->writeLine("lost"), std::runtime_error);
  EXPECT_TRUE(socket->isConnected());

  char buffer[16];
  std::size_t count = 0;
  EXPECT_FALSE(socket->readData(buffer, sizeof(buffer), &count));
  EXPECT_FALSE(socket->isConnected());
  EXPECT_EQ(logs.count(Severity::error, "Windows pipe failure: 109"), 1);
  EXPECT_TRUE(logs.contains(Severity::error, "norvex::daemon::WindowsSocket::readData", "Windows pipe failure: 109"));

  // A broken transport stays broken and refuses writes.
  EXPECT_FALSE(socket->writeData("x\n", 2));
  EXPECT_EQ(test::thrownMessage<std::runtime_error>([&] { socket->writeLine("x"); }), "Unable to write data");
  EXPECT_FALSE(socket->readData(buffer, sizeof(buffer), &count));
  EXPECT_FALSE(socket->isConnected());
}

// Backlog 0 plus one queued filler makes the next client find the pipe busy.
class BusyPipe : public ::testing::Test {
protected:
  // Room for one waiting client, which the filler takes.
  PipeListener listener{testPipeName(), 0};
  // Declared after listener, so it is initialised once the listener is listening.
  int filler = listener.connectFiller();
  ~BusyPipe() override { listener.closeFd(filler); }
};

// The helper accepts the filler after 300 ms, freeing the slot; the constructor waits that out,
// hence at least 250 ms, and the second accept takes the socket itself.
TEST_F(BusyPipe, FreedWithinTheWaitConnects) {
  const auto start = Clock::now();
  std::thread server([&] {
    std::this_thread::sleep_for(300ms);
    listener.accept(); // takes the filler off the queue
  });
  WindowsSocket socket(listener.pipePath().c_str());
  const auto took = Clock::now() - start;
  server.join();

  EXPECT_GE(took, 250ms);
  EXPECT_TRUE(socket.isConnected());
  listener.accept();
  socket.writeLine("hello");
  EXPECT_EQ(listener.receive(6), "hello\n");
}

// With the slot never freed, the constructor throws "Pipe <path> is busy" only after waiting about
// ten seconds.
TEST_F(BusyPipe, StayingBusyForTenSecondsFails) {
  const auto start = Clock::now();
  EXPECT_EQ(test::thrownMessage<std::runtime_error>([&] { WindowsSocket socket(listener.pipePath().c_str()); }),
            "Pipe " + narrow(listener.pipePath()) + " is busy");
  EXPECT_GE(Clock::now() - start, 9500ms);
}

} // namespace
} // namespace norvex::daemon
