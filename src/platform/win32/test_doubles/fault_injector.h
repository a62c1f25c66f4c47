// System calls that fail on purpose: the Nth call from arming (of one kind, or of any kind) and
// the ones after it, as many as asked, fail with a chosen errno or, for writes, write only half.
// Every other call goes on to the calls it wraps. Install it with ScopedSystemCalls. `close` is
// never counted nor failed: nothing can act on a failed close, and one not made leaks.
//
// Threading: `arm`, `disarm` and the counters are for the test's thread, the calls for any number
// of serving threads at once; one mutex orders them, so a call is counted exactly once and the
// positions a workload reaches are the same from one run to the next when it is driven by one
// thread at a time.
#pragma once

#include "platform/win32/system_calls.h"

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace norvex::daemon {

struct FaultPlan {
  std::optional<SystemCallKind> kind; // only calls of this kind are counted; every call when empty
  std::uint64_t position = 0;         // the first failing call, counted from 0 at `arm`
  std::uint64_t count = 1;            // how many counted calls fail from there; 0 only counts
  int error = EIO;                    // the errno of a failing call
  // As a disk that fills up during a write: the first failing call, when it is a write or
  // pwrite, writes the first half of its bytes and reports that, and the failing calls after it
  // fail with `error`. A write of fewer than two bytes has no half and fails with `error`.
  bool shortWrite = false;
};

class FaultInjector final : public SystemCalls {
public:
  explicit FaultInjector(SystemCalls& next = realSystemCalls()) : next_(next) {}

  // Starts counting from 0 under `plan`; what came before is forgotten.
  void arm(const FaultPlan& plan);
  // Counts calls of `kind` (every call when empty) without failing any.
  void watch(std::optional<SystemCallKind> kind = std::nullopt);
  // Stops counting and failing: every call passes through.
  void disarm();
  // Calls counted since `arm` or `watch`.
  std::uint64_t counted() const;
  // Calls made to fail since `arm`, and their kinds in the order they failed.
  std::uint64_t injected() const;
  std::vector<SystemCallKind> injectedKinds() const;

  int open(const char* path, int flags, mode_t mode) override;
  int openat(int folder, const char* path, int flags, mode_t mode) override;
  long openat2(int folder, const char* path, const open_how* how, std::size_t size) override;
  ssize_t read(int fd, void* buffer, std::size_t size) override;
  ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override;
  ssize_t write(int fd, const void* buffer, std::size_t size) override;
  ssize_t pwrite(int fd, const void* buffer, std::size_t size, off_t offset) override;
  int fsync(int fd) override;
  int ftruncate(int fd, off_t length) override;
  int fallocate(int fd, int mode, off_t offset, off_t length) override;
  int fstat(int fd, struct stat* status) override;
  int fstatat(int folder, const char* path, struct stat* status, int flags) override;
  int statx(int folder, const char* path, int flags, unsigned mask, struct statx* status) override;
  int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) override;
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
  enum class Verdict { pass, fail, halve };
  // Counts the call when the plan counts its kind and says what becomes of it.
  Verdict decide(SystemCallKind kind, bool isWrite);
  // Sets errno to the plan's error for a failing call; `failed` is the call's failure result.
  template <typename Result> Result fail(Result failed);

  SystemCalls& next_;
  mutable std::mutex mutex_;
  bool armed_ = false;
  FaultPlan plan_;
  std::uint64_t counted_ = 0;
  std::uint64_t injected_ = 0;
  std::vector<SystemCallKind> injectedKinds_; // at most plan_.count of them
};

} // namespace norvex::daemon
