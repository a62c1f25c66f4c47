// Files and folders held in memory behind the system-call seam: a storage folder for tests and
// fuzzers that must run thousands of operations a second or must not touch the disk. It answers
// as a local Linux file system answers root: no permission checks, the errno values Linux gives
// for the misses. It holds hard links of files but no symbolic links, so the no-follow flags change nothing, and no
// umask: an item gets exactly the mode it was made with.
//
// Paths are its own: "/" is its root and AT_FDCWD stands for that root; "/proc/self/fd/N" names
// the item its descriptor N is open on, as the kernel's descriptor links do. Descriptors are
// numbered from 2^30 on, beyond any the kernel hands out, so a call that goes past the seam by
// mistake fails with EBADF instead of touching a real file. openat2 knows RESOLVE_BENEATH (no
// absolute path, no ".." above the folder: EXDEV); RENAME_EXCHANGE is refused with EINVAL.
//
// Threading: every call takes the one mutex, so any number of threads may call at once.
// Ownership: an item lives while a name or a descriptor refers to it, as on a disk.
#pragma once

#include "platform/win32/system_calls.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace norvex::daemon {

class MemorySystemCalls final : public SystemCalls {
public:
  MemorySystemCalls();
  ~MemorySystemCalls() override;
  MemorySystemCalls(const MemorySystemCalls&) = delete;
  MemorySystemCalls& operator=(const MemorySystemCalls&) = delete;

  // Drops every item and descriptor: an empty root, as when made.
  void reset();
  // The file bytes held at most; a write or growth past it fails with ENOSPC, as a full disk.
  void setCapacity(std::uint64_t bytes);

  // For a test's setup and checks, outside the calls' own accounting of errors:
  // makes `path` and its missing parents as folders (mode 0700); false if a file is in the way.
  bool makeFolders(const std::string& path);
  // Makes or replaces the file at `path` with `bytes`; false when its folder is missing.
  bool storeFile(const std::string& path, std::span<const std::uint8_t> bytes);
  // The bytes of the file at `path`; nullopt when there is none.
  std::optional<std::vector<std::uint8_t>> fileBytes(const std::string& path) const;
  // The names in the folder at `path`, in byte order; nullopt when there is no such folder.
  std::optional<std::vector<std::string>> folderNames(const std::string& path) const;
  // Descriptors open now, so a test can tell that none leaked.
  std::size_t openDescriptors() const;

  int open(const char* path, int flags, mode_t mode) override;
  int openat(int folder, const char* path, int flags, mode_t mode) override;
  long openat2(int folder, const char* path, const open_how* how, std::size_t size) override;
  ssize_t read(int fd, void* buffer, std::size_t size) override;
  ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override;
  ssize_t write(int fd, const void* buffer, std::size_t size) override;
  ssize_t pwrite(int fd, const void* buffer, std::size_t size, off_t offset) override;
  int fsync(int fd) override;
  int ftruncate(int fd, off_t length) override;
  // Only modes 0 and FALLOC_FL_KEEP_SIZE; a reservation past the end counts against the capacity
  // until a truncation below the end drops it, as on a disk.
  int fallocate(int fd, int mode, off_t offset, off_t length) override;
  int fstat(int fd, struct stat* status) override;
  int fstatat(int folder, const char* path, struct stat* status, int flags) override;
  int statx(int folder, const char* path, int flags, unsigned mask, struct statx* status) override;
  int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) override;
  // Files only (a folder gives EPERM, as Linux gives it).
  int linkat(int fromFolder, const char* from, int toFolder, const char* to) override;
  int unlinkat(int folder, const char* path, int flags) override;
  int mkdirat(int folder, const char* path, mode_t mode) override;
  ssize_t getxattr(const char* path, const char* name, void* value, std::size_t size, bool follow) override;
  int setxattr(const char* path, const char* name, const void* value, std::size_t size, int flags,
               bool follow) override;
  int removexattr(const char* path, const char* name, bool follow) override;
  ssize_t listxattr(const char* path, char* names, std::size_t size, bool follow) override;
  int close(int fd) override;
  ssize_t getdents64(int fd, void* buffer, std::size_t size) override;
  int fchmod(int fd, mode_t mode) override;
  int chmod(const char* path, mode_t mode) override;
  int utimensat(int folder, const char* path, const struct timespec times[2], int flags) override;
  int futimens(int fd, const struct timespec times[2]) override;

private:
  struct Item;
  struct Descriptor;
  struct Found;

  // Each returns 0 or the errno; the caller holds `mutex_`.
  int lookup(int folder, const char* path, bool beneath, bool emptyPath, Found& found) const;
  int exchange(const Found& source, const Found& target); // renameat2 with RENAME_EXCHANGE
  // The item `path` names, which must exist (ENOENT otherwise).
  int existing(int folder, const char* path, bool emptyPath, Found& found) const;
  // The existing item a status call names (flags beyond `allowed` are EINVAL); 0 or an errno.
  int statusTarget(int folder, const char* path, int flags, int allowed, Found& found) const;
  int openLocked(int folder, const char* path, int flags, mode_t mode, bool beneath);
  int descriptor(int fd, Descriptor*& found);
  // A read at `offset`, or at the descriptor's position (which it moves) when there is none.
  ssize_t readLocked(int fd, void* buffer, std::size_t size, std::optional<std::uint64_t> offset);
  int writeLocked(Item& item, const void* buffer, std::size_t size, off_t offset, std::size_t& written);
  int resize(Item& item, std::uint64_t size);
  int setTimes(Item& item, const struct timespec times[2]);
  std::shared_ptr<Item> makeItem(mode_t mode);
  int newDescriptor(std::shared_ptr<Item> item, int flags);

  mutable std::mutex mutex_; // guards every member below; the only lock, held for one call
  std::shared_ptr<Item> root_;
  std::map<int, std::unique_ptr<Descriptor>> descriptors_;
  std::set<int> freedNumbers_; // closed numbers below `nextNumber_`, the lowest reused first
  int nextNumber_;
  std::uint64_t nextInode_;
  std::uint64_t used_ = 0; // file bytes held, against `capacity_`
  std::uint64_t capacity_;
};

} // namespace norvex::daemon
