// The control protocol over a scripted transport: the wire form of requests, the handling of
// answers and their failures, concurrent requests, and blocking requests.
#include "control/communication_socket.h"

#include "control/protocol.h"
#include "scripted_transport.h"
#include "support/log_capture.h"
#include "support/thrown_message.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace norvex::daemon {
namespace {

using log::Severity;
using test::LogCapture;
using test::ScriptedTransport;

// Answers line by line, as the peer would, each followed by its newline.
void answer(ScriptedTransport& transport, const std::string& line) { transport.deliver(line + "\n"); }

// Returns the message of the std::exception the action throws, so expectations compare exact texts
// and not just exception types.
std::string whatOf(const std::function<void()>& action) { return test::thrownMessage<std::exception>(action); }

// The id of one written request line; a line that fails to parse is reported together with the
// line itself.
std::int64_t idOf(const std::string& line) {
  picojson::value value;
  const std::string error = picojson::parse(value, line);
  EXPECT_EQ(error, "") << line;
  return value.get(protocol::keyId).get<std::int64_t>();
}

// The transport is declared first, so it is built before the socket that is bound to it and
// destroyed after it; every test gets fresh ids starting from 1.
class ControlProtocol : public ::testing::Test {
protected:
  ScriptedTransport transport;
  CommunicationSocket communication{transport};
};

// Members come out sorted by key (body, id, request) with no spaces, a null body is written as
// null, and each request is one line ending in a newline; the second id shows the counter stepping
// by one.
TEST_F(ControlProtocol, RequestsAreCompactJsonInKeyOrderWithIdsFromOne) {
  communication.request(protocol::requestPoll, picojson::value(), {});
  picojson::object pid;
  pid[protocol::keyPid] = picojson::value(static_cast<std::int64_t>(getpid()));
  communication.request(protocol::requestReady, picojson::value(pid), {});

  EXPECT_EQ(transport.writes(),
            (std::vector<std::string>{
                "{\"body\":null,\"id\":1,\"request\":\"poll\"}\n",
                "{\"body\":{\"pid\":" + std::to_string(getpid()) + "},\"id\":2,\"request\":\"ready\"}\n",
            }));
}

// Each request is announced by id at info level and in full at verbose level before it leaves.
TEST_F(ControlProtocol, RequestIsLoggedBeforeItIsWritten) {
  // The write hook snapshots the log at the moment of writing, so the last expectation proves both
  // messages were logged before the line left and not merely by the end of the call.
  LogCapture logs;
  std::vector<std::string> loggedAtWrite;
  transport.onWrite([&](const std::string&) { loggedAtWrite = logs.messages(); });
  communication.request(protocol::requestPoll, picojson::value(), {});

  const std::string request = "norvex::daemon::CommunicationSocket::request";
  EXPECT_TRUE(logs.contains(Severity::info, request, "Sending request ID 1"));
  EXPECT_TRUE(logs.contains(Severity::verbose, request, R"(Sending request {"body":null,"id":1,"request":"poll"})"));
  EXPECT_EQ(loggedAtWrite, (std::vector<std::string>{"Sending request ID 1",
                                                     R"(Sending request {"body":null,"id":1,"request":"poll"})"}));
}

// The answers arrive out of order (id 2, then 1), and each callback runs as its answer is read, so
// the bodies are listed in arrival order.
TEST_F(ControlProtocol, AnswerRunsItsCallbackWithTheBodyOnce) {
  std::vector<std::string> bodies;
  communication.request("a", picojson::value(),
                        [&](const picojson::value& body) { bodies.push_back(body.serialize()); });
  communication.request("b", picojson::value(),
                        [&](const picojson::value& body) { bodies.push_back(body.serialize()); });
  // Any member order and white space; members other than "id" and "body" are ignored; a missing
  // body is null.
  answer(transport, R"(  { "request" : "x", "body" : {"event":"e"}, "id" : 2 })");
  answer(transport, R"({"id":1})");

  EXPECT_TRUE(communication.poll());
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"event":"e"})", "null"}));
}

TEST_F(ControlProtocol, CallbackMaySendTheNextPoll) {
  // The protocol side of the poll cycle: an event the callback does not know leads to poll id 2.
  ReplyCallback onPoll = [&](const picojson::value& body) {
    const std::string event = body.get(protocol::keyEvent).get<std::string>();
    if (event != protocol::eventExit && event != protocol::eventExitClean) {
      communication.request(protocol::requestPoll, picojson::value(), onPoll);
    }
  };
  // The callback runs inside poll and writes id 2 from there; the "exit" answer ends the chain, so
  // no third line is written.
  communication.request(protocol::requestPoll, picojson::value(), onPoll);
  answer(transport, R"({"id":1,"body":{"event":"no such event"}})");
  communication.poll();
  answer(transport, R"({"id":2,"body":{"event":"exit"}})");
  communication.poll();

  EXPECT_EQ(transport.writes(), (std::vector<std::string>{
                                    "{\"body\":null,\"id\":1,\"request\":\"poll\"}\n",
                                    "{\"body\":null,\"id\":2,\"request\":\"poll\"}\n",
                                }));
}

