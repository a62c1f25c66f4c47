// A tar stream (POSIX pax, with its extended headers wherever a name, owner or time needs them:
// long names and nanosecond times are kept) written with libarchive,
// for `norvex export STORAGE [PATH] -`. Owns the archive; one thread.
#pragma once

#include "host/plain_items.h"

#include <cstddef>
#include <functional>
#include <string>

struct archive;

namespace norvex::tool {

class TarStream {
public:
  // Writes to the standard output; throws std::runtime_error.
  TarStream();
  TarStream(const TarStream&) = delete;
  TarStream& operator=(const TarStream&) = delete;
  // Frees the archive; `close` first for a complete stream.
  ~TarStream();

  void addFolder(const std::string& name, const PlainItem& item);
  void addLink(const std::string& name, const PlainItem& item, const std::string& target);
  // `fill` is called once and hands every byte of the file (item.size of them) to the writer
  // it is given; a file that turns out shorter is padded with zeros so the stream stays whole.
  using Writer = std::function<void(const char*, std::size_t)>;
  void addFile(const std::string& name, const PlainItem& item, const std::function<void(const Writer&)>& fill);
  // The stream's end; throws when it could not be written.
  void close();

private:
  void header(const std::string& name, const PlainItem& item, unsigned type, std::uint64_t size,
              const std::string& target);
  archive* archive_;
};

} // namespace norvex::tool
