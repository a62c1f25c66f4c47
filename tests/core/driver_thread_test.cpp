// The driver thread over a driver that mounts nothing and a control socket whose peer is the test:
// every state line, the requests it sends, the poll events, and the three ways a run ends.
#include "core/driver_thread.h"

#include "control/socket.h"
#include "platform/logging/log.h"
#include "platform/process/environment.h"
#include "platform/process/exit_code_error.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace norvex::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits for a state of the driver thread, which announces no change of it, by polling; the bound
// only keeps a broken run from hanging the suite. What the test's own fakes bring about is waited
// for on their condition variables instead.
template <class Predicate> bool eventually(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The controlling application's end, played by the test: lines written by the daemon are kept,
// lines the test queues are read by the next poll.
class PeerSocket : public Socket {
public:
  void readLine(const LineHandler& handler) override {
    std::deque<std::string> lines;
    {
      std::lock_guard lock(mutex);
      lines.swap(incoming);
    }
    for (auto& line : lines) {
      line += '\n';
      handler(line.data(), line.data() + line.size() - 1);
    }
  }
  void writeLine(const std::string& text) override {
    std::lock_guard lock(mutex);
    written.push_back(text);
    wroteLine.notify_all();
  }
  bool isConnected() const override { return true; }

  void answer(const std::string& line) {
    std::lock_guard lock(mutex);
    incoming.push_back(line);
  }
  std::vector<std::string> writes() const {
    std::lock_guard lock(mutex);
    return written;
  }
  // Waits until `line` was written; false after 20 s.
  bool awaitWrite(const std::string& line) {
    std::unique_lock lock(mutex);
    return wroteLine.wait_for(lock, 20s,
                              [&] { return std::find(written.begin(), written.end(), line) != written.end(); });
  }

private:
  mutable std::mutex mutex;
  std::condition_variable wroteLine;
  std::deque<std::string> incoming;
  std::vector<std::string> written;
};

// What the fake driver does and what happened to it; shared with the test thread.
struct DriverScript {
  std::mutex mutex;
  std::condition_variable changed;
  bool mountOpen = true;   // false: the mount waits until the test opens it
  bool mountFails = false; // exec returns `result` without mounting
  bool throws = false;     // exec throws a std::runtime_error
  int thrownCode = 0;      // with `throws`, non-zero: an ExitCodeError carrying this code instead
  bool endOutside = false; // the volume is unmounted from outside
  std::uint32_t result = 4;
  bool stopped = false;
  bool cleanExitAtStop = false;
  int finishCalls = 0;
  std::int64_t usedSizeAtCreation = -1;
  std::int64_t usedSizeAtStop = -1;
  bool execEntered = false; // the driver's exec runs: the state is Mounting

  void set(bool DriverScript::*flag) {
    std::lock_guard lock(mutex);
    this->*flag = true;
    changed.notify_all();
  }
  // Waits until `flag` is set; false after 20 s.
  bool await(bool DriverScript::*flag) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return this->*flag; });
  }
};

// Mounts nothing: reports the mount and the unmount from a thread of its own, as the volume's
// callback thread would, and returns its scripted result once stopped or unmounted from outside.
class FakeDriver : public Driver {
public:
  explicit FakeDriver(DriverScript& script) : script(script) {}

  std::uint32_t exec() override {
    {
      std::lock_guard lock(script.mutex);
      script.usedSizeAtCreation = signals().usedSize();
      script.execEntered = true;
      script.changed.notify_all();
    }
    if (script.throws && script.thrownCode != 0) {
      throw ExitCodeError(script.thrownCode, "storage refused");
    }
    if (script.throws) {
      throw std::runtime_error("mount exploded");
    }
    if (script.mountFails) {
      return script.result;
    }
    {
      std::unique_lock lock(script.mutex);
      script.changed.wait(lock, [&] { return script.mountOpen; });
    }
    std::thread([this] { signals().mounted(); }).join();
    {
      std::unique_lock lock(script.mutex);
      script.changed.wait(lock, [&] { return script.stopped || script.endOutside; });
    }
    std::thread([this] { signals().unmounted(); }).join();
    return script.result;
  }
  void stop() override {
    std::lock_guard lock(script.mutex);
    script.stopped = true;
    script.cleanExitAtStop = signals().cleanExit();
    script.usedSizeAtStop = signals().usedSize();
    script.changed.notify_all();
  }
  void finish() override {
    std::lock_guard lock(script.mutex);
    ++script.finishCalls;
  }

private:
  DriverScript& script;
};