// An empty callback is accepted: the answer is consumed without a call, and the entry is gone
// afterwards, so a repeat is logged once at error level with the id in quotes and thrown with the
// short text.
TEST_F(ControlProtocol, AnswerWithoutBodyToAnEmptyCallbackIsAcceptedOnce) {
  LogCapture logs;
  communication.request(protocol::requestReady, picojson::value(), {});
  answer(transport, R"({"id":1})");
  EXPECT_NO_THROW(communication.poll());

  // The entry is gone: the same answer again is unknown.
  answer(transport, R"({"id":1})");
  EXPECT_EQ(whatOf([&] { communication.poll(); }), "Unknown command id");
  EXPECT_EQ(logs.count(Severity::error, "Unknown command id: '1'"), 1);
}

// A carriage return before the newline is ignored, and only the first value on a line is read, so
// id 99 is never looked up and no unknown-id error follows.
TEST_F(ControlProtocol, TextAfterTheValueIsIgnored) {
  int calls = 0;
  communication.request("a", picojson::value(), [&](const picojson::value&) { ++calls; });
  communication.request("b", picojson::value(), [&](const picojson::value&) { ++calls; });
  answer(transport, "{\"id\":1}\r");
  answer(transport, R"({"id":2,"body":1} {"id":99} trailing words)");
  communication.poll();
  EXPECT_EQ(calls, 2);
}

// processCommand takes one line as a character range without its newline. Empty and cut-off lines
// give the library's syntax errors, and a value that is not an object fails the object check. An
// id written with a fraction, an exponent, as a string, missing, or too large for 64 bits is not a
// 64-bit integer to the library. Integers without an entry are unknown. None of these runs the
// callback, and id 1 still answers afterwards.
TEST_F(ControlProtocol, MalformedAnswersThrowTheLibrarysTextAndLeaveTheRequestPending) {
  const std::string typeMismatch = R"x("type mismatch! call is<type>() before get<type>()" && is<int64_t>())x";
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"", "syntax error at line 1 near: "},
      {"{\"id\":1", "syntax error at line 1 near: "},
      {"{\"id\":1,\"body\":nul}", "syntax error at line 1 near: }"},
      {"[1]", "is<object>()"},
      {"7", "is<object>()"},
      {R"({"id":1.0})", typeMismatch},
      {R"({"id":1e0})", typeMismatch},
      {R"({"id":"1"})", typeMismatch},
      {R"({"body":null})", typeMismatch},
      {R"({"id":99999999999999999999})", typeMismatch},
      {R"({"id":2})", "Unknown command id"},
      {R"({"id":-1})", "Unknown command id"},
      {R"({"id":0})", "Unknown command id"},
  };
  int calls = 0;
  communication.request("a", picojson::value(), [&](const picojson::value&) { ++calls; });
  for (const auto& c : cases) {
    // The pointer points into c.line, which outlives the call made with it.
    const char* first = c.line.data();
    EXPECT_EQ(whatOf([&] { communication.processCommand(first, first + c.line.size()); }), c.error) << c.line;
  }
  EXPECT_EQ(calls, 0);
  const std::string valid = R"({"id":1})";
  communication.processCommand(valid.data(), valid.data() + valid.size());
  EXPECT_EQ(calls, 1);
}

// The throw is a std::runtime_error, and the error log names the method and carries the negative
// id as read.
TEST_F(ControlProtocol, UnknownIdIsLoggedBeforeItThrows) {
  LogCapture logs;
  const std::string line = R"({"id":-5})";
  EXPECT_THROW(communication.processCommand(line.data(), line.data() + line.size()), std::runtime_error);
  EXPECT_TRUE(logs.contains(Severity::error, "norvex::daemon::CommunicationSocket::processCommand",
                            "Unknown command id: '-5'"));
}

// The second answer to the same id finds no entry: it throws and is logged once, and the callback
// has run only once.
TEST_F(ControlProtocol, AnswerAlreadyAnsweredIsUnknown) {
  LogCapture logs;
  int calls = 0;
  communication.request("a", picojson::value(), [&](const picojson::value&) { ++calls; });
  answer(transport, R"({"id":1,"body":{}})");
  answer(transport, R"({"id":1,"body":{}})");
  EXPECT_EQ(whatOf([&] { communication.poll(); }), "Unknown command id");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(logs.count(Severity::error, "Unknown command id: '1'"), 1);
}

