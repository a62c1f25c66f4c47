// The names the kernel was shown for files with more than one name, by storage identity. The
// kernel keeps attributes (and pages) per name, not per storage file: a change through one name
// has the kernel forget what it keeps of the others, which this record names. Only files shown
// with several names are recorded; a name leaves with its unlink or rename.
//
// Thread-safe (one mutex, a leaf lock: held only to look up or change the record).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace norvex::daemon {

class LinkedNames {
public:
  // The storage file a name reaches: its volume serial number and file index.
  using Identity = std::pair<std::uint32_t, std::uint64_t>;

  explicit LinkedNames(std::size_t capacity = 65536) : capacity_(capacity) {}

  // `path` reaches the storage file `identity`, which has `links` names. A record that would grow
  // past its capacity starts again empty: names it forgets are then kept by the kernel no longer
  // than its attribute time.
  void seen(const std::u16string& path, Identity identity, std::uint64_t links);
  // `added` is a new name of the file at `path`; the other names known of it, `path` among them.
  std::vector<std::u16string> linked(const std::u16string& path, const std::u16string& added);
  // The other names known of the file at `path`; empty when none are.
  std::vector<std::u16string> othersOf(const std::u16string& path) const;
  // `path` is gone (unlinked, or replaced by a rename); the other names known of its file.
  std::vector<std::u16string> removed(const std::u16string& path);
  // The item at `from` is at `to` now, and so is everything beneath it when it is a folder.
  void moved(const std::u16string& from, const std::u16string& to);
  std::size_t size() const;

private:
  void forgetLocked(const std::u16string& path);
  std::vector<std::u16string> othersLocked(const std::u16string& path) const;

  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::unordered_map<std::u16string, Identity> identityOf_;
  std::map<Identity, std::set<std::u16string>> namesOf_;
};

} // namespace norvex::daemon
