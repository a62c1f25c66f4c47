/*
 * ControlPeer takes the daemon's bytes through receive, splits them into lines and writes each
 * answer into outgoing_, which the caller drains with takeOutgoing. Poll requests wait in
 * heldPolls_ and events wait in events_. Whenever either queue grows, deliverEvents pairs them
 * front to front, so each poll answer carries exactly one event. Exit events set two flags:
 * exitQueued_ stops any further queueing, and exitDelivered_ records that a poll has carried the
 * exit.
 */
#include "control_peer.h"

#include "control/protocol.h"

namespace norvex::tool {
namespace {

namespace protocol = daemon::protocol;

// Builds an object holding the event name plus the given members, each member value as a JSON
// string, so a size travels as text.
picojson::value event(const char* name, std::initializer_list<std::pair<const char*, std::string>> members) {
  picojson::object object;
  object[protocol::keyEvent] = picojson::value(name);
  for (const auto& [key, value] : members) {
    object[key] = picojson::value(value);
  }
  return picojson::value(object);
}

bool isEvent(const picojson::value& value, const char* name) {
  return value.is<picojson::object>() && value.contains(protocol::keyEvent) &&
         value.get(protocol::keyEvent).is<std::string>() && value.get(protocol::keyEvent).get<std::string>() == name;
}

} // namespace

picojson::value exitEvent(bool clean) { return event(clean ? protocol::eventExitClean : protocol::eventExit, {}); }

picojson::value logEvent(const std::string& level) { return event(protocol::eventLog, {{protocol::keyLevel, level}}); }

picojson::value sizeEvent(std::uint64_t usedBytes) {
  return event(protocol::eventSizeInfo, {{protocol::keySize, std::to_string(usedBytes)}});
}

void ControlPeer::receive(std::string_view bytes) {
  incoming_.append(bytes);
  std::size_t start = 0;
  // Each complete line is handled in turn, and the bytes after the last newline stay in incoming_
  // for the next call. For example, "a\nb" handles "a" and keeps "b".
  for (auto end = incoming_.find('\n'); end != std::string::npos; end = incoming_.find('\n', start)) {
    handleLine(std::string_view(incoming_).substr(start, end - start));
    start = end + 1;
  }
  incoming_.erase(0, start);
}

std::string ControlPeer::takeOutgoing() { return std::exchange(outgoing_, {}); }

void ControlPeer::queueEvent(picojson::value event) {
  if (exitQueued_) {
    return;
  }
  const bool isExit = isEvent(event, protocol::eventExit) || isEvent(event, protocol::eventExitClean);
  // A size event replaces only a size event sitting at the back of the queue. A size queued before
  // a log event stays, so the order relative to that log event is kept.
  if (isEvent(event, protocol::eventSizeInfo) && !events_.empty() && isEvent(events_.back(), protocol::eventSizeInfo)) {
    events_.back() = std::move(event);
  } else {
    events_.push_back(std::move(event));
  }
  exitQueued_ = isExit;
  deliverEvents();
}

void ControlPeer::handleLine(std::string_view line) {
  picojson::value message;
  const std::string error = picojson::parse(message, std::string(line));
  if (!error.empty() || !message.is<picojson::object>()) {
    if (onProblem) {
      onProblem("not a JSON object: " + std::string(line));
    }
    return;
  }
  const auto& object = message.get<picojson::object>();
  const auto id = object.find(protocol::keyId);
  const auto request = object.find(protocol::keyRequest);
  // Without an integer id there is nothing to address an answer to, so the line is reported and
  // left unanswered.
  if (id == object.end() || !id->second.is<std::int64_t>()) {
    if (onProblem) {
      onProblem("request without an integer id: " + std::string(line));
    }
    return;
  }
  const std::int64_t requestId = id->second.get<std::int64_t>();
  const std::string name =
      request != object.end() && request->second.is<std::string>() ? request->second.get<std::string>() : "";
  if (name == protocol::requestPoll) {
    heldPolls_.push_back(requestId);
    deliverEvents();
    return;
  }
  if (name == protocol::requestReady) {
    const auto body = object.find(protocol::keyBody);
    const bool hasPid = body != object.end() && body->second.is<picojson::object>() &&
                        body->second.contains(protocol::keyPid) &&
                        body->second.get(protocol::keyPid).is<std::int64_t>();
    // "ready" is answered with a null body before either callback runs, whether or not it carried
    // a pid.
    answer(requestId, picojson::value());
    if (hasPid && onReady) {
      onReady(body->second.get(protocol::keyPid).get<std::int64_t>());
    } else if (!hasPid && onProblem) {
      onProblem("\"ready\" without a process id: " + std::string(line));
    }
    return;
  }
  // An unknown request still gets its answer, so the daemon never waits on this side for nothing.
  answer(requestId, picojson::value());
  if (onProblem) {
    onProblem("unknown request: " + std::string(line));
  }
}

void ControlPeer::answer(std::int64_t id, const picojson::value& body) {
  picojson::object reply;
  reply[protocol::keyId] = picojson::value(id);
  reply[protocol::keyBody] = body;
  // Each reply is one serialized JSON object followed by a newline, the same line framing that
  // receive splits on.
  outgoing_ += picojson::value(reply).serialize();
  outgoing_ += '\n';
}

void ControlPeer::deliverEvents() {
  while (!heldPolls_.empty() && !events_.empty()) {
    const picojson::value event = std::move(events_.front());
    events_.pop_front();
    answer(heldPolls_.front(), event);
    heldPolls_.pop_front();
    if (isEvent(event, protocol::eventExit) || isEvent(event, protocol::eventExitClean)) {
      exitDelivered_ = true;
    }
  }
}

} // namespace norvex::tool
