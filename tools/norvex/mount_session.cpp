#include "mount_session.h"

#include "console_commands.h"
#include "control/protocol.h"
#include "control_peer.h"
#include "crash_reports.h"
#include "daemon_exit.h"
#include "drive_records.h"
#include "host/background.h"
#include "host/child_process.h"
#include "host/console_input.h"
#include "host/control_listener.h"
#include "host/crash_report_server.h"
#include "host/process_signals.h"
#include "platform/process/stop_signals.h"
#include "platform/text/error_text.h"
#include "storage_usage.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace norvex::tool {
namespace {

using Clock = std::chrono::steady_clock;

// How often the storage folder is measured while the drive is mounted, at most (a folder that
// takes long to walk is walked less often).
constexpr auto sizeInterval = std::chrono::seconds(2);
// How long one pass of the loop waits for the daemon to say something.
constexpr int passMilliseconds = 50;

std::uint64_t fileSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// Removes the drive's record when the session ends, however it ends.
struct RecordGuard {
  std::string path;
  ~RecordGuard() {
    if (!path.empty()) {
      removeDriveRecord(path);
    }
  }
};

} // namespace

std::string lastLogLine(const std::string& logFile, std::uint64_t from) {
  std::ifstream in(logFile, std::ios::binary);
  if (!in || !in.seekg(static_cast<std::streamoff>(from))) {
    return "";
  }
  std::string last;
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) {
      last = line;
    }
  }
  return last;
}

namespace {

// What one mount keeps between passes of its loop.
struct SessionState {
  bool ready = false;
  int signalsHandled = 0;
  bool confirmingDeletion = false;
  bool manualSize = false;
  std::optional<std::uint64_t> sizeSent;
  Clock::time_point nextSizeCheck{};
};

// Names the reports of crashes that happened while no mount of ours was listening.
void reportEarlierCrashes() {
  for (const auto& name : takeUnmentionedCrashReports()) {
    std::cerr << "norvex: norvexd crashed during an earlier mount; its report: " << crashFolder() << "/" << name
              << std::endl;
  }
}

void keepCrashReports(CrashReportServer& crashServer) {
  for (const auto& report : crashServer.collect()) {
    try {
      std::cerr << "norvex: norvexd crashed; its report: " << saveCrashReport(report) << std::endl;
    } catch (const std::exception& error) {
      std::cerr << "norvex: norvexd crashed, and its report could not be kept: " << error.what() << std::endl;
    }
  }
}

// Records the drive and tells the user (or the waiting background parent) that it is mounted.
void announceReady(const MountPlan& plan, const SessionOptions& options, const ChildProcess& norvexd,
                   RecordGuard& record, std::int64_t pid) {
  try {
    const int self = currentProcessId();
    record.path = saveDriveRecord(DriveRecord{plan.storage, plan.mount, self, norvexd.pid(), plan.daemonOutput,
                                              processStartTime(self).value_or(0)});
  } catch (const std::exception& error) {
    std::cerr << "norvex: the drive is mounted, but norvex status will not list it: " << error.what() << std::endl;
  }
  std::ostringstream message;
  message << "Drive ready at " << plan.mount << " (norvexd pid " << pid << ", storage " << plan.storage << ").";
  if (options.background) {
    message << "\nServed in the background by norvex pid " << currentProcessId() << "; unmount it with: norvex unmount "
            << plan.mount << "\n";
    options.background->reportReady(message.str(), plan.daemonOutput.empty() ? "/dev/null" : plan.daemonOutput);
  } else {
    std::cout << message.str() << (options.console ? "" : " Press Ctrl-C to unmount.") << std::endl;
  }
}

// Says how the daemon ended and returns the exit code of `norvex`.
int reportDaemonEnd(const MountPlan& plan, const ExitStatus& status, std::uint64_t logStart,
                    CrashReportServer& crashServer) {
  // The report of a crash may still be on its way: a last look before the end.
  std::this_thread::sleep_for(std::chrono::milliseconds(status.exited ? 0 : 100));
  keepCrashReports(crashServer);
  if (status.exited && status.code == normalDaemonExit) {
    std::cout << "Drive unmounted." << std::endl;
  } else {
    std::cerr << "norvex: " << describeDaemonExit(status, plan.storage) << std::endl;
    // Only where the log holds the daemon's reason is its last record worth showing.
    const std::string last = plan.daemonOutput.empty() ? "" : lastLogLine(plan.daemonOutput, logStart);
    const std::string hint = logHint(status, plan.daemonOutput, plan.logLevel, !last.empty());
    if (!last.empty() && !hint.empty() && logLevelShowsErrors(plan.logLevel)) {
      std::cerr << "norvex: the daemon's last message: " << daemon::annotateWin32Errors(last) << std::endl;
    }
    if (!hint.empty()) {
      std::cerr << "norvex: " << hint << std::endl;
    }
  }
  return toolExitCode(status);
}

// Accepts the daemon's connection, then reads what it says; waits at most one pass.
void receiveFromDaemon(ControlListener& listener, std::unique_ptr<StreamConnection>& connection, ControlPeer& peer) {
  if (!connection) {
    connection = listener.accept(passMilliseconds);
  } else if (connection->isOpen()) {
    std::string bytes;
    connection->readAvailable(bytes, passMilliseconds);
    peer.receive(bytes);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(passMilliseconds));
  }
}

