// The whole channel as the daemon wires it: createPipeSocket, CommunicationSocket on top, and the
// controlling application's end played by a test listener.
#include "control/communication_socket.h"
#include "control/pipe_socket_factory.h"
#include "control/protocol.h"
#include "pipe_listener.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace norvex::daemon {
namespace {

using namespace std::chrono_literals;
using test::PipeListener;

TEST(ControlChannel, PollCycleReadyAndBrokenPipe) {
  PipeListener listener("control-channel");
  auto transport = createPipeSocket(u"control-channel");
  listener.accept();
  CommunicationSocket communication(*transport);

  std::atomic<int> polls{0};
  ReplyCallback onPoll = [&](const picojson::value& body) {
    ++polls;
    if (body.get(protocol::keyEvent).get<std::string>() != protocol::eventExit) {
      communication.request(protocol::requestPoll, picojson::value(), onPoll);
    }
  };
  // The first poll comes from another thread than the one that polls, as the driver thread's does.
  std::thread driver([&] { communication.request(protocol::requestPoll, picojson::value(), onPoll); });
  driver.join();
  const std::string firstPoll = "{\"body\":null,\"id\":1,\"request\":\"poll\"}\n";
  EXPECT_EQ(listener.receive(firstPoll.size()), firstPoll);

  picojson::object pid;
  pid[protocol::keyPid] = picojson::value(static_cast<std::int64_t>(getpid()));
  communication.request(protocol::requestReady, picojson::value(pid), {});
  const std::string ready = "{\"body\":{\"pid\":" + std::to_string(getpid()) + "},\"id\":2,\"request\":\"ready\"}\n";
  EXPECT_EQ(listener.receive(ready.size()), ready);

  // The peer's answers, one with a carriage return, one to "ready" without a body.
  listener.send("{\"id\":2}\n{\"id\":1,\"body\":{\"event\":\"unknown\"}}\r\n");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (polls < 1 && std::chrono::steady_clock::now() < deadline) {
    EXPECT_TRUE(communication.poll());
  }
  const std::string nextPoll = "{\"body\":null,\"id\":3,\"request\":\"poll\"}\n";
  EXPECT_EQ(listener.receive(nextPoll.size()), nextPoll);

  listener.closePeer();
  bool connected = true;
  while (connected && std::chrono::steady_clock::now() < deadline) {
    connected = communication.poll();
  }
  EXPECT_FALSE(connected);
  EXPECT_EQ(polls, 1);
}

} // namespace
} // namespace norvex::daemon
