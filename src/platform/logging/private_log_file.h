// The rolling log file: at debug level it holds every plain name of the drive, so it is only ever
// the user's own. Each file (the current one and, through renaming, every rolled one) is created
// with mode 0600 whatever the umask; an existing one of ours with wider rights is narrowed to
// 0600; a symbolic link, or anything but a regular file, at the path is refused and never opened.
// Rolled names are those of spdlog's rotating sink: "daemon.log" rolls to "daemon.1.log", ...
//
// Threading: the sink's own mutex guards it (spdlog's base_sink). Ownership: owns the descriptor.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <mutex>
#include <string>

namespace norvex::daemon::log {

class PrivateRollingFile final : public spdlog::sinks::base_sink<std::mutex> {
public:
  // Opens (or creates) `path` for appending. Rolls when a record would take the file past
  // `maxFileSize` bytes, keeping `maxRolledFiles` rolled files. Throws std::runtime_error naming
  // the path and the reason.
  PrivateRollingFile(std::string path, std::size_t maxFileSize, std::size_t maxRolledFiles);
  ~PrivateRollingFile() override;

protected:
  void sink_it_(const spdlog::details::log_msg& message) override;
  void flush_() override {} // every record is written through at once

private:
  void open(bool truncate);
  void roll();

  std::string path_;
  std::size_t maxFileSize_;
  std::size_t maxRolledFiles_;
  std::size_t size_ = 0;
  int descriptor_ = -1;
};

} // namespace norvex::daemon::log