const std::string firstPoll = R"({"body":null,"id":1,"request":"poll"})";

std::string readyLine(int id) {
  return R"({"body":{"pid":)" + std::to_string(processId()) + R"(},"id":)" + std::to_string(id) +
         R"(,"request":"ready"})";
}

// Holds a thread back until the test opens it.
class Gate {
public:
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

class DriverThreadTest : public ::testing::Test {
protected:
  void SetUp() override {
    log::setMaxSeverity(log::Severity::debug);
    settings.method = EncryptionMethod::AES_CTR_256;
    settings.storage = storage.u16string();
    settings.mount = u"/nonexistent/mount";
    settings.key.assign(64, u'7');
  }
  void TearDown() override { log::setMaxSeverity(log::Severity::info); }

  DriverThread::DriverFactory fake() {
    return [this] { return std::make_unique<FakeDriver>(script); };
  }
  // Answers the poll with id `id` and lets the main loop's pass handle it.
  void answerPoll(int id, const std::string& body) {
    peer.answer(R"({"id":)" + std::to_string(id) + R"(,"body":)" + body + "}");
    communication.poll();
  }

  test::TempFolder storageFolder{"norvex-driver-thread"};
  fs::path storage = storageFolder.path();
  Settings settings;
  PeerSocket peer;
  CommunicationSocket communication{peer};
  DriverScript script;
  test::LogCapture logLines;
};

TEST_F(DriverThreadTest, ExitEventUnmountsJoinsAndEndsWithTheDriversCode) {
  {
    DriverThread thread(communication, settings, fake());
    thread.start();
    ASSERT_TRUE(peer.awaitWrite(readyLine(2)));
    EXPECT_EQ(peer.writes().front(), firstPoll);
    EXPECT_FALSE(thread.isStopped());

    answerPoll(1, R"({"event":"exit"})");
    EXPECT_TRUE(thread.isStopped());
    EXPECT_EQ(thread.getExitCode(), 4);
    EXPECT_TRUE(script.stopped);
    EXPECT_FALSE(script.cleanExitAtStop);
    EXPECT_EQ(script.finishCalls, 2); // once on the driver thread, once after the join
    EXPECT_EQ(peer.writes().size(), 2u) << "no poll after an exit event";
  }
  const std::vector<std::string> expected = {"FS thread starting",
                                             "Driver thread started",
                                             "DriverThread::exec",
                                             "FS driver started",
                                             "FS driver mounting",
                                             "FS driver mounted",
                                             "Got exit event: exit",
                                             "FS driver unmounting",
                                             "FS driver unmounted",
                                             "FS driver stopping",
                                             "DriverThread::stop: Driver thread joined",
                                             "FS driver stopped"};
  std::vector<std::string> seen;
  for (const auto& line : logLines.messages()) {
    if (std::find(expected.begin(), expected.end(), line) != expected.end()) {
      seen.push_back(line);
    }
  }
  // "Driver thread started" races the thread's first lines; everything else is ordered.
  auto withoutStarted = [](std::vector<std::string> lines) {
    lines.erase(std::remove(lines.begin(), lines.end(), "Driver thread started"), lines.end());
    return lines;
  };
  EXPECT_EQ(withoutStarted(seen), withoutStarted(expected));
  EXPECT_EQ(logLines.count("Driver thread started"), 1);
  EXPECT_TRUE(logLines.startsWith("DriverThread::exec - mount: '" + storage.string() +
                                  "' to '/nonexistent/mount' (loaded from syncsetting"));
}

TEST_F(DriverThreadTest, ExitCleanMarksTheDriverBeforeItStops) {
  DriverThread thread(communication, settings, fake());
  thread.start();
  ASSERT_TRUE(peer.awaitWrite(readyLine(2)));
  answerPoll(1, R"({"event":"exit_clean"})");
  EXPECT_TRUE(script.stopped);
  EXPECT_TRUE(script.cleanExitAtStop);
  EXPECT_EQ(logLines.count("Got exit event: exit_clean"), 1);
  EXPECT_EQ(thread.getExitCode(), 4);
}

TEST_F(DriverThreadTest, LogSizeAndUnknownEventsActAndPollAgain) {
  DriverThread thread(communication, settings, fake());
  thread.start();
  ASSERT_TRUE(peer.awaitWrite(readyLine(2)));

  log::setMaxSeverity(log::Severity::warning);
  answerPoll(1, R"({"event":"log","level":"VERB"})");
  EXPECT_EQ(logLines.count("Changing log severity to VERB"), 1) << "logged even though the level was warning";
  EXPECT_EQ(log::maxSeverity(), log::Severity::verbose);
  EXPECT_EQ(peer.writes().back(), R"({"body":null,"id":3,"request":"poll"})");

  // Levels that name no severity change nothing and log nothing, but the poll goes on.
  answerPoll(3, R"({"event":"log","level":"none"})");
  answerPoll(4, R"({"event":"log","level":"7"})");
  EXPECT_EQ(log::maxSeverity(), log::Severity::verbose);
  EXPECT_FALSE(logLines.startsWith("Changing log severity to NONE"));

  answerPoll(5, R"({"event":"size_info","size":"123abc"})");
  EXPECT_EQ(logLines.count("Changing used size to 123abc"), 1);

  answerPoll(6, R"({"event":"something new"})");
  EXPECT_EQ(peer.writes().back(), R"({"body":null,"id":7,"request":"poll"})");

  answerPoll(7, R"({"event":"exit"})");
  EXPECT_EQ(thread.getExitCode(), 4);
}

TEST_F(DriverThreadTest, UsedSizeReachesTheDriverEvenBeforeItExists) {
  // The first poll goes out before the driver is made: hold the making until it is answered.
  Gate gate;
  DriverThread thread(communication, settings, [&] {
    gate.wait();
    return std::make_unique<FakeDriver>(script);
  });
  thread.start();
  ASSERT_TRUE(peer.awaitWrite(firstPoll));
  answerPoll(1, R"({"event":"size_info","size":"4096"})");
  gate.open();
  ASSERT_TRUE(peer.awaitWrite(readyLine(3)));
  EXPECT_EQ(script.usedSizeAtCreation, 4096);

  answerPoll(2, R"({"event":"size_info","size":"  -12 bytes"})");
  EXPECT_EQ(logLines.count("Changing used size to   -12 bytes"), 1);
  answerPoll(4, R"({"event":"exit"})");
  EXPECT_EQ(script.usedSizeAtStop, -12);
}

TEST_F(DriverThreadTest, MalformedPollAnswersThrowAndSendNoFurtherPoll) {
  struct Case {
    std::string body;
    std::string what;
  };
  const std::string stringMismatch = R"x("type mismatch! call is<type>() before get<type>()" && is<std::string>())x";
  const std::vector<Case> cases = {
      {R"("exit")", "is<object>()"},
      {R"({"event":1})", stringMismatch},
      {R"({"event":"log"})", stringMismatch},
      {R"({"event":"size_info","size":5})", stringMismatch},
      {R"({"event":"size_info","size":"abc"})", "invalid stoll argument"},
      {R"({"event":"size_info","size":"99999999999999999999"})", "stoll argument out of range"},
  };
  DriverThread thread(communication, settings, fake());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::size_t before = peer.writes().size();
    try {
      thread.onPoll(picojson::value([&] {
        picojson::value v;
        picojson::parse(v, c.body);
        return v;
      }()));
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.what);
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(e.what(), c.what);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.what);
    }
    EXPECT_EQ(peer.writes().size(), before);
  }
}

