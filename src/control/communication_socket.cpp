#include "control/communication_socket.h"

#include "control/protocol.h"
#include "platform/logging/log.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace norvex::daemon {

namespace {
constexpr auto replyTimeout = std::chrono::seconds(5);
} // namespace

struct CommunicationSocket::ReplyWaiter {
  std::mutex mutex;
  std::condition_variable arrived;
  bool ready = false;
  picojson::value reply;
};

CommunicationSocket::CommunicationSocket(Socket& socket)
    : socket(socket), lineHandler([this](const char* first, const char* last) { processCommand(first, last); }) {}

void CommunicationSocket::request(const char* name, const picojson::value& body, ReplyCallback callback) {
  std::lock_guard lock(requestMutex);
  const std::uint64_t id = ++lastRequestId;

  picojson::object message;
  message[protocol::keyId] = picojson::value(static_cast<std::int64_t>(id));
  message[protocol::keyRequest] = picojson::value(name);
  message[protocol::keyBody] = body;

  // Registered before it is sent, so the answer can never arrive ahead of its entry.
  pendingRequests.emplace(id, std::move(callback));

  const std::string text = picojson::value(std::move(message)).serialize();
  LOG_INFO << "Sending request ID " << id;
  LOG_VERBOSE << "Sending request " << text;
  socket.writeLine(text);
}

picojson::value CommunicationSocket::blockingRequest(const char* name, const picojson::value& body) {
  // Shared rather than on this stack: an answer that comes after the time-out still finds the
  // waiter alive when its callback runs.
  auto waiter = std::make_shared<ReplyWaiter>();
  request(name, body, [waiter](const picojson::value& reply) {
    std::lock_guard lock(waiter->mutex);
    waiter->ready = true;
    waiter->reply = reply;
    waiter->arrived.notify_one();
  });
  LOG_INFO << "Blocking for request response";

  std::unique_lock lock(waiter->mutex);
  if (!waiter->arrived.wait_for(lock, replyTimeout, [&waiter] { return waiter->ready; })) {
    throw std::runtime_error("Did not receive a reply");
  }
  return waiter->reply;
}

void CommunicationSocket::processCommand(const char* first, const char* last) {
  picojson::value answer;
  std::string error;
  // Whatever follows the first complete value (a carriage return, say) is ignored.
  picojson::parse(answer, first, last, &error);
  if (!error.empty()) {
    throw std::runtime_error(error);
  }

  const std::int64_t id = answer.get(protocol::keyId).get<std::int64_t>();

  ReplyCallback callback;
  {
    std::lock_guard lock(requestMutex);
    const auto entry = id < 0 ? pendingRequests.end() : pendingRequests.find(static_cast<std::uint64_t>(id));
    if (entry == pendingRequests.end()) {
      LOG_ERROR << "Unknown command id: '" << id << "'";
      throw std::runtime_error("Unknown command id");
    }
    // A copy: the callback may send a request, which adds to the table while this one runs.
    callback = entry->second;
  }

  if (callback) {
    callback(answer.get(protocol::keyBody));
  }

  std::lock_guard lock(requestMutex);
  pendingRequests.erase(static_cast<std::uint64_t>(id));
}

bool CommunicationSocket::poll() {
  socket.readLine(lineHandler);
  return socket.isConnected();
}

} // namespace norvex::daemon
