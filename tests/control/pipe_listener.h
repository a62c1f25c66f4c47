// The controlling application's end of a control pipe, for tests: a Unix stream socket listening
// where the Win32 layer looks for "\\.\pipe\NAME" ($XDG_RUNTIME_DIR/NAME). Each listener gets a
// fresh XDG_RUNTIME_DIR of its own, set before the daemon side connects.
// One test thread drives it; `send` may run on a helper thread while the test reads.
#pragma once

#include "support/temp_folder.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace norvex::daemon::test {

class PipeListener {
public:
  // backlog 0 leaves room for a single waiting client, so a second one finds the pipe busy.
  explicit PipeListener(const std::string& name, int backlog = 4);
  ~PipeListener();
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;

  // "\\.\pipe\NAME".
  std::u16string pipePath() const;

  // Accepts the next waiting client; it becomes the peer that send/receive talk to.
  void accept();
  // Connects a raw client of our own (not the daemon) that takes a place in the listen queue.
  int connectFiller();
  void closeFd(int fd);

  void send(std::string_view bytes);
  // Bytes from the peer until `count` have come or `timeout` passed.
  std::string receive(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Closes our end of the accepted connection.
  void closePeer();

private:
  TempFolder folder{"norvex-control"};
  std::string socketPath;
  std::string name;
  int listenFd = -1;
  int peerFd = -1;
};

} // namespace norvex::daemon::test
