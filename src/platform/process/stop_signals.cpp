#include "platform/process/stop_signals.h"

#include <atomic>
#include <csignal>
#include <cstring>

namespace norvex::daemon {
namespace {

// Lock-free atomics are the only shared state a signal handler may touch.
std::atomic<int> lastSignal{0};
std::atomic<int> signalCount{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void recordStopSignal(int signal) {
  lastSignal.store(signal);
  signalCount.fetch_add(1);
}

} // namespace

void installStopSignalHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = recordStopSignal;
  sigemptyset(&action.sa_mask);
  // Restarting keeps blocked reads and waits of other code from failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);
}

int stopSignal() { return lastSignal.load(); }

int stopSignalCount() { return signalCount.load(); }

const char* signalName(int signal) {
  switch (signal) {
  case SIGINT: return "SIGINT";
  case SIGTERM: return "SIGTERM";
  case SIGHUP: return "SIGHUP";
  case SIGKILL: return "SIGKILL";
  case SIGSEGV: return "SIGSEGV";
  case SIGABRT: return "SIGABRT";
  default: return "another signal";
  }
}

} // namespace norvex::daemon
