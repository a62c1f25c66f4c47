// An exclusive advisory lock on a folder itself (no lock file, so nothing shows in its listing),
// held for the life of the object. It keeps a second process, or a second owner in this one, from
// using the same folder at once. Move-only; not thread-safe.
#pragma once

#include <filesystem>

namespace norvex::daemon {

class FolderLock {
public:
  enum class Result { Locked, Busy, Unavailable };

  FolderLock() = default;
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // Busy: another holder has the lock. Unavailable: the folder cannot be opened (missing, not a
  // folder, no access); `errorText` then tells why. Never blocks.
  Result acquire(const std::filesystem::path& folder);
  bool held() const { return descriptor_ >= 0; }
  const std::string& errorText() const { return errorText_; }

private:
  void release() noexcept;

  int descriptor_ = -1;
  std::string errorText_;
};

} // namespace norvex::daemon
