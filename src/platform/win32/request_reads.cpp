#include "platform/win32/request_reads.h"

#include "platform/win32/item_location.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace norvex::daemon {
namespace {

std::atomic<std::uint64_t> changeCount{0};

// A request looks at a handful of items; a request that looks at more starts over.
constexpr std::size_t memoCapacity = 64;
// Room for the names of an item's extended attributes; a longer list is not kept.
constexpr std::size_t listRoom = 1024;

struct StatusEntry {
  int folder;
  std::string path;
  int flags;
  unsigned mask;
  int error; // 0, or ENOENT for a name found missing
  struct statx value;
};

struct AttributeEntry {
  std::string path;
  bool follow;
  bool listed = false;              // a listing was tried
  std::optional<std::string> names; // the listing, zero-separated; nullopt when it failed
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> values;

  const std::vector<std::uint8_t>* value(const char* name) const {
    for (const auto& [kept, bytes] : values) {
      if (kept == name) {
        return &bytes;
      }
    }
    return nullptr;
  }
  bool listedAbsent(const char* name) const {
    if (!names) {
      return false;
    }
    for (std::size_t start = 0; start < names->size();) {
      const std::size_t end = names->find('\0', start);
      if (names->compare(start, (end == std::string::npos ? names->size() : end) - start, name) == 0) {
        return false;
      }
      start = end == std::string::npos ? names->size() : end + 1;
    }
    return true;
  }
};

// Which item a status is of: its file system and inode.
struct Identity {
  std::uint32_t deviceMajor;
  std::uint32_t deviceMinor;
  std::uint64_t inode;
  bool operator==(const Identity&) const = default;
};

struct Memo {
  int depth = 0;
  std::uint64_t changes = 0; // the change count the entries were read under
  std::vector<StatusEntry> statuses;
  std::vector<AttributeEntry> attributes;

  void clear() {
    statuses.clear();
    attributes.clear();
  }
  // The item that extended-attribute calls on `path` reach, when this memo has its status: a
  // descriptor's magic link (the item it is open on) or a name in a folder open as a descriptor,
  // not followed. Both name the same item as the status read through that descriptor.
  std::optional<Identity> identityOf(const std::string& path, bool follow) const {
    const std::string prefix = "/proc/self/fd/";
    if (path.compare(0, prefix.size(), prefix) != 0) {
      return std::nullopt;
    }
    std::size_t end = prefix.size();
    int fd = 0;
    while (end < path.size() && path[end] >= '0' && path[end] <= '9' && fd < 100'000'000) {
      fd = fd * 10 + (path[end++] - '0');
    }
    if (end == prefix.size() || (end < path.size() && path[end] != '/')) {
      return std::nullopt;
    }
    const std::string name = end < path.size() ? path.substr(end + 1) : std::string();
    if (name.find('/') != std::string::npos || (!name.empty() && (follow || name == "." || name == ".."))) {
      return std::nullopt;
    }
    const int wanted = name.empty() ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
    for (const StatusEntry& entry : statuses) {
      if (entry.error == 0 && entry.folder == fd && entry.path == name && (entry.flags & wanted) != 0 &&
          (entry.mask & STATX_INO) != 0) {
        return Identity{entry.value.stx_dev_major, entry.value.stx_dev_minor, entry.value.stx_ino};
      }
    }
    return std::nullopt;
  }

  // Forgets what was read of the item `item` under any name or descriptor, and every extended
  // attribute read by a path whose item is not known here.
  void forgetItem(const Identity& item) {
    std::erase_if(attributes, [&](const AttributeEntry& entry) {
      const auto identity = identityOf(entry.path, entry.follow);
      return !identity || *identity == item;
    });
    std::erase_if(statuses, [&](const StatusEntry& entry) {
      return entry.error == 0 && entry.value.stx_dev_major == item.deviceMajor &&
             entry.value.stx_dev_minor == item.deviceMinor && entry.value.stx_ino == item.inode;
    });
  }

