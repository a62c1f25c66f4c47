// Going to the background once a drive is ready: the process forks; the child, in a session of its
// own, does the work and reports "ready" through a pipe; the parent waits for that report and ends,
// giving the person back their shell.
//
// Threading: call before any other thread exists (fork). Ownership: each side closes its end.
#pragma once

#include <optional>
#include <string>

namespace norvex::tool {

class Background {
public:
  // Forks. Throws std::runtime_error when it cannot. In the child, isChild() is true, standard
  // input is /dev/null and the child leads a new session (no terminal signals reach it).
  static Background start();
  Background(Background&& other) noexcept;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background();

  bool isChild() const { return child_ == 0; }
  int childPid() const { return child_; }

  // Child: hands `message` to the waiting parent, then points standard output and error at
  // `outputFile` (appended; created 0600) so nothing more reaches the terminal.
  void reportReady(const std::string& message, const std::string& outputFile);

  // Parent: the child's ready message, or nullopt when the child ended first; then `exitCode` is
  // its exit code (128 + N for signal N). A stop signal to the parent while it waits is passed to
  // the child as SIGTERM.
  std::optional<std::string> awaitReady(int& exitCode);

private:
  Background(int child, int descriptor) : child_(child), descriptor_(descriptor) {}
  int child_ = -1;
  int descriptor_ = -1;
};

} // namespace norvex::tool
