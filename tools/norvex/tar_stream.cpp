/*
 * Streams a pax-format tar archive to standard output through libarchive, one entry at a time.
 * Each add method fills in a header through the shared private header writer. addFile then takes
 * the body from a caller's callback and pads it with zeros up to the size the header announced.
 * Callers add entries in stream order and call close once to write the archive's end.
 */
#include "tar_stream.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace norvex::tool {
namespace {

using Entry = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

} // namespace

TarStream::TarStream() : archive_(archive_write_new()) {
  if (archive_ == nullptr) {
    throw std::runtime_error("Unable to start a tar stream");
  }
  // A constructor that throws runs no destructor, so the archive is freed here before the
  // exception leaves.
  if (archive_write_set_format_pax(archive_) != ARCHIVE_OK || archive_write_open_FILE(archive_, stdout) != ARCHIVE_OK) {
    const std::string reason = archive_error_string(archive_) != nullptr ? archive_error_string(archive_) : "";
    archive_write_free(archive_);
    throw std::runtime_error("Unable to start a tar stream: " + reason);
  }
}

TarStream::~TarStream() {
  if (archive_ != nullptr) {
    archive_write_free(archive_);
  }
}

void TarStream::header(const std::string& name, const PlainItem& item, unsigned type, std::uint64_t size,
                       const std::string& target) {
  // The unique pointer frees the entry once the header is written, and also when a throw leaves.
  Entry entry(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname(entry.get(), name.c_str());
  archive_entry_set_filetype(entry.get(), type);
  archive_entry_set_perm(entry.get(), item.mode);
  archive_entry_set_uid(entry.get(), item.uid);
  archive_entry_set_gid(entry.get(), item.gid);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
  archive_entry_set_mtime(entry.get(), static_cast<time_t>(item.modifiedSeconds),
                          static_cast<long>(item.modifiedNanoseconds));
  if (!target.empty()) {
    archive_entry_set_symlink(entry.get(), target.c_str());
  }
  // Only results below ARCHIVE_WARN are failures; a header that draws a warning is still written.
  if (archive_write_header(archive_, entry.get()) < ARCHIVE_WARN) {
    throw std::runtime_error("Unable to write '" + name + "' to the tar stream: " + archive_error_string(archive_));
  }
}

void TarStream::addFolder(const std::string& name, const PlainItem& item) { header(name, item, AE_IFDIR, 0, ""); }

void TarStream::addLink(const std::string& name, const PlainItem& item, const std::string& target) {
  header(name, item, AE_IFLNK, 0, target);
}

void TarStream::addFile(const std::string& name, const PlainItem& item,
                        const std::function<void(const Writer&)>& fill) {
  header(name, item, AE_IFREG, item.size, "");
  std::uint64_t left = item.size;
  const auto write = [&](const char* data, std::size_t size) {
    // The header promised item.size bytes: a file that grew meanwhile is cut there.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
    if (count > 0 && archive_write_data(archive_, data, count) < 0) {
      throw std::runtime_error("Unable to write '" + name + "' to the tar stream: " + archive_error_string(archive_));
    }
    left -= count;
  };
  fill(write);
  // Zeros fill whatever the callback did not supply. For example, a 100000-byte file whose
  // callback yields 30000 bytes leaves 70000, written as one 65536-byte and one 4464-byte block.
  const std::vector<char> zeros(64 * 1024, '\0');
  while (left > 0) {
    write(zeros.data(), zeros.size());
  }
}

// Without this call the destructor frees the archive and the stream's end is never written.
void TarStream::close() {
  if (archive_write_close(archive_) != ARCHIVE_OK) {
    throw std::runtime_error(std::string("Unable to finish the tar stream: ") + archive_error_string(archive_));
  }
}

} // namespace norvex::tool