TEST_F(DriverThreadTest, UnmountFromOutsideStopsTheThreadByItself) {
  {
    DriverThread thread(communication, settings, fake());
    thread.start();
    ASSERT_TRUE(peer.awaitWrite(readyLine(2)));
    script.set(&DriverScript::endOutside);
    ASSERT_TRUE(eventually([&] { return thread.isStopped(); }));
    EXPECT_EQ(thread.getExitCode(), 4);
    ASSERT_TRUE(eventually([&] { return logLines.count("FS driver stopped") == 1; }));
    EXPECT_FALSE(script.stopped) << "the driver ended by itself; nothing asked it to stop";
    EXPECT_EQ(script.finishCalls, 1);
  }
  EXPECT_EQ(logLines.count("FS driver unmounted"), 1);
  EXPECT_EQ(logLines.count("FS driver stopping"), 1);
  // The thread does not try to join itself: nothing fails on the way.
  EXPECT_FALSE(logLines.startsWith("DriverThread::stop: Caught exception: "));
  EXPECT_EQ(logLines.count("DriverThread::stop: the driver ended on its own"), 1);
  EXPECT_EQ(logLines.count("DriverThread::stop: Driver thread joined"), 0);
  // The destructor joins the finished thread and sets Stopped once more.
  EXPECT_EQ(logLines.count("FS driver stopped"), 2);
}

