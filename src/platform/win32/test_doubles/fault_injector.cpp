/*
 * Implements FaultInjector, a SystemCalls wrapper that routes each call through decide and then
 * forwards it to next_, fails it with the planned errno, or halves a write. All plan and counter
 * state sits behind mutex_: arm and watch reset it, disarm stops it, and the getters read it.
 * decide is the only place a call is counted, and every method except close calls it exactly once
 * before anything else. fail runs only after decide has ruled, and takes the errno from the plan
 * as it stands at that moment.
 */
#include "platform/win32/test_doubles/fault_injector.h"

namespace norvex::daemon {

// Resets the counters together with the plan, so the positions in the new plan count from the
// first call after arm returns; injectedKinds_ is cleared for the same reason.
void FaultInjector::arm(const FaultPlan& plan) {
  std::lock_guard lock(mutex_);
  armed_ = true;
  plan_ = plan;
  counted_ = 0;
  injected_ = 0;
  injectedKinds_.clear();
}

void FaultInjector::watch(std::optional<SystemCallKind> kind) {
  // A plan with count 0 never fails a call. In decide, a position at or past plan_.position always
  // gives position - plan_.position >= 0, so every counted call passes and only counted_ moves.
  FaultPlan plan;
  plan.kind = kind;
  plan.count = 0;
  arm(plan);
}

void FaultInjector::disarm() {
  // Leaves the counters as they are, so counted() and injected() still report the last run after
  // disarming.
  std::lock_guard lock(mutex_);
  armed_ = false;
}

std::uint64_t FaultInjector::counted() const {
  std::lock_guard lock(mutex_);
  return counted_;
}

std::uint64_t FaultInjector::injected() const {
  std::lock_guard lock(mutex_);
  return injected_;
}

std::vector<SystemCallKind> FaultInjector::injectedKinds() const {
  std::lock_guard lock(mutex_);
  return injectedKinds_;
}

FaultInjector::Verdict FaultInjector::decide(SystemCallKind kind, bool isWrite) {
  std::lock_guard lock(mutex_);
  // Calls of another kind are neither counted nor failed, so positions count only the chosen kind.
  // With no kind set, every call shares one count.
  if (!armed_ || (plan_.kind && *plan_.kind != kind)) {
    return Verdict::pass;
  }
  // The call's number is taken and counted_ advanced in one step under the lock. Example: position
  // 3 with count 2 fails calls 3 and 4, and lets 0 to 2 and 5 onward pass.
  const std::uint64_t position = counted_++;
  if (position < plan_.position || position - plan_.position >= plan_.count) {
    return Verdict::pass;
  }
  ++injected_;
  injectedKinds_.push_back(kind);
  // Only the first failing call can be halved, and only when it is a write. With kind empty and a
  // non-write at that position, every later failure is a plain failure.
  return isWrite && plan_.shortWrite && position == plan_.position ? Verdict::halve : Verdict::fail;
}

template <typename Result> Result FaultInjector::fail(Result failed) {
  // The plan's error is copied under the lock and errno is set afterwards; errno is per thread, so
  // setting it needs no lock.
  int error = EIO;
  {
    std::lock_guard lock(mutex_);
    error = plan_.error;
  }
  errno = error;
  return failed;
}

int FaultInjector::open(const char* path, int flags, mode_t mode) {
  // Each non-write method has this shape: decide with its kind, then pass the call to next_, or
  // return -1 with errno taken from the plan.
  return decide(SystemCallKind::open, false) == Verdict::pass ? next_.open(path, flags, mode) : fail(-1);
}

int FaultInjector::openat(int folder, const char* path, int flags, mode_t mode) {
  return decide(SystemCallKind::open, false) == Verdict::pass ? next_.openat(folder, path, flags, mode) : fail(-1);
}

long FaultInjector::openat2(int folder, const char* path, const open_how* how, std::size_t size) {
  // -1L makes fail return long, matching openat2's result type.
  return decide(SystemCallKind::open, false) == Verdict::pass ? next_.openat2(folder, path, how, size) : fail(-1L);
}

ssize_t FaultInjector::read(int fd, void* buffer, std::size_t size) {
  return decide(SystemCallKind::read, false) == Verdict::pass ? next_.read(fd, buffer, size) : fail<ssize_t>(-1);
}

ssize_t FaultInjector::pread(int fd, void* buffer, std::size_t size, off_t offset) {
  return decide(SystemCallKind::read, false) == Verdict::pass ? next_.pread(fd, buffer, size, offset)
                                                              : fail<ssize_t>(-1);
}

ssize_t FaultInjector::write(int fd, const void* buffer, std::size_t size) {
  switch (decide(SystemCallKind::write, true)) {
  case Verdict::pass: return next_.write(fd, buffer, size);
  // A halved write hands next_ size / 2 bytes (asking for 7 gives 3) and returns whatever next_
  // reports, so the caller sees a short count. One byte or none cannot be halved, so such a write
  // fails.
  case Verdict::halve: return size >= 2 ? next_.write(fd, buffer, size / 2) : fail<ssize_t>(-1);
  case Verdict::fail: break;
  }
  return fail<ssize_t>(-1);
}

ssize_t FaultInjector::pwrite(int fd, const void* buffer, std::size_t size, off_t offset) {
  switch (decide(SystemCallKind::write, true)) {
  case Verdict::pass: return next_.pwrite(fd, buffer, size, offset);
  // Same as write, with the offset passed through unchanged.
  case Verdict::halve: return size >= 2 ? next_.pwrite(fd, buffer, size / 2, offset) : fail<ssize_t>(-1);
  case Verdict::fail: break;
  }
  return fail<ssize_t>(-1);
}

int FaultInjector::fsync(int fd) {
  return decide(SystemCallKind::sync, false) == Verdict::pass ? next_.fsync(fd) : fail(-1);
}

int FaultInjector::ftruncate(int fd, off_t length) {
  return decide(SystemCallKind::truncate, false) == Verdict::pass ? next_.ftruncate(fd, length) : fail(-1);
}

int FaultInjector::fallocate(int fd, int mode, off_t offset, off_t length) {
  return decide(SystemCallKind::truncate, false) == Verdict::pass ? next_.fallocate(fd, mode, offset, length)
                                                                  : fail(-1);
}

int FaultInjector::fstat(int fd, struct stat* status) {
  return decide(SystemCallKind::status, false) == Verdict::pass ? next_.fstat(fd, status) : fail(-1);
}

int FaultInjector::fstatat(int folder, const char* path, struct stat* status, int flags) {
  return decide(SystemCallKind::status, false) == Verdict::pass ? next_.fstatat(folder, path, status, flags) : fail(-1);
}

int FaultInjector::statx(int folder, const char* path, int flags, unsigned mask, struct statx* status) {
  return decide(SystemCallKind::status, false) == Verdict::pass ? next_.statx(folder, path, flags, mask, status)
                                                                : fail(-1);
}

int FaultInjector::renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  return decide(SystemCallKind::rename, false) == Verdict::pass ? next_.renameat2(fromFolder, from, toFolder, to, flags)
                                                                : fail(-1);
}