  // Forgets whatever was read through descriptor `fd` (by it, or beneath its magic link).
  void forgetDescriptor(int fd) {
    std::erase_if(statuses, [&](const StatusEntry& entry) { return entry.folder == fd; });
    const std::string link = descriptorPath(fd);
    std::erase_if(attributes, [&](const AttributeEntry& entry) {
      return entry.path.compare(0, link.size(), link) == 0 &&
             (entry.path.size() == link.size() || entry.path[link.size()] == '/');
    });
  }
};

thread_local Memo memo;

// The memo of this thread when a scope is open, emptied first if the storage may have changed
// since it was filled; null otherwise.
Memo* activeMemo() {
  if (memo.depth == 0) {
    return nullptr;
  }
  const std::uint64_t now = changeCount.load(std::memory_order_acquire);
  if (memo.changes != now) {
    memo.clear();
    memo.changes = now;
  }
  return &memo;
}

// Whether what was read under `changes` may still be kept: nothing changed meanwhile.
bool stillCurrent(std::uint64_t changes) { return changeCount.load(std::memory_order_acquire) == changes; }

// Runs a call that may change the storage, counting the change on both sides of it: a read that
// another thread makes while the change is under way is not kept.
template <class Call> auto changing(Call&& call) {
  noteStorageChange();
  const auto result = call();
  const int error = errno;
  noteStorageChange();
  errno = error;
  return result;
}

// What a change touches, when this thread's memo knows it to be one item (or one descriptor's
// number): what was read of other items then stays.
struct Touched {
  std::optional<Identity> item;
  int closedDescriptor = -1;
};

Touched itemAt(const std::string& path, bool follow) {
  return memo.depth > 0 ? Touched{memo.identityOf(path, follow)} : Touched{};
}
Touched itemOpenAs(int fd) { return memo.depth > 0 ? itemAt(descriptorPath(fd), true) : Touched{}; }

// As `changing`, for a change of the item `touched` names alone (its contents, mode, times or
// extended attributes; a close of one descriptor): when no other change came between, this
// thread forgets only what it read of that item (every name and descriptor of it) and keeps the
// rest. Anything else forgets all, as `changing` does.
template <class Call> auto changingOne(const Touched& touched, Call&& call) {
  const std::uint64_t before = changeCount.fetch_add(1, std::memory_order_acq_rel);
  const auto result = call();
  const int error = errno;
  const std::uint64_t after = changeCount.fetch_add(1, std::memory_order_acq_rel) + 1;
  const bool alone = after == before + 2 && memo.depth > 0 && memo.changes == before;
  if (alone && touched.item) {
    memo.forgetItem(*touched.item);
    memo.changes = after;
  } else if (alone && touched.closedDescriptor >= 0) {
    memo.forgetDescriptor(touched.closedDescriptor);
    memo.changes = after;
  }
  errno = error;
  return result;
}

// An open that may make or empty an item is a change; any open hands out a number whose
// earlier readings (under a descriptor closed outside this seam) must not answer for it.
template <class Open> auto opened(int flags, Open&& open) -> decltype(open()) {
  const auto fd = (flags & (O_CREAT | O_TRUNC)) != 0 ? changing(open) : open();
  if (fd >= 0) {
    const int error = errno;
    if (Memo* kept = activeMemo()) {
      kept->forgetDescriptor(static_cast<int>(fd));
    }
    errno = error;
  }
  return fd;
}

class MemoizedSystemCalls final : public SystemCalls {
public:
  int open(const char* path, int flags, mode_t mode) override {
    return opened(flags, [&] { return target().open(path, flags, mode); });
  }
  int openat(int folder, const char* path, int flags, mode_t mode) override {
    return opened(flags, [&] { return target().openat(folder, path, flags, mode); });
  }
  long openat2(int folder, const char* path, const open_how* how, std::size_t size) override {
    const int flags = how != nullptr ? static_cast<int>(how->flags) : 0;
    return opened(flags, [&] { return target().openat2(folder, path, how, size); });
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    return changingOne(itemOpenAs(fd), [&] { return target().read(fd, buffer, size); });
  }
  ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    return changingOne(itemOpenAs(fd), [&] { return target().pread(fd, buffer, size, offset); });
  }
  ssize_t write(int fd, const void* buffer, std::size_t size) override {
    return changingOne(itemOpenAs(fd), [&] { return target().write(fd, buffer, size); });
  }
  ssize_t pwrite(int fd, const void* buffer, std::size_t size, off_t offset) override {
    return changingOne(itemOpenAs(fd), [&] { return target().pwrite(fd, buffer, size, offset); });
  }
  int fsync(int fd) override {
    return changing([&] { return target().fsync(fd); });
  }
  int ftruncate(int fd, off_t length) override {
    return changingOne(itemOpenAs(fd), [&] { return target().ftruncate(fd, length); });
  }
  int fallocate(int fd, int mode, off_t offset, off_t length) override {
    return changingOne(itemOpenAs(fd), [&] { return target().fallocate(fd, mode, offset, length); });
  }
  int fstat(int fd, struct stat* status) override { return target().fstat(fd, status); }
  int fstatat(int folder, const char* path, struct stat* status, int flags) override {
    return target().fstatat(folder, path, status, flags);
  }
  int statx(int folder, const char* path, int flags, unsigned mask, struct statx* status) override {
    Memo* kept = activeMemo();
    if (kept == nullptr) {
      return target().statx(folder, path, flags, mask, status);
    }
    for (const StatusEntry& entry : kept->statuses) {
      if (entry.folder == folder && entry.flags == flags && entry.mask == mask && entry.path == path) {
        if (entry.error != 0) {
          errno = entry.error;
          return -1;
        }
        *status = entry.value;
        return 0;
      }
    }
    const std::uint64_t changes = kept->changes;
    const int result = target().statx(folder, path, flags, mask, status);
    const int error = errno;
    // A name found missing stays missing until a change, which any making of an item is.
    if ((result == 0 || error == ENOENT) && stillCurrent(changes)) {
      if (kept->statuses.size() >= memoCapacity) {
        kept->statuses.clear();
      }
      struct statx none {};
      kept->statuses.push_back(
          StatusEntry{folder, path, flags, mask, result == 0 ? 0 : ENOENT, result == 0 ? *status : none});
      errno = error;
    }
    return result;
  }
  int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) override {
    return changing([&] { return target().renameat2(fromFolder, from, toFolder, to, flags); });
  }
  int unlinkat(int folder, const char* path, int flags) override {
    return changing([&] { return target().unlinkat(folder, path, flags); });
  }
  int mkdirat(int folder, const char* path, mode_t mode) override {
    return changing([&] { return target().mkdirat(folder, path, mode); });
  }
  int linkat(int fromFolder, const char* from, int toFolder, const char* to) override {
    return changing([&] { return target().linkat(fromFolder, from, toFolder, to); });
  }
  ssize_t getxattr(const char* path, const char* name, void* value, std::size_t size, bool follow) override {
    Memo* kept = activeMemo();
    if (kept == nullptr) {
      return target().getxattr(path, name, value, size, follow);
    }
    const std::uint64_t changes = kept->changes;
    AttributeEntry& entry = attributesOf(*kept, path, follow);
    if (const std::vector<std::uint8_t>* known = entry.value(name)) {
      return copyOut(*known, value, size);
    }
    if (!entry.listed) {
      entry.listed = true;
      char names[listRoom];
      const ssize_t length = target().listxattr(path, names, sizeof names, follow);
      if (length >= 0 && stillCurrent(changes)) {
        entry.names = std::string(names, static_cast<std::size_t>(length));
      }
    }
    if (entry.listedAbsent(name)) {
      errno = ENODATA;
      return -1;
    }
    const ssize_t result = target().getxattr(path, name, value, size, follow);
    if (result >= 0 && size != 0 && stillCurrent(changes)) {
      const int error = errno;
      const auto* bytes = static_cast<const std::uint8_t*>(value);
      entry.values.emplace_back(name, std::vector<std::uint8_t>(bytes, bytes + result));
      errno = error;
    }
    return result;
  }
  int setxattr(const char* path, const char* name, const void* value, std::size_t size, int flags,
               bool follow) override {
    return changingOne(itemAt(path, follow), [&] { return target().setxattr(path, name, value, size, flags, follow); });
  }
  int removexattr(const char* path, const char* name, bool follow) override {
    return changingOne(itemAt(path, follow), [&] { return target().removexattr(path, name, follow); });
  }
  ssize_t listxattr(const char* path, char* names, std::size_t size, bool follow) override {
    return target().listxattr(path, names, size, follow);
  }
  // A closed descriptor's number may come back for another item.
  int close(int fd) override {
    return changingOne(Touched{std::nullopt, fd}, [&] { return target().close(fd); });
  }
  ssize_t getdents64(int fd, void* buffer, std::size_t size) override {
    return changing([&] { return target().getdents64(fd, buffer, size); });
  }
  int fchmod(int fd, mode_t mode) override {
    return changingOne(itemOpenAs(fd), [&] { return target().fchmod(fd, mode); });
  }
  int chmod(const char* path, mode_t mode) override {
    return changingOne(itemAt(path, true), [&] { return target().chmod(path, mode); });
  }
  int utimensat(int folder, const char* path, const struct timespec times[2], int flags) override {
    return changing([&] { return target().utimensat(folder, path, times, flags); });
  }
  int futimens(int fd, const struct timespec times[2]) override {
    return changingOne(itemOpenAs(fd), [&] { return target().futimens(fd, times); });
  }

