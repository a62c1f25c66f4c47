#include "core/driver_thread.h"

#include "control/protocol.h"
#include "platform/crash/crash_handler.h"
#include "platform/logging/log.h"
#include "platform/process/environment.h"
#include "platform/process/exit_code_error.h"
#include "platform/process/stop_signals.h"
#include "settings/decimal.h"

#include <chrono>
#include <string>
#include <system_error>

namespace norvex::daemon {
namespace {

const char* stateLine(DriverState state) {
  switch (state) {
  case DriverState::None: return nullptr;
  case DriverState::ThreadStarting: return "FS thread starting";
  case DriverState::DriverStarted: return "FS driver started";
  case DriverState::Mounting: return "FS driver mounting";
  case DriverState::Mounted: return "FS driver mounted";
  case DriverState::Unmounting: return "FS driver unmounting";
  case DriverState::Unmounted: return "FS driver unmounted";
  case DriverState::Stopping: return "FS driver stopping";
  case DriverState::Stopped: return "FS driver stopped";
  }
  return nullptr;
}

} // namespace

DriverThread::DriverThread(CommunicationSocket& communicationSocket, const Settings& settings, DriverFactory makeDriver)
    : settings(settings), communicationSocket(communicationSocket), makeDriver(std::move(makeDriver)) {}

DriverThread::~DriverThread() {
  if (thread.joinable()) {
    thread.join();
    setState(DriverState::Stopped);
  }
}

bool DriverThread::setState(DriverState newState) {
  std::lock_guard lock(mutex);
  state = newState;
  if (const char* line = stateLine(newState)) {
    LOG_INFO << line;
  }
  if (newState == DriverState::Mounted) {
    if (stopRequested) {
      // The stop came while the mount was under way: unmount now, and never announce the drive.
      setState(DriverState::Unmounting);
      if (driver) {
        driver->stop();
      }
    } else {
      picojson::object body;
      body[protocol::keyPid] = picojson::value(static_cast<std::int64_t>(processId()));
      communicationSocket.request(protocol::requestReady, picojson::value(body), {});
    }
  } else if (newState == DriverState::Stopped) {
    driver.reset();
  }
  return !stopRequested;
}

void DriverThread::start() {
  setState(DriverState::ThreadStarting);
  {
    // The new thread may reach stop() at once, and stop() reads `thread`: the new thread needs
    // this lock before it does anything, so it sees the assignment finished.
    std::lock_guard lock(mutex);
    thread = std::thread(&DriverThread::exec, this);
  }
  LOG_INFO << "Driver thread started";
}

bool DriverThread::isStopped() {
  std::lock_guard lock(mutex);
  return state == DriverState::Stopping || state == DriverState::Stopped;
}

bool DriverThread::isStopRequested() {
  std::lock_guard lock(mutex);
  return stopRequested;
}

void DriverThread::exec() {
  // However the body ends, a stop waiting for it learns so.
  struct EndNotice {
    DriverThread& owner;
    ~EndNotice() {
      std::lock_guard lock(owner.endMutex);
      owner.execEnded = true;
      owner.endChanged.notify_all();
    }
  } endNotice{*this};
  // The volume's requests are served on this thread: an overflow of its stack is reported too.
  Platform::prepareThreadForCrashReports();
  try {
    LOG_DEBUG << "DriverThread::exec";
    LOG_DEBUG << "DriverThread::exec - mount: '" << settings.storage << "' to '" << settings.mount
              << "' (loaded from syncsetting - on load, credentials should be read as well)";
    if (!setState(DriverState::DriverStarted)) {
      return;
    }
    sendPoll();
    {
      std::unique_ptr<Driver> made = makeDriver();
      made->signals().setCallbacks(
          {[this] { setState(DriverState::Mounted); }, [this] { setState(DriverState::Unmounted); }});
      std::lock_guard lock(mutex);
      driver = std::move(made);
      if (usedSize) {
        driver->signals().setUsedSize(*usedSize);
      }
    }
    if (!setState(DriverState::Mounting)) {
      return;
    }
    // The driver lives until Stopped, which only this thread's own stop, the main thread's stop
    // after the join, or the destructor after the join can set: it outlives this call.
    exitCode = static_cast<int>(driver->exec());
    setState(DriverState::Stopping);
    if (exitRequested) {
      driver->finish();
      return;
    }
    stop();
  } catch (const std::exception& e) {
    // An error that ends the run is logged as one, so that a log at the usual level holds it.
    LOG_ERROR << "Error: " << e.what();
    exitCode = exitCodeFor(e);
    setState(DriverState::Stopping);
  } catch (...) {
    LOG_INFO << "Unknown exception, crashing";
    exitCode = exitUnknownException;
    throw;
  }
}

void DriverThread::awaitEnd(int stopSignalsBefore) {
  std::unique_lock lock(endMutex);
  bool insisted = false;
  while (!endChanged.wait_for(lock, std::chrono::milliseconds(100), [this] { return execEnded; })) {
    if (!insisted && stopSignalCount() > stopSignalsBefore) {
      insisted = true;
      lock.unlock();
      LOG_INFO << "DriverThread::stop: asked again, closing what is still open";
      {
        std::lock_guard stateLock(mutex);
        if (driver) {
          driver->stopNow();
        }
      }
      lock.lock();
    }
  }
}

void DriverThread::stop() {
  const int stopSignalsBefore = stopSignalCount();
  bool calledFromDriverThread = false;
  {
    std::lock_guard lock(mutex);
    if (state == DriverState::Stopped || stopRequested) {
      return;
    }
    stopRequested = true;
    calledFromDriverThread = thread.get_id() == std::this_thread::get_id();
    if (state == DriverState::Mounted) {
      setState(DriverState::Unmounting);
      driver->stop();
    }
  }
  if (calledFromDriverThread) {
    // The driver ended on its own and this is its thread's last step: there is nothing to wait
    // for, and the destructor joins the thread once it has ended.
    LOG_DEBUG << "DriverThread::stop: the driver ended on its own";
  } else {
    try {
      if (thread.joinable()) {
        awaitEnd(stopSignalsBefore);
      }
      thread.join();
      LOG_INFO << "DriverThread::stop: Driver thread joined";
    } catch (const std::system_error& e) {
      LOG_DEBUG << "DriverThread::stop: Caught exception: " << e.what();
    }
  }
  std::lock_guard lock(mutex);
  if (driver) {
    driver->finish();
  }
  setState(DriverState::Stopped);
}

void DriverThread::sendPoll() {
  communicationSocket.request(protocol::requestPoll, picojson::value(),
                              [this](const picojson::value& body) { onPoll(body); });
}

void DriverThread::onPoll(const picojson::value& body) {
  const std::string event = body.get(protocol::keyEvent).get<std::string>();
  if (event == protocol::eventExit || event == protocol::eventExitClean) {
    LOG_INFO << "Got exit event: " << event;
    exitRequested = true;
    if (event == protocol::eventExitClean) {
      std::lock_guard lock(mutex);
      if (driver) {
        driver->signals().setCleanExit(true);
      }
    }
    stop();
    return;
  }
  if (event == protocol::eventLog) {
    const log::Severity level = log::severityFromString(body.get(protocol::keyLevel).get<std::string>());
    if (level != log::Severity::none) {
      // Always logged, whatever the old and the new level.
      log::setMaxSeverity(log::Severity::info);
      LOG_INFO << "Changing log severity to " << log::severityToString(level);
      log::setMaxSeverity(level);
    }
  } else if (event == protocol::eventSizeInfo) {
    const std::string text = body.get(protocol::keySize).get<std::string>();
    LOG_INFO << "Changing used size to " << text;
    const std::int64_t size = parseDecimal(text);
    std::lock_guard lock(mutex);
    if (driver) {
      driver->signals().setUsedSize(size);
    } else {
      usedSize = size;
    }
  }
  sendPoll();
}

} // namespace norvex::daemon