int FaultInjector::linkat(int fromFolder, const char* from, int toFolder, const char* to) {
  return decide(SystemCallKind::link, false) == Verdict::pass ? next_.linkat(fromFolder, from, toFolder, to) : fail(-1);
}

int FaultInjector::unlinkat(int folder, const char* path, int flags) {
  return decide(SystemCallKind::unlink, false) == Verdict::pass ? next_.unlinkat(folder, path, flags) : fail(-1);
}

int FaultInjector::mkdirat(int folder, const char* path, mode_t mode) {
  return decide(SystemCallKind::makeFolder, false) == Verdict::pass ? next_.mkdirat(folder, path, mode) : fail(-1);
}

// All four extended attribute calls share the attribute kind, so one plan reaches any of them.
ssize_t FaultInjector::getxattr(const char* path, const char* name, void* value, std::size_t size, bool follow) {
  return decide(SystemCallKind::attribute, false) == Verdict::pass ? next_.getxattr(path, name, value, size, follow)
                                                                   : fail<ssize_t>(-1);
}

int FaultInjector::setxattr(const char* path, const char* name, const void* value, std::size_t size, int flags,
                            bool follow) {
  return decide(SystemCallKind::attribute, false) == Verdict::pass
             ? next_.setxattr(path, name, value, size, flags, follow)
             : fail(-1);
}

int FaultInjector::removexattr(const char* path, const char* name, bool follow) {
  return decide(SystemCallKind::attribute, false) == Verdict::pass ? next_.removexattr(path, name, follow) : fail(-1);
}

ssize_t FaultInjector::listxattr(const char* path, char* names, std::size_t size, bool follow) {
  return decide(SystemCallKind::attribute, false) == Verdict::pass ? next_.listxattr(path, names, size, follow)
                                                                   : fail<ssize_t>(-1);
}

// Skipping decide keeps closes out of counted() and out of the positions a plan names.
int FaultInjector::close(int fd) { return next_.close(fd); }

ssize_t FaultInjector::getdents64(int fd, void* buffer, std::size_t size) {
  // getdents64 counts as list, so a plan for that kind can fail folder listings alone.
  return decide(SystemCallKind::list, false) == Verdict::pass ? next_.getdents64(fd, buffer, size) : fail<ssize_t>(-1);
}

int FaultInjector::fchmod(int fd, mode_t mode) {
  return decide(SystemCallKind::metadata, false) == Verdict::pass ? next_.fchmod(fd, mode) : fail(-1);
}

int FaultInjector::chmod(const char* path, mode_t mode) {
  return decide(SystemCallKind::metadata, false) == Verdict::pass ? next_.chmod(path, mode) : fail(-1);
}

int FaultInjector::utimensat(int folder, const char* path, const struct timespec times[2], int flags) {
  return decide(SystemCallKind::metadata, false) == Verdict::pass ? next_.utimensat(folder, path, times, flags)
                                                                  : fail(-1);
}

int FaultInjector::futimens(int fd, const struct timespec times[2]) {
  return decide(SystemCallKind::metadata, false) == Verdict::pass ? next_.futimens(fd, times) : fail(-1);
}

} // namespace norvex::daemon