private:
  static SystemCalls& target() { return installedSystemCalls(); }

  static AttributeEntry& attributesOf(Memo& kept, const char* path, bool follow) {
    for (AttributeEntry& entry : kept.attributes) {
      if (entry.follow == follow && entry.path == path) {
        return entry;
      }
    }
    if (kept.attributes.size() >= memoCapacity) {
      kept.attributes.clear();
    }
    AttributeEntry made{path, follow, false, std::nullopt, {}};
    // Another way to the same item (its descriptor, its name in its folder) already read: the
    // attributes are the item's, whichever way leads to it.
    if (const auto identity = kept.identityOf(made.path, follow)) {
      for (const AttributeEntry& other : kept.attributes) {
        if (other.listed && kept.identityOf(other.path, other.follow) == identity) {
          made.listed = true;
          made.names = other.names;
          made.values = other.values;
          break;
        }
      }
    }
    kept.attributes.push_back(std::move(made));
    return kept.attributes.back();
  }

  // getxattr's answer from a value already read.
  static ssize_t copyOut(const std::vector<std::uint8_t>& bytes, void* value, std::size_t size) {
    if (size == 0) {
      return static_cast<ssize_t>(bytes.size());
    }
    if (size < bytes.size()) {
      errno = ERANGE;
      return -1;
    }
    if (!bytes.empty()) {
      std::memcpy(value, bytes.data(), bytes.size());
    }
    return static_cast<ssize_t>(bytes.size());
  }
};

} // namespace

RequestReads::RequestReads() {
  if (memo.depth++ == 0) {
    memo.clear();
    memo.changes = changeCount.load(std::memory_order_acquire);
  }
}

RequestReads::~RequestReads() {
  if (--memo.depth == 0) {
    memo.clear();
  }
}

SystemCalls& memoizedSystemCalls() {
  static MemoizedSystemCalls calls;
  return calls;
}

std::uint64_t storageChangeCount() { return changeCount.load(std::memory_order_acquire); }

void noteStorageChange() { changeCount.fetch_add(1, std::memory_order_acq_rel); }

} // namespace norvex::daemon
