// PathCache: volume paths to their storage paths, bounded. Holds at most `capacity` entries; a
// new entry in a full cache pushes out the one used least recently (a hit counts as a use), so a
// long mount that touches many names keeps only the ones in use.
//
// Threading: none of its own; the driver uses it on the volume's single callback thread.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace norvex::daemon {

class PathCache {
public:
  // A few megabytes of paths at the most; beyond that a miss costs one walk of the name store.
  static constexpr std::size_t defaultCapacity = 16384;

  // capacity 0 keeps nothing.
  explicit PathCache(std::size_t capacity = defaultCapacity);
  PathCache(const PathCache&) = delete;
  PathCache& operator=(const PathCache&) = delete;

  // The storage path kept for `volumePath`, or null; a hit makes the entry the most recently used.
  // The pointer is valid until the next `insert`.
  const std::u16string* find(std::u16string_view volumePath);
  // Keeps (or replaces) the entry as the most recently used, pushing out the least recently used
  // one when the cache is full.
  void insert(const std::u16string& volumePath, const std::u16string& storagePath);
  std::size_t size() const { return entries_.size(); }

private:
  using Entry = std::pair<std::u16string, std::u16string>; // volume path, storage path
  std::size_t capacity_;
  std::list<Entry> entries_; // most recently used first
  // Keys look into the list's own volume paths, which stay put while their entry lives.
  std::unordered_map<std::u16string_view, std::list<Entry>::iterator> index_;
};

} // namespace norvex::daemon
