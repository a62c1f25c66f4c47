// A plain file opened for `norvex export` and `import` without following a link at its own name,
// so a link put where a file was found never leads the copy outside the folder it works in.
// Owns its descriptor (closed on destruction). One thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace norvex::tool {

class PlainFile {
public:
  // Opens an existing regular file for reading; throws std::runtime_error (a link there: ELOOP).
  static PlainFile forReading(const std::string& path);
  // Creates or truncates a regular file for writing, private (0600) until its mode is set.
  static PlainFile forWriting(const std::string& path);
  PlainFile(PlainFile&& other) noexcept;
  PlainFile& operator=(PlainFile&&) = delete;
  PlainFile(const PlainFile&) = delete;
  ~PlainFile();

  // The count read, 0 at the end; throws std::runtime_error.
  std::size_t read(char* buffer, std::size_t size);
  // Writes everything; throws std::runtime_error.
  void write(const char* data, std::size_t size);
  // Closes and reports a failure of the close (a write the disk refused late); throws.
  void close();

private:
  PlainFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

} // namespace norvex::tool