TEST_F(DriverThreadTest, StopDuringTheMountUnmountsWhenItIsReportedAndSendsNoReady) {
  script.mountOpen = false;
  DriverThread thread(communication, settings, fake());
  thread.start();
  ASSERT_TRUE(script.await(&DriverScript::execEntered));
  std::thread stopper([&] { thread.stop(); });
  ASSERT_TRUE(eventually([&] { return thread.isStopRequested(); }));
  script.set(&DriverScript::mountOpen);
  stopper.join();

  EXPECT_TRUE(script.stopped);
  EXPECT_EQ(logLines.count("FS driver mounted"), 1);
  EXPECT_EQ(logLines.count("FS driver unmounting"), 1);
  EXPECT_EQ(peer.writes(), std::vector<std::string>{firstPoll});
  EXPECT_EQ(thread.getExitCode(), 4);

  thread.stop(); // a second stop returns at once
  EXPECT_EQ(logLines.count("DriverThread::stop: Driver thread joined"), 1);
}

TEST_F(DriverThreadTest, StopBeforeTheMountBeganEndsWith209) {
  // The driver is being made when the stop comes: exec gives up at Mounting, the driver never runs.
  Gate gate;
  DriverThread thread(communication, settings, [&] {
    gate.wait();
    return std::make_unique<FakeDriver>(script);
  });
  thread.start();
  ASSERT_TRUE(peer.awaitWrite(firstPoll));
  std::thread stopper([&] { thread.stop(); });
  ASSERT_TRUE(eventually([&] { return thread.isStopRequested(); }));
  gate.open();
  stopper.join();

  EXPECT_TRUE(thread.isStopped());
  EXPECT_EQ(thread.getExitCode(), exitNotRun);
  EXPECT_EQ(thread.getExitCode(), 209);
  EXPECT_FALSE(script.execEntered) << "the driver's exec never ran";
  EXPECT_FALSE(script.stopped) << "nothing was mounted, so nothing was unmounted";
  EXPECT_EQ(script.finishCalls, 1) << "finish once, after the join";
  EXPECT_EQ(peer.writes(), std::vector<std::string>{firstPoll});
  EXPECT_EQ(logLines.count("FS driver mounting"), 1);
  EXPECT_EQ(logLines.count("FS driver mounted"), 0);
  EXPECT_EQ(logLines.count("FS driver stopping"), 0);
  EXPECT_EQ(logLines.count("DriverThread::stop: Driver thread joined"), 1);
  EXPECT_EQ(logLines.count("FS driver stopped"), 1);
}

TEST_F(DriverThreadTest, FailedMountAndDriverErrorsEndWithTheirCodes) {
  struct Case {
    bool throws;
    std::uint32_t result;
    int exitCode;
    int thrownCode = 0;
  };
  for (const Case c : {Case{false, 215, 215}, Case{false, 210, 210}, Case{true, 4, 217},
                       Case{true, 4, exitStorageInUse, exitStorageInUse}}) {
    SCOPED_TRACE(c.exitCode);
    DriverScript localScript;
    localScript.mountFails = !c.throws;
    localScript.throws = c.throws;
    localScript.thrownCode = c.thrownCode;
    localScript.result = c.result;
    PeerSocket localPeer;
    CommunicationSocket localCommunication(localPeer);
    DriverThread thread(localCommunication, settings, [&] { return std::make_unique<FakeDriver>(localScript); });
    thread.start();
    ASSERT_TRUE(eventually([&] { return thread.isStopped(); }));
    EXPECT_EQ(thread.getExitCode(), c.exitCode);
    EXPECT_EQ(localPeer.writes(), std::vector<std::string>{firstPoll});
  }
  EXPECT_EQ(logLines.count("Error: mount exploded"), 1);
}

} // namespace
} // namespace norvex::daemon
