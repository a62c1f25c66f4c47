// DriverThread: runs the volume's driver on a thread of its own, so the main thread stays free to
// serve the control channel. Tracks the run in a small state machine (every transition logged),
// tells the controlling application when the volume is mounted, keeps one "poll" open towards it
// and acts on the events that come back, and stops the driver, unmounting when needed. Its exit
// code becomes the daemon's.
//
// Ownership: refers to the communication socket and the settings, which outlive it; owns the
// driver from `exec` until the state Stopped, and the thread.
// Threading: the main thread calls `start`, `isStopped`, `stop`, `getExitCode`, `onPoll` (from the
// control dispatch) and the destructor; the driver thread runs `exec`; the volume's callback thread
// delivers the mounted and unmounted notifications. `stop` is safe from any of them.
#pragma once

#include "control/communication_socket.h"
#include "driver/driver.h"
#include "platform/process/exit_codes.h"
#include "settings/settings.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <picojson.h>

namespace norvex::daemon {

enum class DriverState : std::int32_t {
  None = 0,
  ThreadStarting = 1,
  DriverStarted = 2,
  Mounting = 3,
  Mounted = 4,
  Unmounting = 5,
  Unmounted = 6,
  Stopping = 7,
  Stopped = 8,
};

class DriverThread {
public:
  // Makes the driver that `exec` runs, on the driver thread; the run of the daemon picks it
  // (core/run.cpp). May throw: the run then ends with exitException (or an ExitCodeError's code).
  using DriverFactory = std::function<std::unique_ptr<Driver>()>;

  // Starts nothing. `settings` is only logged.
  DriverThread(CommunicationSocket& communicationSocket, const Settings& settings, DriverFactory makeDriver);
  DriverThread(const DriverThread&) = delete;
  DriverThread& operator=(const DriverThread&) = delete;
  // Joins the thread if it can still be joined, then sets Stopped (destroying the driver).
  ~DriverThread();

  // Begins the run on a new thread; called once. Throws std::system_error when no thread starts.
  void start();
  // True from Stopping on.
  bool isStopped();
  // True once `stop` has been called; lets a watcher know that a stop is on its way.
  bool isStopRequested();
  // Asks the run to end (unmounting when mounted) and waits for the thread; later calls return at
  // once. From the driver thread itself the wait is skipped (a thread cannot join itself). The
  // driver serves what programs still hold open until they close it; a stop signal that arrives
  // during the wait insists, and the driver stops serving at once.
  void stop();
  int getExitCode() const { return exitCode.load(); }

  // The body of the thread.
  void exec();
  // Records, logs and acts on a transition; false once a stop has been requested.
  bool setState(DriverState newState);
  // Sends one "poll" whose answer goes to `onPoll`.
  void sendPoll();
  // The answer to a "poll": exit, exit_clean, log, size_info or anything else (ignored). Throws
  // picojson's type errors on a malformed body, and std::invalid_argument "invalid stoll argument" or
  // std::out_of_range "stoll argument out of range" on a size without a number (parseDecimal).
  void onPoll(const picojson::value& body);

private:
  const Settings& settings;
  CommunicationSocket& communicationSocket;
  DriverFactory makeDriver;

  // Lock order: this mutex first, then the communication socket's request lock ("ready" is sent
  // while holding it). Recursive because setState(Mounted) moves on to setState(Unmounting), and
  // `stop` holds it across setState(Unmounting). Guards `state`, `stopRequested`, `driver` (its
  // creation, its destruction and every use from the control side) and `usedSize`. Never held
  // across the join.
  std::recursive_mutex mutex;
  DriverState state = DriverState::None;
  bool stopRequested = false;
  std::unique_ptr<Driver> driver;
  // A used size that arrived before the driver existed, handed to it when it is made.
  std::optional<std::int64_t> usedSize;

  // Waits until `exec` has ended; insists once when a stop signal comes meanwhile.
  void awaitEnd(int stopSignalsBefore);

  // `execEnded` is set as `exec` ends, under `endMutex` (a leaf lock).
  std::mutex endMutex;
  std::condition_variable endChanged;
  bool execEnded = false;

  std::thread thread;
  // Read by the main thread as soon as it sees Stopping, so written before that state is set.
  std::atomic<int> exitCode{exitNotRun};
  std::atomic<bool> exitRequested{false};
};

} // namespace norvex::daemon
