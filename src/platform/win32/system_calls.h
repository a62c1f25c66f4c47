// The system calls the storage side makes, behind one interface, so that a test can make any of
// them fail the way a failing or full disk does. Each call has the system call's own contract: the
// result it returns, and errno set when it fails; a call site swaps `::pread(` for
// `systemCalls().pread(` and nothing else changes.
//
// Threading: `systemCalls()` is read by every serving thread on every call; `installSystemCalls`
// is meant for a test's own thread before the calls it wants to see begin and after they end. An
// implementation must be safe to call from several threads at once.
// Ownership: the installed object is the caller's and must outlive every call made through it.
//
// Every call the storage side makes on a descriptor it got here comes back here too (close,
// listing, mode and times), so an implementation may hand out descriptors of its own. Not routed:
// the volume queries, and everything outside storage (sockets, pipes, the daemon's own files
// outside the Win32 layer).
#pragma once

#include <cstddef>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace norvex::daemon {

// What a call does, for choosing which calls a fault counts.
enum class SystemCallKind {
  open,       // open, openat, openat2
  read,       // read, pread
  write,      // write, pwrite
  sync,       // fsync
  truncate,   // ftruncate, fallocate
  status,     // fstat, fstatat, statx
  rename,     // renameat2
  unlink,     // unlinkat, files and folders
  makeFolder, // mkdirat
  attribute,  // the extended attribute calls, listxattr among them
  list,       // getdents64
  metadata,   // fchmod, chmod, utimensat, futimens
  link,       // linkat
};

class SystemCalls {
public:
  virtual ~SystemCalls() = default;

  virtual int open(const char* path, int flags, mode_t mode) = 0;
  virtual int openat(int folder, const char* path, int flags, mode_t mode) = 0;
  virtual long openat2(int folder, const char* path, const open_how* how, std::size_t size) = 0;
  virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
  virtual ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) = 0;
  virtual ssize_t write(int fd, const void* buffer, std::size_t size) = 0;
  virtual ssize_t pwrite(int fd, const void* buffer, std::size_t size, off_t offset) = 0;
  virtual int fsync(int fd) = 0;
  virtual int ftruncate(int fd, off_t length) = 0;
  virtual int fallocate(int fd, int mode, off_t offset, off_t length) = 0;
  virtual int fstat(int fd, struct stat* status) = 0;
  virtual int fstatat(int folder, const char* path, struct stat* status, int flags) = 0;
  virtual int statx(int folder, const char* path, int flags, unsigned mask, struct statx* status) = 0;
  virtual int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) = 0;
  virtual int unlinkat(int folder, const char* path, int flags) = 0;
  // A second name `to` for the item at `from`; never follows a link at `from` (no AT_SYMLINK_FOLLOW).
  virtual int linkat(int fromFolder, const char* from, int toFolder, const char* to) = 0;
  virtual int mkdirat(int folder, const char* path, mode_t mode) = 0;
  // `follow`: whether a link at `path` is followed (getxattr) or read itself (lgetxattr).
  virtual ssize_t getxattr(const char* path, const char* name, void* value, std::size_t size, bool follow) = 0;
  virtual int setxattr(const char* path, const char* name, const void* value, std::size_t size, int flags,
                       bool follow) = 0;
  virtual int removexattr(const char* path, const char* name, bool follow) = 0;
  // The names of `path`'s extended attributes, each ending in a zero byte (llistxattr unless `follow`).
  virtual ssize_t listxattr(const char* path, char* names, std::size_t size, bool follow) = 0;
  virtual int close(int fd) = 0;
  virtual ssize_t getdents64(int fd, void* buffer, std::size_t size) = 0;
  virtual int fchmod(int fd, mode_t mode) = 0;
  virtual int chmod(const char* path, mode_t mode) = 0;
  virtual int utimensat(int folder, const char* path, const struct timespec times[2], int flags) = 0;
  virtual int futimens(int fd, const struct timespec times[2]) = 0;
};

// The calls as the kernel makes them. Stateless.
SystemCalls& realSystemCalls();

// The installed implementation, with the memo of the request being served in front of it
// (request_reads.h); the real one unless a test installed another.
SystemCalls& systemCalls();
// The installed implementation itself, for that memo.
SystemCalls& installedSystemCalls();

// Installs `calls` for every later call; nullptr puts the real calls back.
void installSystemCalls(SystemCalls* calls);

// Installs for its lifetime, then puts back what was installed before.
class ScopedSystemCalls {
public:
  explicit ScopedSystemCalls(SystemCalls& calls);
  ~ScopedSystemCalls();
  ScopedSystemCalls(const ScopedSystemCalls&) = delete;
  ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

private:
  SystemCalls* previous_;
};

} // namespace norvex::daemon