// The entry outlives a throwing callback: the same answer again finds it and runs the callback a
// second time, this time without a throw.
TEST_F(ControlProtocol, CallbackExceptionPassesThroughAndTheRequestStaysPending) {
  int calls = 0;
  communication.request("a", picojson::value(), [&](const picojson::value&) {
    if (++calls == 1) {
      throw std::runtime_error("handler failed");
    }
  });
  const std::string line = R"({"id":1})";
  EXPECT_EQ(whatOf([&] { communication.processCommand(line.data(), line.data() + line.size()); }), "handler failed");
  EXPECT_NO_THROW(communication.processCommand(line.data(), line.data() + line.size()));
  EXPECT_EQ(calls, 2);
}

// A refused write throws, yet id 1 stays used up, so the next request carries id 2 and is the only
// line recorded.
TEST_F(ControlProtocol, RefusedWriteThrowsAndTheIdIsUsedUp) {
  transport.refuseWrites(true);
  EXPECT_EQ(whatOf([&] { communication.request("a", picojson::value(), {}); }), "Unable to write data");
  transport.refuseWrites(false);
  communication.request("b", picojson::value(), {});
  ASSERT_EQ(transport.writes().size(), 1u);
  EXPECT_EQ(idOf(transport.writes()[0]), 2);
}

// poll follows the transport: true while connected, false once the peer has disconnected.
TEST_F(ControlProtocol, PollReportsTheTransportsConnection) {
  EXPECT_TRUE(communication.poll());
  transport.disconnect();
  EXPECT_FALSE(communication.poll());
}

// Three threads request while the main thread polls and a peer answers each request the moment
// it is written: every id from 1 to n is used once, every line leaves whole, and every answer
// finds its registration.
TEST_F(ControlProtocol, ConcurrentRequestsGetUniqueIdsAndEveryAnswerFindsItsEntry) {
  constexpr int threads = 3;
  constexpr int perThread = 200;
  // 3 × 200 = 600 requests, so the ids must run from 1 to 600.
  constexpr int total = threads * perThread;
  // The peer answers from inside the write hook, on the requesting thread, so answers queue up
  // while other threads are still writing; each body repeats its id.
  transport.onWrite([&](const std::string& line) {
    answer(transport, "{\"id\":" + std::to_string(idOf(line)) + ",\"body\":" + std::to_string(idOf(line)) + "}");
  });

  std::atomic<int> answered{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < perThread; ++i) {
        communication.request(protocol::requestPoll, picojson::value(), [&](const picojson::value&) { ++answered; });
      }
    });
  }
  // The 60-second deadline keeps a lost answer from hanging the test; only the main thread polls,
  // so every callback runs on it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answered < total && std::chrono::steady_clock::now() < deadline) {
    communication.poll();
  }
  for (auto& sender : senders) {
    sender.join();
  }

  EXPECT_EQ(answered, total);
  std::set<std::int64_t> ids;
  for (const auto& line : transport.writes()) {
    // The one newline must be the last character: a line interleaved with another thread's write
    // would carry it earlier or lack it.
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    ids.insert(idOf(line));
  }
  // 600 distinct ids with a minimum of 1 and a maximum of 600 means each id from 1 to 600 was used
  // exactly once.
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(total));
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), total);
}

// The asker blocks on its own thread; its answer is queued at write time, but only the main
// thread's poll delivers it and wakes the asker, whose reply is the answer's body.
TEST_F(ControlProtocol, BlockingRequestIsAnsweredFromThePollingThread) {
  LogCapture logs;
  transport.onWrite([&](const std::string& line) {
    answer(transport, "{\"id\":" + std::to_string(idOf(line)) + ",\"body\":{\"answer\":42}}");
  });
  std::atomic<bool> done{false};
  picojson::value reply;
  std::thread asker([&] {
    reply = communication.blockingRequest("question", picojson::value("why"));
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    communication.poll();
  }
  asker.join();

  EXPECT_EQ(reply.serialize(), R"({"answer":42})");
  // A blocking request uses the same wire form and id counter as an ordinary one.
  EXPECT_EQ(transport.writes().at(0), "{\"body\":\"why\",\"id\":1,\"request\":\"question\"}\n");
  EXPECT_TRUE(logs.contains(Severity::info, "norvex::daemon::CommunicationSocket::blockingRequest",
                            "Blocking for request response"));
}

// With no answer, the wait ends after about five seconds; the 4900 ms lower bound leaves room for
// timer slack, and 30 s caps a hang.
TEST_F(ControlProtocol, BlockingRequestGivesUpAfterFiveSecondsAndALateAnswerIsHarmless) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(whatOf([&] { communication.blockingRequest("question", picojson::value()); }), "Did not receive a reply");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::seconds(30));

  // The answer arrives after the caller has gone; handling it must not touch the caller's stack.
  answer(transport, R"({"id":1,"body":"late"})");
  // The late answer for id 1 is accepted by poll without throwing.
  EXPECT_NO_THROW(communication.poll());
}

} // namespace
} // namespace norvex::daemon
