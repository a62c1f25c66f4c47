// The control protocol: JSON requests with fresh ids, one per line, and the answers that the
// controlling application sends back, each handed to the callback of its request.
//
// Threading: `poll` (and with it `processCommand` and every callback) runs on one thread, the main
// loop's; `request` may be called from any thread, also from inside a callback. `blockingRequest`
// must be called from a thread other than the polling one, which delivers its answer.
// Ownership: the Socket is not owned and must outlive this object.
#pragma once

#include "control/socket.h"

#include <picojson.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace norvex::daemon {

// Receives the body of an answer (null when the answer has none). May be empty: then the answer
// is accepted and nothing is called.
using ReplyCallback = std::function<void(const picojson::value& body)>;

class CommunicationSocket {
public:
  explicit CommunicationSocket(Socket& socket);
  CommunicationSocket(const CommunicationSocket&) = delete;
  CommunicationSocket& operator=(const CommunicationSocket&) = delete;

  // Sends {"body":body,"id":N,"request":name} with the next id N (the first is 1) and keeps
  // `callback` until the answer to N has been handled. Does not wait. Throws what
  // Socket::writeLine throws; the registration then stays.
  void request(const char* name, const picojson::value& body, ReplyCallback callback);
  // Sends a request and waits up to 5 s for its answer; returns the answer's body. Throws
  // std::runtime_error "Did not receive a reply" when none came in time.
  picojson::value blockingRequest(const char* name, const picojson::value& body);
  // Handles one received line [first, last): an answer to a pending request, whose callback runs
  // here. Throws on anything else (picojson's parse and type errors, "Unknown command id") and
  // passes on what the callback throws, in which case the request stays pending.
  void processCommand(const char* first, const char* last);
  // One receiving pass: handles every complete line that has arrived (about 50 ms when none has)
  // and returns whether the transport is still connected.
  bool poll();

private:
  // The answer that `blockingRequest` waits for. Shared with the callback, which may run after the
  // waiting call has given up.
  struct ReplyWaiter;

  Socket& socket;
  LineHandler lineHandler;
  // Guards `lastRequestId` and `pendingRequests` and keeps each request's registration and its
  // write together, so ids are unique, an answer always finds its entry, and lines of different
  // threads never mix. Taken after DriverThread's lock ("ready" is sent under it), never before;
  // never held while a callback runs, since a callback sends the next request and may join the
  // driver thread.
  std::mutex requestMutex;
  std::uint64_t lastRequestId = 0;
  std::map<std::uint64_t, ReplyCallback> pendingRequests;
};

} // namespace norvex::daemon
