// A MessageSocket over a scripted byte stream: each queued chunk is what one readData call finds,
// and every writeData call is recorded whole. Lets a test decide exactly where reads split.
// Any thread may queue and inspect; readLine runs on one thread, as in the daemon.
#pragma once

#include "control/message_socket.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace norvex::daemon::test {

class ScriptedTransport : public MessageSocket {
public:
  // The next read finds `bytes` (or as much as fits; the rest stays for the read after).
  void deliver(std::string bytes) {
    std::lock_guard lock(mutex);
    script.emplace_back(std::move(bytes));
  }
  // The next read finds nothing, which ends the readLine pass in progress.
  void pause() {
    std::lock_guard lock(mutex);
    script.emplace_back(std::nullopt);
  }
  void refuseWrites(bool refuse) { refusing = refuse; }
  void disconnect() { connected = false; }
  // Runs on the writing thread right after a write is recorded (a stand-in for a peer that
  // answers at once).
  void onWrite(std::function<void(const std::string&)> peer) { answer = std::move(peer); }

  std::vector<std::string> writes() const {
    std::lock_guard lock(mutex);
    return written;
  }

  bool readData(char* destination, std::size_t capacity, std::size_t* bytesRead) override {
    std::lock_guard lock(mutex);
    if (script.empty()) {
      return false;
    }
    if (!script.front()) {
      script.pop_front();
      return false;
    }
    std::string& chunk = *script.front();
    const std::size_t n = std::min(capacity, chunk.size());
    std::memcpy(destination, chunk.data(), n);
    chunk.erase(0, n);
    if (chunk.empty()) {
      script.pop_front();
    }
    *bytesRead = n;
    return true;
  }

  bool writeData(const char* source, std::size_t length) override {
    if (refusing) {
      return false;
    }
    std::string line(source, length);
    {
      std::lock_guard lock(mutex);
      written.push_back(line);
    }
    if (answer) {
      answer(line);
    }
    return true;
  }

  bool isConnected() const override { return connected; }

private:
  mutable std::mutex mutex;
  std::deque<std::optional<std::string>> script;
  std::vector<std::string> written;
  std::function<void(const std::string&)> answer;
  std::atomic<bool> refusing{false};
  std::atomic<bool> connected{true};
};

} // namespace norvex::daemon::test
