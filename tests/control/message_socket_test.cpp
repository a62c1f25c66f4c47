// Framing cases that depend on exactly where reads split, driven through a scripted transport.
// The same rules over a real pipe are in windows_socket_test.cpp.
#include "control/message_socket.h"

#include "scripted_transport.h"
#include "support/log_capture.h"
#include "support/thrown_message.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace norvex::daemon {
namespace {

using log::Severity;
using test::LogCapture;
using test::ScriptedTransport;

// Inputs are sized from the socket's own buffer capacity, so each case keeps hitting the same
// boundary whatever that capacity is.
constexpr std::size_t capacity = MessageSocket::bufferCapacity;

// Runs one readLine pass and keeps each handler range as a string without its newline; a pass ends
// when the script yields nothing, so one call sees only the chunks queued before the next pause.
std::vector<std::string> readLines(ScriptedTransport& transport) {
  std::vector<std::string> lines;
  transport.readLine([&](const char* first, const char* last) { lines.emplace_back(first, last); });
  return lines;
}

TEST(MessageSocketFraming, LineEndingExactlyAtTheBufferEndIsDeliveredAndTheBufferEmptied) {
  LogCapture logs;
  ScriptedTransport transport;
  // capacity - 1 bytes plus the newline fill the buffer exactly; the line must still come out
  // whole, with one "incomplete" info record and one "buffer full" record, and "next" then starts
  // in an emptied buffer.
  const std::string longest(capacity - 1, 'a');
  transport.deliver(longest + "\n");
  transport.deliver("next\n");

  EXPECT_EQ(readLines(transport), (std::vector<std::string>{longest, "next"}));
  EXPECT_EQ(logs.count(Severity::info, "Incomplete command read from pipe."), 1);
  EXPECT_EQ(logs.count(Severity::verbose, "Buffer full, moving contents"), 1);
}

TEST(MessageSocketFraming, PartialTailIsMovedToTheFrontWhenTheBufferFills) {
  LogCapture logs;
  ScriptedTransport transport;
  // "first\n" plus the start of a long line fill the buffer exactly.
  const std::string start(capacity - 6, 'b');
  transport.deliver("first\n" + start);
  // The pause ends the first pass right after the move, so the second pass must finish a line
  // begun in the first.
  transport.pause();
  transport.deliver("c\n");

  EXPECT_EQ(readLines(transport), (std::vector<std::string>{"first"}));
  EXPECT_EQ(logs.count(Severity::verbose, "Buffer full, moving contents"), 1);
  EXPECT_TRUE(
      logs.contains(Severity::verbose, "norvex::daemon::MessageSocket::readLine", "Buffer full, moving contents"));
  EXPECT_EQ(readLines(transport), (std::vector<std::string>{start + "c"}));
}

TEST(MessageSocketFraming, LineSpanningSeveralBuffersIsDroppedWholeWithOneRecordPerFill) {
  LogCapture logs;
  ScriptedTransport transport;
  // Three full buffers and a remainder before the newline.
  transport.deliver(std::string(3 * capacity + 100, 'x') + "\nafter\n");

  EXPECT_EQ(readLines(transport), (std::vector<std::string>{"after"}));
  EXPECT_EQ(logs.count(Severity::error, "Received message larger than 65536, skipping."), 3);
  EXPECT_EQ(logs.count(Severity::info, "Incomplete command read from pipe."), 3);
}

// Dropping that starts on a full buffer survives two pauses: "rest of the long line" is discarded
// too, and the whole line costs one error record.
TEST(MessageSocketFraming, DroppingGoesOnAcrossPassesUntilTheNewline) {
  LogCapture logs;
  ScriptedTransport transport;
  transport.deliver(std::string(capacity, 'x'));
  transport.pause();
  transport.deliver("rest of the long line");
  transport.pause();
  transport.deliver("\nok\n");

  EXPECT_TRUE(readLines(transport).empty());
  EXPECT_TRUE(readLines(transport).empty());
  EXPECT_EQ(readLines(transport), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(logs.count(Severity::error, "Received message larger than 65536, skipping."), 1);
  const std::string readLine = "norvex::daemon::MessageSocket::readLine";
  EXPECT_TRUE(logs.contains(Severity::error, readLine, "Received message larger than 65536, skipping."));
  EXPECT_TRUE(logs.contains(Severity::info, readLine, "Incomplete command read from pipe."));
}

// A throwing handler leaves its line unconsumed: the next pass delivers "a" again before "b".
TEST(MessageSocketFraming, LineWhoseHandlerThrowsStaysForTheNextPass) {
  ScriptedTransport transport;
  transport.deliver("a\n");
  int calls = 0;
  EXPECT_THROW(transport.readLine([&](const char*, const char*) {
    ++calls;
    throw std::runtime_error("handler failed");
  }),
               std::runtime_error);
  EXPECT_EQ(calls, 1);

  transport.deliver("b\n");
  EXPECT_EQ(readLines(transport), (std::vector<std::string>{"a", "b"}));
}

// "tw" stays buffered across the pause and joins "o\n"; the third pass finds an empty script and
// yields nothing.
TEST(MessageSocketFraming, PassEndsWhenTheTransportHasNothing) {
  ScriptedTransport transport;
  transport.deliver("one\ntw");
  transport.pause();
  transport.deliver("o\n");

  EXPECT_EQ(readLines(transport), (std::vector<std::string>{"one"}));
  EXPECT_EQ(readLines(transport), (std::vector<std::string>{"two"}));
  EXPECT_TRUE(readLines(transport).empty());
}

// writeLine appends exactly one newline and passes the whole line to writeData in one call; empty
// text becomes a lone "\n".
TEST(MessageSocketWriting, EachLineIsOneWriteWithOneNewline) {
  ScriptedTransport transport;
  transport.writeLine(R"({"body":null,"id":1,"request":"poll"})");
  transport.writeLine("");
  EXPECT_EQ(transport.writes(), (std::vector<std::string>{"{\"body\":null,\"id\":1,\"request\":\"poll\"}\n", "\n"}));
}

TEST(MessageSocketWriting, RefusedWriteThrows) {
  ScriptedTransport transport;
  transport.refuseWrites(true);
  EXPECT_EQ(test::thrownMessage<std::runtime_error>([&] { transport.writeLine("x"); }), "Unable to write data");
}

} // namespace
} // namespace norvex::daemon