// The first stop signal asks for an orderly unmount; a second one insists, a third one kills.
void answerStopSignals(SessionState& state, ControlPeer& peer, ChildProcess& norvexd) {
  const int signals = daemon::stopSignalCount();
  if (signals > state.signalsHandled) {
    if (state.signalsHandled == 0) {
      std::cout << "Unmounting..." << std::endl;
      peer.queueEvent(exitEvent(false));
    } else if (signals == 2) {
      std::cerr << "norvex: asking norvexd to stop at once (SIGTERM)" << std::endl;
      norvexd.terminate();
    } else {
      std::cerr << "norvex: killing norvexd" << std::endl;
      norvexd.kill();
    }
    state.signalsHandled = signals;
  }
}

void handleConsoleLine(const std::string& line, const MountPlan& plan, SessionState& state, ControlPeer& peer) {
  if (state.confirmingDeletion) {
    state.confirmingDeletion = false;
    if (confirmsDeletion(line, plan.storage)) {
      peer.queueEvent(exitEvent(true));
    } else {
      std::cout << "The name did not match; nothing is deleted." << std::endl;
    }
    return;
  }
  const ConsoleCommand command = parseConsoleCommand(line);
  if (std::holds_alternative<ConsoleHelp>(command)) {
    std::cout << consoleHelpText << std::flush;
  } else if (const auto* error = std::get_if<ConsoleError>(&command)) {
    std::cerr << "norvex: " << error->message << std::endl;
  } else if (const auto* event = std::get_if<ConsoleEvent>(&command)) {
    if (event->event.contains(daemon::protocol::keyEvent) &&
        event->event.get(daemon::protocol::keyEvent).to_str() == daemon::protocol::eventExitClean) {
      // Deleting every stored file cannot be undone: the folder's name must be typed.
      state.confirmingDeletion = true;
      std::cout << "This unmounts the drive and DELETES the storage folder " << plan.storage
                << " with every file in it.\nType the folder's name ("
                << plan.storage.substr(plan.storage.rfind('/') + 1)
                << ") to go ahead, anything else to keep it: " << std::flush;
      return;
    }
    state.manualSize = state.manualSize || event->manualSize;
    peer.queueEvent(event->event);
  }
}

// Tells the daemon the storage folder's size when it changed, unless the user set it by hand.
void sendStorageSize(const MountPlan& plan, SessionState& state, ControlPeer& peer) {
  if (state.ready && !state.manualSize && !peer.exitQueued() && Clock::now() >= state.nextSizeCheck) {
    const auto walkStart = Clock::now();
    const std::uint64_t used = storageUsage(plan.storage);
    const auto walk = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - walkStart);
    state.nextSizeCheck = Clock::now() + nextUsageCheck(walk, sizeInterval);
    if (used != state.sizeSent) {
      peer.queueEvent(sizeEvent(used));
      state.sizeSent = used;
    }
  }
}

void sendToDaemon(const std::unique_ptr<StreamConnection>& connection, ControlPeer& peer) {
  if (connection) {
    const std::string outgoing = peer.takeOutgoing();
    if (!outgoing.empty()) {
      connection->writeAll(outgoing);
    }
  }
}

} // namespace

int runMountSession(const MountPlan& plan, const SessionOptions& options) {
  const bool console = options.console;
  daemon::installStopSignalHandlers();
  const std::string folder = runtimeFolder();
  const std::string socketName = freshControlSocketName();
  ControlListener listener(folder + "/" + socketName);
  reportEarlierCrashes();
  // Serves the daemon's crash reporter; when another mount of ours already serves it, that one
  // keeps the reports.
  CrashReportServer crashServer(crashServerPath());
  const std::uint64_t logStart = plan.daemonOutput.empty() ? 0 : fileSize(plan.daemonOutput);
  ChildProcess norvexd(plan.daemonProgram, daemonEnvironment(plan, socketName, folder), plan.daemonOutput);

  ControlPeer peer;
  SessionState state;
  RecordGuard record;
  peer.onReady = [&](std::int64_t pid) {
    state.ready = true;
    announceReady(plan, options, norvexd, record, pid);
  };
  peer.onProblem = [](const std::string& problem) {
    std::cerr << "norvex: unexpected message from norvexd: " << problem << std::endl;
  };

  std::unique_ptr<StreamConnection> connection;
  ConsoleInput input;
  if (console) {
    std::cout << consoleHelpText << std::flush;
  }

  for (;;) {
    keepCrashReports(crashServer);
    if (const auto status = norvexd.poll()) {
      return reportDaemonEnd(plan, *status, logStart, crashServer);
    }
    receiveFromDaemon(listener, connection, peer);
    answerStopSignals(state, peer, norvexd);
    if (console) {
      for (const auto& line : input.takeLines()) {
        handleConsoleLine(line, plan, state, peer);
      }
    }
    sendStorageSize(plan, state, peer);
    sendToDaemon(connection, peer);
  }
}

} // namespace norvex::tool
