// A short memory of the folders beneath a confined folder that ItemLocation::resolve opened, so
// that the many calls one request makes on items of the same folder open that folder once.
//
// An entry lives at most `lifetime` and is forgotten at once, with all others, when this layer
// renames or removes a folder, or a confinement comes or goes: a folder it remembers is then
// still the folder at that path. A change made to the storage folder by another program shows
// within the lifetime, as it does through the kernel's own caches of the drive. Remembering
// changes nothing about how a folder is reached: only what openBeneath opened (no link followed)
// and checked to be a folder is remembered.
//
// Thread-safe (one mutex, held only to look up or change the table, never around a system call
// or a close of a descriptor that a caller still holds).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvex::daemon {

struct ConfinedRoot;

// An O_PATH descriptor of a folder, closed with the last holder.
class OpenFolder {
public:
  explicit OpenFolder(int fd) : fd_(fd) {}
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  int fd() const { return fd_; }

private:
  int fd_;
};

class ResolvedFolders {
public:
  using Clock = std::chrono::steady_clock;

  ResolvedFolders(std::size_t capacity, Clock::duration lifetime) : capacity_(capacity), lifetime_(lifetime) {}

  // The folder at `relative` (components joined by '/') beneath `root`, if remembered and not
  // older than the lifetime at `now`.
  std::shared_ptr<const OpenFolder> recall(const ConfinedRoot* root, std::string_view relative, Clock::time_point now);
  // Remembers `folder` as opened at `now`, replacing the oldest entry when full.
  void remember(const ConfinedRoot* root, std::string_view relative, std::shared_ptr<const OpenFolder> folder,
                Clock::time_point now);
  // Forgets every entry.
  void forgetAll();

private:
  struct Entry {
    const ConfinedRoot* root = nullptr;
    std::string relative;
    std::shared_ptr<const OpenFolder> folder;
    Clock::time_point opened;
  };

  std::mutex mutex_; // guards entries_
  std::vector<Entry> entries_;
  const std::size_t capacity_;
  const Clock::duration lifetime_;
};

// The process-wide memory ItemLocation::resolve uses.
ResolvedFolders& resolvedFolders();

// After this layer renamed or removed a folder: no remembered folder may stand for its old path.
void forgetResolvedFolders();

} // namespace norvex::daemon
