/*
 * Provides the kernel-backed implementation of SystemCalls and the process-wide switch that
 * decides which implementation the storage code reaches. RealSystemCalls forwards each method
 * one-for-one to the libc function or raw system call, leaving errno as the kernel set it. An
 * atomic pointer holds the installed replacement. installedSystemCalls falls back to the single
 * RealSystemCalls instance when that pointer is null, while systemCalls hands out the memoized
 * front instead. Installing, scoping and unscoping all store the pointer first and then call
 * noteStorageChange.
 */
#include "platform/win32/system_calls.h"

#include "platform/win32/request_reads.h"

#include <atomic>
#include <dirent.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace norvex::daemon {
namespace {

// Keeps no state, so one instance serves every thread.
class RealSystemCalls final : public SystemCalls {
public:
  int open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
  int openat(int folder, const char* path, int flags, mode_t mode) override {
    return ::openat(folder, path, flags, mode);
  }
  long openat2(int folder, const char* path, const open_how* how, std::size_t size) override {
    // Issued through syscall with the SYS_openat2 number. The result, widened to long, is the new
    // descriptor, or -1 with errno set.
    return ::syscall(SYS_openat2, folder, path, how, size);
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override { return ::read(fd, buffer, size); }
  ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    return ::pread(fd, buffer, size, offset);
  }
  ssize_t write(int fd, const void* buffer, std::size_t size) override { return ::write(fd, buffer, size); }
  ssize_t pwrite(int fd, const void* buffer, std::size_t size, off_t offset) override {
    return ::pwrite(fd, buffer, size, offset);
  }
  int fsync(int fd) override { return ::fsync(fd); }
  int ftruncate(int fd, off_t length) override { return ::ftruncate(fd, length); }
  int fallocate(int fd, int mode, off_t offset, off_t length) override { return ::fallocate(fd, mode, offset, length); }
  int fstat(int fd, struct stat* status) override { return ::fstat(fd, status); }
  int fstatat(int folder, const char* path, struct stat* status, int flags) override {
    return ::fstatat(folder, path, status, flags);
  }
  int statx(int folder, const char* path, int flags, unsigned mask, struct statx* status) override {
    return ::statx(folder, path, flags, mask, status);
  }
  int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) override {
    return ::renameat2(fromFolder, from, toFolder, to, flags);
  }
  int linkat(int fromFolder, const char* from, int toFolder, const char* to) override {
    return ::linkat(fromFolder, from, toFolder, to, 0);
  }
  int unlinkat(int folder, const char* path, int flags) override { return ::unlinkat(folder, path, flags); }
  int mkdirat(int folder, const char* path, mode_t mode) override { return ::mkdirat(folder, path, mode); }
  ssize_t getxattr(const char* path, const char* name, void* value, std::size_t size, bool follow) override {
    // follow selects the path-following call; the l-variants act on a link at path itself. The
    // same switch recurs in setxattr, removexattr and listxattr.
    return follow ? ::getxattr(path, name, value, size) : ::lgetxattr(path, name, value, size);
  }
  int setxattr(const char* path, const char* name, const void* value, std::size_t size, int flags,
               bool follow) override {
    return follow ? ::setxattr(path, name, value, size, flags) : ::lsetxattr(path, name, value, size, flags);
  }
  int removexattr(const char* path, const char* name, bool follow) override {
    return follow ? ::removexattr(path, name) : ::lremovexattr(path, name);
  }
  ssize_t listxattr(const char* path, char* names, std::size_t size, bool follow) override {
    return follow ? ::listxattr(path, names, size) : ::llistxattr(path, names, size);
  }
  int close(int fd) override { return ::close(fd); }
  ssize_t getdents64(int fd, void* buffer, std::size_t size) override { return ::getdents64(fd, buffer, size); }
  int fchmod(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
  int chmod(const char* path, mode_t mode) override { return ::chmod(path, mode); }
  int utimensat(int folder, const char* path, const struct timespec times[2], int flags) override {
    return ::utimensat(folder, path, times, flags);
  }
  int futimens(int fd, const struct timespec times[2]) override { return ::futimens(fd, times); }
};

// Null means nothing is installed. The pointer is written with release and read with acquire, so a
// thread that sees a new object also sees everything written to it before it was installed.
std::atomic<SystemCalls*> installed{nullptr};

} // namespace

SystemCalls& realSystemCalls() {
  // A function-local static: built once on first use, initialized once even when first called from
  // several threads at once, and never replaced.
  static RealSystemCalls calls;
  return calls;
}

SystemCalls& installedSystemCalls() {
  // A null pointer, as after installSystemCalls(nullptr) or before any install, yields the real
  // calls.
  SystemCalls* calls = installed.load(std::memory_order_acquire);
  return calls != nullptr ? *calls : realSystemCalls();
}

// Every storage call site goes through the memo returned by memoizedSystemCalls rather than
// reaching the installed object directly.
SystemCalls& systemCalls() { return memoizedSystemCalls(); }

void installSystemCalls(SystemCalls* calls) {
  // The store comes before noteStorageChange, so anything done in response to the note already
  // sees the new object.
  installed.store(calls, std::memory_order_release);
  noteStorageChange();
}

// exchange installs calls and captures the previous pointer in one atomic step. Scopes must end in
// reverse order of their start: the destructor puts back exactly what this scope replaced, so an
// outer scope ending first would reinstate an object from an inner one.
ScopedSystemCalls::ScopedSystemCalls(SystemCalls& calls) : previous_(installed.exchange(&calls)) {
  noteStorageChange();
}

ScopedSystemCalls::~ScopedSystemCalls() {
  // Restores first and notes afterwards, in the same order as installSystemCalls.
  installed.store(previous_, std::memory_order_release);
  noteStorageChange();
}

} // namespace norvex::daemon
