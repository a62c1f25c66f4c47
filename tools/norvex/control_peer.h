// The controlling application's side of the control protocol: answers the daemon's requests, holds
// each "poll" open until there is an event to give it, and acknowledges "ready" at once.
//
// Pure protocol logic (no I/O), so every exchange can be tested line by line. Threading: one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <picojson.h>

namespace norvex::tool {

picojson::value exitEvent(bool clean);
picojson::value logEvent(const std::string& level);
picojson::value sizeEvent(std::uint64_t usedBytes);

class ControlPeer {
public:
  // Called once for each "ready" request, with the daemon's process id.
  std::function<void(std::int64_t pid)> onReady;
  // Called for each line that is not a request this side understands (it is still answered when
  // it carries an id); the text says what was wrong.
  std::function<void(const std::string& problem)> onProblem;

  // Bytes as they arrive from the daemon; complete lines are handled at once.
  void receive(std::string_view bytes);
  // Bytes to send to the daemon (whole lines), emptied by the call.
  std::string takeOutgoing();

  // Events reach the daemon in order, one per "poll". A size event replaces one still waiting
  // (only the newest size matters); after an exit event nothing more is queued.
  void queueEvent(picojson::value event);

  bool exitQueued() const { return exitQueued_; }
  bool exitDelivered() const { return exitDelivered_; }
  bool pollWaiting() const { return !heldPolls_.empty(); }

private:
  void handleLine(std::string_view line);
  void answer(std::int64_t id, const picojson::value& body);
  void deliverEvents();

  std::string incoming_;
  std::string outgoing_;
  std::deque<std::int64_t> heldPolls_;
  std::deque<picojson::value> events_;
  bool exitQueued_ = false;
  bool exitDelivered_ = false;
};

} // namespace norvex::tool
