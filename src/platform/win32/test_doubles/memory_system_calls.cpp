/*
 * Implements MemorySystemCalls, an in-memory file system that answers the SystemCalls interface.
 * Folders and files live in a tree of Item nodes, open descriptors are Descriptor records numbered
 * from firstNumber, and one mutex_ guards all of it. Path-taking calls resolve through lookup into
 * a Found and then check and change the tree; descriptor calls find their record through
 * descriptor(). File bytes count against a capacity: resize, writeLocked and fallocate move used_,
 * and each Item's destructor gives its footprint back. Helper methods build folders and files
 * directly and read them back.
 */
#include "platform/win32/test_doubles/memory_system_calls.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace norvex::daemon {
namespace {

// Descriptor numbers start at 2^30 (1073741824) and count up, so the first open returns that
// number.
constexpr int firstNumber = 1 << 30;
constexpr std::size_t longestName = 255;  // NAME_MAX
// lookup rejects paths of this length or more, which leaves at most 4095 characters.
constexpr std::size_t longestPath = 4096; // PATH_MAX, its terminating zero included
constexpr std::size_t longestAttributeValue = 65536;
constexpr std::uint64_t defaultCapacity = 1ULL << 30;
// 2^40 bytes; writes, resizes and allocations beyond it fail with EFBIG.
constexpr std::uint64_t largestFile = 1ULL << 40; // a file system's own limit: EFBIG beyond
constexpr unsigned deviceMajor = 0;
constexpr unsigned deviceMinor = 0x6e;
constexpr std::uint64_t folderSize = 4096;
constexpr std::uint32_t blockSize = 4096;
// An absolute path starting with this prefix names an open descriptor's item; lookup resolves it
// from the descriptor table.
constexpr std::string_view descriptorLinks = "/proc/self/fd/";

// Lets every call return -1 in its own result type, with errno set, in one expression.
template <typename Result = int> Result failure(int error) {
  errno = error;
  return static_cast<Result>(-1);
}

struct timespec now() {
  struct timespec time {};
  clock_gettime(CLOCK_REALTIME, &time);
  return time;
}

// The namespaces a local file system keeps for a root caller; the others need a security module.
bool keptNamespace(std::string_view name) { return name.starts_with("user.") || name.starts_with("trusted."); }

// 0, or the errno of an attribute name the system refuses.
int attributeNameError(const char* name) {
  if (name == nullptr) {
    return EFAULT;
  }
  const std::string_view text(name);
  // XATTR_NAME_MAX is the longest name accepted; an empty name is rejected in the same way, with
  // ERANGE.
  if (text.empty() || text.size() > XATTR_NAME_MAX) {
    return ERANGE;
  }
  return keptNamespace(text) ? 0 : EOPNOTSUPP;
}

// 0, or EINVAL for a time that is neither a real time nor UTIME_NOW / UTIME_OMIT.
int timeError(const struct timespec& time) {
  if (time.tv_nsec == UTIME_NOW || time.tv_nsec == UTIME_OMIT) {
    return 0;
  }
  return time.tv_nsec < 0 || time.tv_nsec >= 1000000000 ? EINVAL : 0;
}

} // namespace

// One node of the tree, file or folder. It is owned through shared_ptr by its folder's entries and
// by every descriptor open on it, so a removed item lives on while a descriptor holds it. parent
// is weak, so the tree has no ownership cycles.
struct MemorySystemCalls::Item {
  explicit Item(std::uint64_t& heldBytes) : held(heldBytes) {}
  // When the last owner lets go, the item's footprint leaves the shared count, which is how
  // removed files give their room back. held refers into the owner, so no Item may outlive the
  // MemorySystemCalls that made it.
  ~Item() { held -= footprint(); }
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

  bool isFolder() const { return S_ISDIR(mode); }
  // Folders report a fixed 4096 bytes whatever their entries; only files report their content
  // length.
  std::uint64_t size() const { return isFolder() ? folderSize : bytes.size(); }
  // The bytes the file holds of the capacity: its size, or its reservation when that is larger.
  std::uint64_t footprint() const { return std::max<std::uint64_t>(bytes.size(), reserved); }

  std::uint64_t& held; // the owner's count of file bytes, kept by whoever changes `bytes`
  mode_t mode = 0;     // type and permission bits
  std::uint64_t inode = 0;
  nlink_t links = 0; // a file's names; a folder's 2 plus its subfolders; 0 once removed
  uid_t uid = 0;
  gid_t gid = 0;
  struct timespec accessed {};
  struct timespec modified {};
  struct timespec changed {};
  struct timespec born {};
  std::vector<std::uint8_t> bytes;                      // a file's contents
  std::uint64_t reserved = 0;                           // a file's allocation (fallocate), may pass its end
  std::map<std::string, std::shared_ptr<Item>> entries; // a folder's
  std::weak_ptr<Item> parent;                           // a folder's; the root is its own
  std::map<std::string, std::vector<std::uint8_t>> attributes;
};

// Per-open state. The access mode decides readable() and writable(). An O_PATH descriptor is
// neither, so reads, writes, fsync and fchmod on it fail with EBADF, while fstat still works.
struct MemorySystemCalls::Descriptor {
  bool pathOnly() const { return (flags & O_PATH) != 0; }
  bool readable() const { return !pathOnly() && (flags & O_ACCMODE) != O_WRONLY; }
  bool writable() const { return !pathOnly() && (flags & O_ACCMODE) != O_RDONLY; }

  std::shared_ptr<Item> item;
  // The flags as given to open, except that an O_PATH descriptor keeps only O_PATH and
  // O_DIRECTORY.
  int flags = 0;
  // The offset for read and write; pread and pwrite neither use it nor move it.
  std::uint64_t position = 0;
  // A listing's progress: 0 before ".", 1 before "..", 2 in the entries after `lastListed`.
  int listingStep = 0;
  std::string lastListed;
  std::int64_t listed = 0; // entries handed out, the cookie of the next
};

// Where a path leads: the folder holding its last component, that name, and the item it names.
struct MemorySystemCalls::Found {
  // "", "." and ".." name a folder through itself; "" also a descriptor's item or the root.
  bool special() const { return folder == nullptr || name == "." || name == ".."; }

  std::shared_ptr<Item> folder; // null when the path names no entry (a descriptor's item, "/")
  std::string name;
  std::shared_ptr<Item> item; // null when missing
  bool slash = false;         // written with a trailing slash: it must be a folder
};

// capacity_ starts at 1 GiB, and reset then builds the root.
MemorySystemCalls::MemorySystemCalls() : nextNumber_(firstNumber), nextInode_(1), capacity_(defaultCapacity) {
  reset();
}

MemorySystemCalls::~MemorySystemCalls() {
  std::lock_guard lock(mutex_);
  // Descriptors go first and then the root, so every Item is destroyed, writing its footprint back
  // through held, while the object is still whole.
  descriptors_.clear();
  root_.reset();
}

void MemorySystemCalls::reset() {
  std::lock_guard lock(mutex_);
  // Clears descriptors before the root so that no open descriptor keeps an old item alive. used_
  // is not set here: the destructors of the released items subtract their own footprints.
  // capacity_ keeps the value it had.
  descriptors_.clear();
  freedNumbers_.clear();
  nextNumber_ = firstNumber;
  root_.reset();
  nextInode_ = 1;
  // The root gets inode 1, links 2 for its own "." and "..", and itself as parent, so ".." at the
  // top stays at the root.
  root_ = makeItem(S_IFDIR | 0755);
  root_->links = 2;
  root_->parent = root_;
}

void MemorySystemCalls::setCapacity(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  capacity_ = bytes;
}

std::shared_ptr<MemorySystemCalls::Item> MemorySystemCalls::makeItem(mode_t mode) {
  // Every item shares the owner's used_ counter and takes the next inode number; inode numbers are
  // not reused until reset.
  auto item = std::make_shared<Item>(used_);
  item->mode = mode;
  item->inode = nextInode_++;
  item->uid = ::geteuid();
  item->gid = ::getegid();
  item->born = item->accessed = item->modified = item->changed = now();
  return item;
}

int MemorySystemCalls::newDescriptor(std::shared_ptr<Item> item, int flags) {
  int number = 0;
  // A number given back by close is handed out before any new one. Only when none is free does
  // nextNumber_ advance, and at INT_MAX the table counts as full and the open fails with EMFILE.
  if (!freedNumbers_.empty()) {
    number = *freedNumbers_.begin();
    freedNumbers_.erase(freedNumbers_.begin());
  } else if (nextNumber_ == INT_MAX) {
    return failure(EMFILE);
  } else {
    number = nextNumber_++;
  }
  auto opened = std::make_unique<Descriptor>();
  opened->item = std::move(item);
  opened->flags = flags;
  descriptors_.emplace(number, std::move(opened));
  return number;
}

// Callers must hold mutex_. The pointer stays valid only while the lock is held and the descriptor
// is not closed.
int MemorySystemCalls::descriptor(int fd, Descriptor*& found) {
  const auto at = descriptors_.find(fd);
  if (at == descriptors_.end()) {
    return EBADF;
  }
  found = at->second.get();
  return 0;
}

// Resolves path the way the *at calls do. folder is AT_FDCWD, meaning the root here, or a
// descriptor. beneath refuses any escape above the start (RESOLVE_BENEATH), and emptyPath lets an
// empty path name the start itself (AT_EMPTY_PATH). Every component but the last must be an
// existing folder. The last may be missing: found.folder and found.name still say where it would
// go, and the return is 0.
int MemorySystemCalls::lookup(int folder, const char* path, bool beneath, bool emptyPath, Found& found) const {
  found = Found{};
  if (path == nullptr) {
    return EFAULT;
  }
  std::string_view rest(path);
  // The limit counts the terminating zero, so a 4096-character path is already too long.
  if (rest.size() >= longestPath) {
    return ENAMETOOLONG;
  }
  std::shared_ptr<Item> start;
  if (!rest.empty() && rest.front() == '/') {
    // Under RESOLVE_BENEATH any absolute path counts as an escape, descriptor links included.
    if (beneath) {
      return EXDEV;
    }
    start = root_;
    if (rest.starts_with(descriptorLinks)) {
      const std::string_view tail = rest.substr(descriptorLinks.size());
      const std::size_t slash = tail.find('/');
      const std::string_view digits = tail.substr(0, slash);
      int fd = -1;
      // The digits must parse completely: "/proc/self/fd/12x/a" or an unknown number gives ENOENT,
      // like a missing file. For "/proc/self/fd/N/a/b" the walk continues from N's item with
      // "a/b".
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
      const auto opened = descriptors_.find(fd);
      if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
          opened == descriptors_.end()) {
        return ENOENT;
      }
      start = opened->second->item;
      rest = slash == std::string_view::npos ? std::string_view() : tail.substr(slash + 1);
      // The link alone names the descriptor's item itself, with no folder or name; a trailing
      // slash demands that the item be a folder.
      if (rest.empty()) {
        found.item = start;
        found.slash = slash != std::string_view::npos;
        return found.slash && !start->isFolder() ? ENOTDIR : 0;
      }
    }
  } else if (rest.empty()) {
    // An empty path is an error unless the caller asked for AT_EMPTY_PATH; with it, the start
    // itself is the result.
    if (!emptyPath) {
      return ENOENT;
    }
    if (folder == AT_FDCWD) {
      found.item = root_;
      return 0;
    }
    const auto opened = descriptors_.find(folder);
    if (opened == descriptors_.end()) {
      return EBADF;
    }
    found.item = opened->second->item;
    return 0;
  } else if (folder == AT_FDCWD) {
    start = root_;
  } else {
    const auto opened = descriptors_.find(folder);
    if (opened == descriptors_.end()) {
      return EBADF;
    }
    start = opened->second->item;
  }
  if (!start->isFolder()) {
    return ENOTDIR;
  }

  std::vector<std::string_view> parts;
  // Splits on '/' and drops empty components, so "a//b/" gives "a" and "b"; the trailing slash
  // survives only in found.slash.
  for (std::size_t at = 0; at < rest.size();) {
    std::size_t slash = rest.find('/', at);
    if (slash == std::string_view::npos) {
      slash = rest.size();
    }
    if (slash > at) {
      parts.push_back(rest.substr(at, slash - at));
    }
    at = slash + 1;
  }
  found.slash = !rest.empty() && rest.back() == '/';
  if (parts.empty()) {
    found.item = start; // "/" itself
    return 0;
  }
  std::shared_ptr<Item> current = start;
  int depth = 0; // below `start`, for RESOLVE_BENEATH
  // Walks every component but the last. depth counts the folders entered below the start: "a/.."
  // comes back to 0, and one more ".." there is EXDEV under beneath. Without beneath, ".." at the
  // root stays at the root, because the root is its own parent.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (part.size() > longestName) {
      return ENAMETOOLONG;
    }
    if (part == ".") {
      continue;
    }
    if (part == "..") {
      if (beneath && depth == 0) {
        return EXDEV;
      }
      std::shared_ptr<Item> up = current->parent.lock();
      // The parent is held only weakly, so a removed folder kept open by a descriptor may have
      // lost it; that reads as a missing path.
      if (!up) {
        return ENOENT;
      }
      current = up;
      --depth;
      continue;
    }
    const auto next = current->entries.find(std::string(part));
    if (next == current->entries.end()) {
      return ENOENT;
    }
    if (!next->second->isFolder()) {
      return ENOTDIR;
    }
    current = next->second;
    ++depth;
  }
  // The last component is looked up but not required: "." and ".." resolve to folders, a present
  // name resolves to its item, and a missing one leaves found.item null.
  const std::string_view last = parts.back();
  if (last.size() > longestName) {
    return ENAMETOOLONG;
  }
  found.folder = current;
  found.name = std::string(last);
  if (last == ".") {
    found.item = current;
  } else if (last == "..") {
    if (beneath && depth == 0) {
      return EXDEV;
    }
    found.item = current->parent.lock();
    if (!found.item) {
      return ENOENT;
    }
  } else if (const auto entry = current->entries.find(found.name); entry != current->entries.end()) {
    found.item = entry->second;
  }
  // A trailing slash on an existing non-folder is ENOTDIR; on a missing name it is left for the
  // caller to judge.
  return found.slash && found.item && !found.item->isFolder() ? ENOTDIR : 0;
}

// Sets a file's length and its charged room. Example: 100 bytes with 1000 reserved. Resizing to
// 500 keeps the reservation, so the footprint stays 1000 and nothing is charged; resizing to 50
// drops the reservation and gives 950 back.
int MemorySystemCalls::resize(Item& item, std::uint64_t size) {
  if (size > largestFile) {
    return EFBIG;
  }
  const std::uint64_t before = item.footprint();
  // Cutting a file frees what was reserved past its new end; growing it keeps the reservation.
  const std::uint64_t reserved = size < item.bytes.size() ? 0 : item.reserved;
  const std::uint64_t after = std::max(size, reserved);
  // Free room is capacity_ minus used_, floored at 0 when setCapacity went below what is held.
  // Only growth is checked, so shrinking never fails.
  if (after > before && after - before > capacity_ - std::min(used_, capacity_)) {
    return ENOSPC;
  }
  item.bytes.resize(size);
  item.reserved = reserved;
  used_ = used_ - before + after;
  return 0;
}

// Writes as much of size as fits at offset and reports the count in written. It returns an errno
// only when not one byte can be written.
int MemorySystemCalls::writeLocked(Item& item, const void* buffer, std::size_t size, off_t offset,
                                   std::size_t& written) {
  written = 0;
  if (size == 0) {
    return 0;
  }
  const auto at = static_cast<std::uint64_t>(offset);
  if (at >= largestFile) {
    return EFBIG;
  }
  // As a file system: what fits is written and counted, and only a write of nothing fails.
  std::uint64_t end = at + std::min<std::uint64_t>(size, largestFile - at);
  const std::uint64_t current = item.bytes.size();
  if (end > current) {
    // Growth within the reservation takes no further room.
    const std::uint64_t held = item.footprint();
    // Room is the free capacity plus any reservation past the current end. Example: capacity 10,
    // used 8, a 4-byte file, and 5 bytes written at offset 2. end is 7 and room is 2, so end
    // becomes 6 and 4 bytes are written; a write at offset 6 or beyond gets ENOSPC.
    const std::uint64_t room = capacity_ - std::min(used_, capacity_) + (held - current);
    if (end - current > room) {
      if (at >= current + room) {
        return ENOSPC;
      }
      end = current + room;
    }
    // Writing past the end fills the gap with zero bytes, since vector::resize value-initializes
    // new elements.
    item.bytes.resize(end);
    used_ = used_ - held + item.footprint();
  }
  std::memcpy(item.bytes.data() + at, buffer, end - at);
  written = end - at;
  // The times change only when at least one byte is written; a zero-length write returns before
  // reaching them.
  item.modified = item.changed = now();
  return 0;
}

// Validates both times before changing either, so an EINVAL leaves the item untouched. When both
// are UTIME_OMIT nothing changes, not even the change time; otherwise the change time is set to
// now.
int MemorySystemCalls::setTimes(Item& item, const struct timespec times[2]) {
  const struct timespec stamp = now();
  if (times == nullptr) {
    item.accessed = item.modified = item.changed = stamp;
    return 0;
  }
  if (const int error = timeError(times[0]) != 0 ? timeError(times[0]) : timeError(times[1]); error != 0) {
    return error;
  }
  if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT) {
    return 0;
  }
  if (times[0].tv_nsec != UTIME_OMIT) {
    item.accessed = times[0].tv_nsec == UTIME_NOW ? stamp : times[0];
  }
  if (times[1].tv_nsec != UTIME_OMIT) {
    item.modified = times[1].tv_nsec == UTIME_NOW ? stamp : times[1];
  }
  item.changed = stamp;
  return 0;
}

// Shared by open, openat and openat2. The lookup may leave item null, and only O_CREAT turns that
// into a new file.
int MemorySystemCalls::openLocked(int folder, const char* path, int flags, mode_t mode, bool beneath) {
  Found found;
  if (const int error = lookup(folder, path, beneath, false, found); error != 0) {
    return failure(error);
  }
  std::shared_ptr<Item> item = found.item;
  // O_PATH opens need an existing item and never create or truncate; the descriptor keeps only
  // O_PATH and O_DIRECTORY, so it can be neither read nor written.
  if ((flags & O_PATH) != 0) {
    if (!item) {
      return failure(ENOENT);
    }
    if ((flags & O_DIRECTORY) != 0 && !item->isFolder()) {
      return failure(ENOTDIR);
    }
    return newDescriptor(item, flags & (O_PATH | O_DIRECTORY));
  }
  if (!item) {
    if ((flags & O_CREAT) == 0) {
      return failure(ENOENT);
    }
    // A trailing slash names a folder, which O_CREAT cannot make.
    if (found.slash) {
      return failure(EISDIR);
    }
    if ((flags & O_DIRECTORY) != 0) {
      return failure(EINVAL);
    }
    // found.folder is set here, because a missing item only comes from a named last component. A
    // folder removed while still open has links 0.
    if (found.folder->links == 0) {
      return failure(ENOENT); // a removed folder takes no new entries
    }
    // The mode is taken as given, masked to 07777, with no umask applied. The parent's times take
    // the new file's birth stamp.
    item = makeItem(S_IFREG | (mode & 07777));
    item->links = 1;
    found.folder->entries.emplace(found.name, item);
    found.folder->modified = found.folder->changed = item->born;
  } else if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
    return failure(EEXIST);
  } else if (item->isFolder()) {
    // O_TRUNC asks for writing as much as O_WRONLY does.
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0) {
      return failure(EISDIR);
    }
  } else if ((flags & O_DIRECTORY) != 0) {
    return failure(ENOTDIR);
  } else if ((flags & O_TRUNC) != 0) {
    // Truncating to 0 only shrinks, so resize cannot fail here.
    resize(*item, 0);
    item->modified = item->changed = now();
  }
  return newDescriptor(item, flags);
}

int MemorySystemCalls::open(const char* path, int flags, mode_t mode) {
  std::lock_guard lock(mutex_);
  return openLocked(AT_FDCWD, path, flags, mode, false);
}

int MemorySystemCalls::openat(int folder, const char* path, int flags, mode_t mode) {
  std::lock_guard lock(mutex_);
  return openLocked(folder, path, flags, mode, false);
}

long MemorySystemCalls::openat2(int folder, const char* path, const open_how* how, std::size_t size) {
  std::lock_guard lock(mutex_);
  if (how == nullptr) {
    return failure<long>(EFAULT);
  }
  // A struct smaller than this build's open_how is rejected, and flags wider than int cannot be
  // passed on.
  if (size < sizeof(open_how) || how->flags > static_cast<std::uint64_t>(INT_MAX)) {
    return failure<long>(EINVAL);
  }
  const auto flags = static_cast<int>(how->flags);
  // A mode is allowed only when the open can create.
  if ((flags & (O_CREAT | O_TMPFILE)) == 0 && how->mode != 0) {
    return failure<long>(EINVAL);
  }
  constexpr std::uint64_t known = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  // Only the four resolve flags the model knows are accepted. The model makes no symbolic links,
  // so RESOLVE_NO_XDEV changes nothing, and the two link flags matter only for the descriptor
  // prefix.
  if ((how->resolve & ~known) != 0) {
    return failure<long>(EINVAL);
  }
  const bool beneath = (how->resolve & RESOLVE_BENEATH) != 0;
  const bool noLinks = (how->resolve & (RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS)) != 0;
  // The descriptor prefix is the one kind of link this model has, so it is refused with ELOOP when
  // links are banned. With RESOLVE_BENEATH the absolute path is refused later by lookup, as EXDEV.
  if (noLinks && !beneath && path != nullptr && std::string_view(path).starts_with(descriptorLinks)) {
    return failure<long>(ELOOP);
  }
  return openLocked(folder, path, flags, static_cast<mode_t>(how->mode), beneath);
}

ssize_t MemorySystemCalls::read(int fd, void* buffer, std::size_t size) {
  std::lock_guard lock(mutex_);
  return readLocked(fd, buffer, size, std::nullopt);
}

ssize_t MemorySystemCalls::pread(int fd, void* buffer, std::size_t size, off_t offset) {
  std::lock_guard lock(mutex_);
  if (offset < 0) {
    return failure<ssize_t>(EINVAL);
  }
  return readLocked(fd, buffer, size, static_cast<std::uint64_t>(offset));
}

ssize_t MemorySystemCalls::readLocked(int fd, void* buffer, std::size_t size, std::optional<std::uint64_t> offset) {
  Descriptor* opened = nullptr;
  if (const int error = descriptor(fd, opened); error != 0 || !opened->readable()) {
    return failure<ssize_t>(EBADF);
  }
  const Item& item = *opened->item;
  if (item.isFolder()) {
    return failure<ssize_t>(EISDIR);
  }
  // A read at or past the end returns 0, meaning end of file, without an error.
  const std::uint64_t at = offset ? *offset : opened->position;
  if (at >= item.bytes.size()) {
    return 0;
  }
  // Example: a 10-byte file, position 8, a read of 100 bytes: 2 bytes are copied and the position
  // becomes 10.
  const std::size_t got = std::min<std::uint64_t>(size, item.bytes.size() - at);
  std::memcpy(buffer, item.bytes.data() + at, got);
  if (!offset) {
    opened->position += got; // a read at the position moves it; a read at an offset does not
  }
  return static_cast<ssize_t>(got);
}

ssize_t MemorySystemCalls::write(int fd, const void* buffer, std::size_t size) {
  std::lock_guard lock(mutex_);
  Descriptor* opened = nullptr;
  if (const int error = descriptor(fd, opened); error != 0 || !opened->writable()) {
    return failure<ssize_t>(EBADF);
  }
  Item& item = *opened->item;
  // O_APPEND moves the position to the end before each write, so afterwards the position is the
  // new end.
  if ((opened->flags & O_APPEND) != 0) {
    opened->position = item.bytes.size();
  }
  // The position has to fit in off_t before it is handed to writeLocked.
  if (opened->position > static_cast<std::uint64_t>(LLONG_MAX)) {
    return failure<ssize_t>(EFBIG);
  }
  std::size_t written = 0;
  if (const int error = writeLocked(item, buffer, size, static_cast<off_t>(opened->position), written); error != 0) {
    return failure<ssize_t>(error);
  }
  // Advances by what was written, which may be fewer bytes than asked for when room ran short.
  opened->position += written;
  return static_cast<ssize_t>(written);
}

ssize_t MemorySystemCalls::pwrite(int fd, const void* buffer, std::size_t size, off_t offset) {
  std::lock_guard lock(mutex_);
  if (offset < 0) {
    return failure<ssize_t>(EINVAL);
  }
  Descriptor* opened = nullptr;
  if (const int error = descriptor(fd, opened); error != 0 || !opened->writable()) {
    return failure<ssize_t>(EBADF);
  }
  Item& item = *opened->item;
  // Linux appends a positioned write to a file opened for appending, whatever the offset.
  const off_t at = (opened->flags & O_APPEND) != 0 ? static_cast<off_t>(item.bytes.size()) : offset;
  std::size_t written = 0;
  if (const int error = writeLocked(item, buffer, size, at, written); error != 0) {
    return failure<ssize_t>(error);
  }
  // pwrite leaves the descriptor's position where it was.
  return static_cast<ssize_t>(written);
}

int MemorySystemCalls::fsync(int fd) {
  std::lock_guard lock(mutex_);
  Descriptor* opened = nullptr;
  if (const int error = descriptor(fd, opened); error != 0 || opened->pathOnly()) {
    return failure(EBADF);
  }
  // Nothing is buffered, so there is nothing to flush; only the descriptor is checked.
  return 0;
}

int MemorySystemCalls::ftruncate(int fd, off_t length) {
  std::lock_guard lock(mutex_);
  if (length < 0) {
    return failure(EINVAL);
  }
  Descriptor* opened = nullptr;
  if (const int error = descriptor(fd, opened); error != 0 || opened->pathOnly()) {
    return failure(EBADF);
  }
  // Read-only descriptors and folders get EINVAL rather than EBADF.
  if (!opened->writable() || opened->item->isFolder()) {
    return failure(EINVAL);
  }
  if (const int error = resize(*opened->item, static_cast<std::uint64_t>(length)); error != 0) {
    return failure(error);
  }
  // The times change only after a successful resize.
  opened->item->modified = opened->item->changed = now();
  return 0;
}

int MemorySystemCalls::fallocate(int fd, int mode, off_t offset, off_t length) {
  std::lock_guard lock(mutex_);
  if (offset < 0 || length <= 0) {
    return failure(EINVAL);
  }
  // Only plain allocation and FALLOC_FL_KEEP_SIZE are modeled; every other mode gets EOPNOTSUPP.
  if (mode != 0 && mode != FALLOC_FL_KEEP_SIZE) {
    return failure(EOPNOTSUPP);
  }
  Descriptor* opened = nullptr;
  if (const int error = descriptor(fd, opened); error != 0 || opened->pathOnly() || !opened->writable()) {
    return failure(EBADF);
  }
  Item& item = *opened->item;
  if (item.isFolder()) {
    return failure(EISDIR);
  }
  const auto end = static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(length);
  if (end > largestFile) {
    return failure(EFBIG);
  }
  // Charges only what reaches beyond the current footprint. Example: a 100-byte file with offset
  // 0, length 4096 and FALLOC_FL_KEEP_SIZE: end is 4096, 3996 more bytes are charged, reserved
  // becomes 4096 and the size stays 100. With mode 0 the file also grows to 4096 bytes of zeros.
  const std::uint64_t before = item.footprint();
  if (end > before && end - before > capacity_ - std::min(used_, capacity_)) {
    return failure(ENOSPC);
  }
  item.reserved = std::max(item.reserved, end);
  if (mode == 0 && end > item.bytes.size()) {
    item.bytes.resize(end);
  }
  used_ = used_ - before + item.footprint();
  // Only the change time moves, even when mode 0 lengthened the file.
  item.changed = now();
  return 0;
}

namespace {

// Every item reports the same fixed device. st_blocks counts 512-byte units rounded up, so a
// 1000-byte file shows 2 and a folder shows 8; a reservation past the end is not counted there.
template <typename Item> void fillStatus(const Item& item, struct stat& status) {
  status = {};
  status.st_dev = makedev(deviceMajor, deviceMinor);
  status.st_ino = item.inode;
  status.st_mode = item.mode;
  status.st_nlink = item.links;
  status.st_uid = item.uid;
  status.st_gid = item.gid;
  status.st_size = static_cast<off_t>(item.size());
  status.st_blksize = blockSize;
  status.st_blocks = static_cast<blkcnt_t>((item.size() + 511) / 512);
  status.st_atim = item.accessed;
  status.st_mtim = item.modified;
  status.st_ctim = item.changed;
}

struct statx_timestamp stamp(const struct timespec& time) {
  struct statx_timestamp converted {};
  converted.tv_sec = time.tv_sec;
  converted.tv_nsec = static_cast<std::uint32_t>(time.tv_nsec);
  return converted;
}

// The caller's mask is not consulted: every basic field and the birth time are always filled, and
// stx_mask says so.
template <typename Item> void fillStatx(const Item& item, struct statx& status) {
  status = {};
  status.stx_mask = STATX_BASIC_STATS | STATX_BTIME;
  status.stx_blksize = blockSize;
  status.stx_nlink = static_cast<std::uint32_t>(item.links);
  status.stx_uid = item.uid;
  status.stx_gid = item.gid;
  status.stx_mode = static_cast<std::uint16_t>(item.mode);
  status.stx_ino = item.inode;
  status.stx_size = item.size();
  status.stx_blocks = (item.size() + 511) / 512;
  status.stx_atime = stamp(item.accessed);
  status.stx_btime = stamp(item.born);
  status.stx_ctime = stamp(item.changed);
  status.stx_mtime = stamp(item.modified);
  status.stx_dev_major = deviceMajor;
  status.stx_dev_minor = deviceMinor;
}

} // namespace

int MemorySystemCalls::fstat(int fd, struct stat* status) {
  std::lock_guard lock(mutex_);
  Descriptor* opened = nullptr;
  if (const int error = descriptor(fd, opened); error != 0) {
    return failure(error);
  }
  fillStatus(*opened->item, *status);
  return 0;
}

// Flags outside allowed fail with EINVAL. AT_SYMLINK_NOFOLLOW and AT_NO_AUTOMOUNT are accepted but
// change nothing, since the model holds only files and folders; AT_EMPTY_PATH lets an empty path
// name folder itself.
int MemorySystemCalls::statusTarget(int folder, const char* path, int flags, int allowed, Found& found) const {
  if ((flags & ~allowed) != 0) {
    return EINVAL;
  }
  return existing(folder, path, (flags & AT_EMPTY_PATH) != 0, found);
}

// Like lookup without beneath, except that a missing last component is ENOENT, for calls that act
// on an existing item.
int MemorySystemCalls::existing(int folder, const char* path, bool emptyPath, Found& found) const {
  if (const int error = lookup(folder, path, false, emptyPath, found); error != 0) {
    return error;
  }
  return found.item ? 0 : ENOENT;
}

int MemorySystemCalls::fstatat(int folder, const char* path, struct stat* status, int flags) {
  std::lock_guard lock(mutex_);
  Found found;
  if (const int error = statusTarget(folder, path, flags, AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH | AT_NO_AUTOMOUNT, found);
      error != 0) {
    return failure(error);
  }
  fillStatus(*found.item, *status);
  return 0;
}

int MemorySystemCalls::statx(int folder, const char* path, int flags, unsigned /*mask*/, struct statx* status) {
  std::lock_guard lock(mutex_);
  Found found;
  if (const int error = statusTarget(folder, path, flags,
                                     AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH | AT_NO_AUTOMOUNT | AT_STATX_SYNC_TYPE, found);
      error != 0) {
    return failure(error);
  }
  fillStatx(*found.item, *status);
  return 0;
}

int MemorySystemCalls::renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  std::lock_guard lock(mutex_);
  // RENAME_EXCHANGE must come alone. Any flag besides RENAME_NOREPLACE, including NOREPLACE
  // together with EXCHANGE, is EINVAL.
  const bool exchanges = flags == RENAME_EXCHANGE;
  if (!exchanges && (flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) != 0) {
    return failure(EINVAL);
  }
  Found source;
  Found target;
  if (const int error = lookup(fromFolder, from, false, false, source); error != 0) {
    return failure(error);
  }
  if (const int error = lookup(toFolder, to, false, false, target); error != 0) {
    return failure(error);
  }
  if (!source.item) {
    return failure(ENOENT);
  }
  // Neither side may be ".", "..", the root or a descriptor's item, since none of those has an
  // entry to move or replace.
  if (source.special() || target.special()) {
    return failure(EBUSY);
  }
  if (exchanges) {
    return exchange(source, target);
  }
  if (target.folder->links == 0) {
    return failure(ENOENT);
  }
  if ((flags & RENAME_NOREPLACE) != 0 && target.item) {
    return failure(EEXIST);
  }
  // Two names of one file: the rename succeeds and both names stay.
  if (source.item == target.item) {
    return 0; // one item under both names: nothing to do
  }
  const bool movesFolder = source.item->isFolder();
  if (movesFolder) {
    if (target.item && !target.item->isFolder()) {
      return failure(ENOTDIR);
    }
    // A folder cannot go into itself or anything below it.
    for (std::shared_ptr<Item> up = target.folder; up;) {
      if (up == source.item) {
        return failure(EINVAL);
      }
      std::shared_ptr<Item> next = up->parent.lock();
      // The root is its own parent, so the climb stops there.
      up = next == up ? nullptr : next;
    }
    // A folder can replace only an empty folder.
    if (target.item && !target.item->entries.empty()) {
      return failure(ENOTEMPTY);
    }
  } else if (target.item && target.item->isFolder()) {
    return failure(EISDIR);
  } else if (target.slash) {
    return failure(ENOTDIR);
  }
  const struct timespec stamp = now();
  // The replaced item loses a name. A folder is marked removed with links 0, and its parent loses
  // the link of its ".."; a file lives on while other names or descriptors hold it.
  if (target.item) {
    if (target.item->isFolder()) {
      target.item->links = 0;
      --target.folder->links;
    } else {
      --target.item->links;
    }
    target.item->changed = stamp;
  }
  std::shared_ptr<Item> moving = source.item;
  source.folder->entries.erase(source.name);
  target.folder->entries[target.name] = moving;
  // Within one folder the link counts stay unchanged; across folders a moving folder takes its
  // ".." link from the old parent to the new one.
  if (movesFolder && source.folder != target.folder) {
    --source.folder->links;
    ++target.folder->links;
    moving->parent = target.folder;
  }
  moving->changed = stamp;
  source.folder->modified = source.folder->changed = stamp;
  target.folder->modified = target.folder->changed = stamp;
  return 0;
}

// The two names swap their items; both must exist, and neither folder may go beneath the other.
int MemorySystemCalls::exchange(const Found& source, const Found& target) {
  // Unlike a plain rename, an exchange needs both names to exist.
  if (!target.item) {
    return failure(ENOENT);
  }
  if (source.item == target.item) {
    return 0;
  }
  const auto beneath = [](const std::shared_ptr<Item>& folder, const std::shared_ptr<Item>& item) {
    for (std::shared_ptr<Item> up = folder; up;) {
      if (up == item) {
        return true;
      }
      std::shared_ptr<Item> next = up->parent.lock();
      up = next == up ? nullptr : next;
    }
    return false;
  };
  // Neither swapped folder may be an ancestor of the folder it moves into, or the swap would put
  // it inside itself.
  if ((source.item->isFolder() && beneath(target.folder, source.item)) ||
      (target.item->isFolder() && beneath(source.folder, target.item))) {
    return failure(EINVAL);
  }
  const std::shared_ptr<Item> first = source.item;
  const std::shared_ptr<Item> second = target.item;
  source.folder->entries[source.name] = second;
  target.folder->entries[target.name] = first;
  // Within one folder the swap changes no link counts.
  if (source.folder != target.folder) {
    if (first->isFolder()) {
      --source.folder->links;
      ++target.folder->links;
      first->parent = target.folder;
    }
    if (second->isFolder()) {
      ++source.folder->links;
      --target.folder->links;
      second->parent = source.folder;
    }
  }
  const struct timespec stamp = now();
  first->changed = second->changed = stamp;
  source.folder->modified = source.folder->changed = stamp;
  target.folder->modified = target.folder->changed = stamp;
  return 0;
}

int MemorySystemCalls::linkat(int fromFolder, const char* from, int toFolder, const char* to) {
  std::lock_guard lock(mutex_);
  Found source;
  Found target;
  if (const int error = lookup(fromFolder, from, false, false, source); error != 0) {
    return failure(error);
  }
  if (const int error = lookup(toFolder, to, false, false, target); error != 0) {
    return failure(error);
  }
  if (!source.item) {
    return failure(ENOENT);
  }
  // A folder cannot get a second name.
  if (source.item->isFolder()) {
    return failure(EPERM);
  }
  if (target.item || target.special()) {
    return failure(EEXIST);
  }
  // A trailing slash on the source, which is a file here, is ENOTDIR; a trailing slash on the new
  // name is ENOENT.
  if (target.slash || source.slash) {
    return failure(source.slash ? ENOTDIR : ENOENT);
  }
  if (target.folder->links == 0) {
    return failure(ENOENT);
  }
  const struct timespec stamp = now();
  target.folder->entries[target.name] = source.item;
  // The new name shares the same item, so its link count rises and its change time moves.
  ++source.item->links;
  source.item->changed = stamp;
  target.folder->modified = target.folder->changed = stamp;
  return 0;
}

int MemorySystemCalls::unlinkat(int folder, const char* path, int flags) {
  std::lock_guard lock(mutex_);
  if ((flags & ~AT_REMOVEDIR) != 0) {
    return failure(EINVAL);
  }
  Found found;
  if (const int error = lookup(folder, path, false, false, found); error != 0) {
    return failure(error);
  }
  const bool folderWanted = (flags & AT_REMOVEDIR) != 0;
  // With AT_REMOVEDIR, "." is EINVAL, ".." is ENOTEMPTY, and the root or a descriptor's item is
  // EBUSY; without AT_REMOVEDIR those names reach EISDIR.
  if (folderWanted) {
    if (found.folder && found.name == ".") {
      return failure(EINVAL);
    }
    if (found.folder && found.name == "..") {
      return failure(ENOTEMPTY);
    }
    if (!found.folder) {
      return failure(EBUSY);
    }
  } else if (found.special() && found.item) {
    return failure(EISDIR);
  }
  if (!found.item) {
    return failure(ENOENT);
  }
  Item& item = *found.item;
  if (folderWanted && !item.isFolder()) {
    return failure(ENOTDIR);
  }
  if (!folderWanted && item.isFolder()) {
    return failure(EISDIR);
  }
  if (folderWanted && !item.entries.empty()) {
    return failure(ENOTEMPTY);
  }
  const struct timespec stamp = now();
  // A removed folder is marked with links 0, which makes later creates inside it fail and listing
  // it return ENOENT. A file only loses one name and lives on while other names or descriptors
  // hold it.
  if (item.isFolder()) {
    item.links = 0;
    --found.folder->links;
  } else {
    --item.links;
  }
  item.changed = stamp;
  found.folder->entries.erase(found.name);
  found.folder->modified = found.folder->changed = stamp;
  return 0;
}

int MemorySystemCalls::mkdirat(int folder, const char* path, mode_t mode) {
  std::lock_guard lock(mutex_);
  Found found;
  if (const int error = lookup(folder, path, false, false, found); error != 0) {
    return failure(error);
  }
  // Any existing item, including ".", ".." and the root, gives EEXIST.
  if (found.item) {
    return failure(EEXIST);
  }
  if (found.folder->links == 0) {
    return failure(ENOENT);
  }
  // Mode bits are masked to 01777, keeping the sticky bit but dropping the set-id bits. The new
  // folder starts with links 2 and adds one to its parent for its "..".
  std::shared_ptr<Item> made = makeItem(S_IFDIR | (mode & 01777));
  made->links = 2;
  made->parent = found.folder;
  found.folder->entries.emplace(found.name, made);
  ++found.folder->links;
  found.folder->modified = found.folder->changed = made->born;
  return 0;
}

// Paths resolve from the root (AT_FDCWD), and follow is ignored because the model has no links to
// follow. A path error is reported before a name error, and size 0 asks only for the value's
// length.
ssize_t MemorySystemCalls::getxattr(const char* path, const char* name, void* value, std::size_t size, bool) {
  std::lock_guard lock(mutex_);
  Found found;
  if (const int error = existing(AT_FDCWD, path, false, found); error != 0) {
    return failure<ssize_t>(error);
  }
  if (const int error = attributeNameError(name); error != 0) {
    return failure<ssize_t>(error);
  }
  const auto kept = found.item->attributes.find(name);
  if (kept == found.item->attributes.end()) {
    return failure<ssize_t>(ENODATA);
  }
  const std::vector<std::uint8_t>& bytes = kept->second;
  if (size == 0) {
    return static_cast<ssize_t>(bytes.size());
  }
  if (size < bytes.size()) {
    return failure<ssize_t>(ERANGE);
  }
  std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t*>(value));
  return static_cast<ssize_t>(bytes.size());
}

int MemorySystemCalls::setxattr(const char* path, const char* name, const void* value, std::size_t size, int flags,
                                bool) {
  std::lock_guard lock(mutex_);
  if ((flags & ~(XATTR_CREATE | XATTR_REPLACE)) != 0) {
    return failure(EINVAL);
  }
  // Null or over-long names fail before the path is resolved. A name outside the kept namespaces
  // fails only after it, so a missing item is reported first.
  if (const int error = attributeNameError(name); error == ERANGE || error == EFAULT) {
    return failure(error);
  }
  // Values over 65536 bytes are refused with E2BIG, also before the path is looked at.
  if (size > longestAttributeValue) {
    return failure(E2BIG);
  }
  Found found;
  if (const int error = existing(AT_FDCWD, path, false, found); error != 0) {
    return failure(error);
  }
  if (const int error = attributeNameError(name); error != 0) {
    return failure(error);
  }
  auto& attributes = found.item->attributes;
  // XATTR_CREATE needs the name to be absent and XATTR_REPLACE needs it present; with neither flag
  // the value is created or overwritten.
  const bool present = attributes.contains(name);
  if (present && (flags & XATTR_CREATE) != 0) {
    return failure(EEXIST);
  }
  if (!present && (flags & XATTR_REPLACE) != 0) {
    return failure(ENODATA);
  }
  const auto* bytes = static_cast<const std::uint8_t*>(value);
  attributes[name] = std::vector<std::uint8_t>(bytes, bytes + size);
  found.item->changed = now();
  return 0;
}

ssize_t MemorySystemCalls::listxattr(const char* path, char* names, std::size_t size, bool) {
  std::lock_guard lock(mutex_);
  Found found;
  if (const int error = existing(AT_FDCWD, path, false, found); error != 0) {
    return failure<ssize_t>(error);
  }
  std::string list;
  // Names come out in sorted order, each followed by a zero byte, so "user.a" and "user.b" give 14
  // bytes. Size 0 asks only for that length.
  for (const auto& [name, value] : found.item->attributes) {
    list.append(name);
    list.push_back('\0');
  }
  if (size == 0) {
    return static_cast<ssize_t>(list.size());
  }
  if (size < list.size()) {
    return failure<ssize_t>(ERANGE);
  }
  std::copy(list.begin(), list.end(), names);
  return static_cast<ssize_t>(list.size());
}

int MemorySystemCalls::removexattr(const char* path, const char* name, bool) {
  std::lock_guard lock(mutex_);
  Found found;
  if (const int error = existing(AT_FDCWD, path, false, found); error != 0) {
    return failure(error);
  }
  if (const int error = attributeNameError(name); error != 0) {
    return failure(error);
  }
  if (found.item->attributes.erase(name) == 0) {
    return failure(ENODATA);
  }
  found.item->changed = now();
  return 0;
}

int MemorySystemCalls::close(int fd) {
  std::lock_guard lock(mutex_);
  // The number joins freedNumbers_ for reuse; the item lives on if another descriptor or a name
  // still holds it.
  if (descriptors_.erase(fd) == 0) {
    return failure(EBADF);
  }
  freedNumbers_.insert(fd);
  return 0;
}

ssize_t MemorySystemCalls::getdents64(int fd, void* buffer, std::size_t size) {
  std::lock_guard lock(mutex_);
  Descriptor* opened = nullptr;
  if (const int error = descriptor(fd, opened); error != 0 || opened->pathOnly()) {
    return failure<ssize_t>(EBADF);
  }
  const Item& folder = *opened->item;
  if (!folder.isFolder()) {
    return failure<ssize_t>(ENOTDIR);
  }
  if (folder.links == 0) {
    return failure<ssize_t>(ENOENT); // removed while open
  }
  auto* out = static_cast<char*>(buffer);
  std::size_t filled = 0;
  bool full = false;
  // One record in the kernel's form, 8-byte aligned; false when it does not fit.
  const auto put = [&](std::uint64_t inode, unsigned char type, const std::string& name) {
    constexpr std::size_t head = offsetof(struct dirent64, d_name);
    // Each record is the dirent64 header plus the name and its zero byte, rounded up to 8. With
    // glibc's 19-byte header, "." takes 24 bytes and a six-letter name takes 32.
    const std::size_t length = (head + name.size() + 1 + 7) & ~std::size_t{7};
    if (filled + length > size) {
      full = true;
      return false;
    }
    struct dirent64 record {};
    record.d_ino = inode;
    // d_off is a running count of the records handed out on this descriptor, starting at 1; it is
    // bumped only once the record fits.
    record.d_off = ++opened->listed;
    record.d_reclen = static_cast<unsigned short>(length);
    record.d_type = type;
    std::memset(out + filled, 0, length);
    std::memcpy(out + filled, &record, head);
    std::memcpy(out + filled + head, name.data(), name.size());
    filled += length;
    return true;
  };
  // Fills until a record does not fit or the entries run out. A record that did not fit is tried
  // again by the next call, because the step and lastListed move only on success.
  while (!full) {
    if (opened->listingStep == 0) {
      if (put(folder.inode, DT_DIR, ".")) {
        opened->listingStep = 1;
      }
    } else if (opened->listingStep == 1) {
      const std::shared_ptr<Item> up = folder.parent.lock();
      // The root lists itself as ".."; so does a folder whose parent is gone.
      if (put(up ? up->inode : folder.inode, DT_DIR, "..")) {
        opened->listingStep = 2;
      }
    } else {
      // By name rather than by count, so that entries made or removed meanwhile skip no other.
      const auto next =
          opened->lastListed.empty() ? folder.entries.begin() : folder.entries.upper_bound(opened->lastListed);
      // Once past the last name the call returns what it filled, and every later call returns 0.
      if (next == folder.entries.end()) {
        break;
      }
      if (put(next->second->inode, next->second->isFolder() ? DT_DIR : DT_REG, next->first)) {
        opened->lastListed = next->first;
      }
    }
  }
  if (filled == 0 && full) {
    return failure<ssize_t>(EINVAL); // the buffer holds not even one record
  }
  return static_cast<ssize_t>(filled);
}

int MemorySystemCalls::fchmod(int fd, mode_t mode) {
  std::lock_guard lock(mutex_);
  Descriptor* opened = nullptr;
  if (const int error = descriptor(fd, opened); error != 0 || opened->pathOnly()) {
    return failure(EBADF);
  }
  Item& item = *opened->item;
  // Only the permission bits change; the type bits are kept from the item.
  item.mode = (item.mode & S_IFMT) | (mode & 07777);
  item.changed = now();
  return 0;
}

int MemorySystemCalls::chmod(const char* path, mode_t mode) {
  std::lock_guard lock(mutex_);
  Found found;
  if (const int error = existing(AT_FDCWD, path, false, found); error != 0) {
    return failure(error);
  }
  found.item->mode = (found.item->mode & S_IFMT) | (mode & 07777);
  found.item->changed = now();
  return 0;
}

int MemorySystemCalls::utimensat(int folder, const char* path, const struct timespec times[2], int flags) {
  std::lock_guard lock(mutex_);
  if ((flags & ~(AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH)) != 0) {
    return failure(EINVAL);
  }
  // No path at all is futimens on `folder`, as the system call takes it.
  Found found;
  // A null path with AT_FDCWD names the root.
  if (const int error =
          lookup(folder, path == nullptr ? "" : path, false, path == nullptr || (flags & AT_EMPTY_PATH) != 0, found);
      error != 0) {
    return failure(error);
  }
  if (!found.item) {
    return failure(ENOENT);
  }
  if (const int error = setTimes(*found.item, times); error != 0) {
    return failure(error);
  }
  return 0;
}

int MemorySystemCalls::futimens(int fd, const struct timespec times[2]) {
  std::lock_guard lock(mutex_);
  Descriptor* opened = nullptr;
  if (const int error = descriptor(fd, opened); error != 0 || opened->pathOnly()) {
    return failure(EBADF);
  }
  if (const int error = setTimes(*opened->item, times); error != 0) {
    return failure(error);
  }
  return 0;
}

// Creates each missing folder along path from the root, with mode 0700, and returns false when a
// component is a file; folders made before that point stay. Leading, doubled and trailing slashes
// and "." are skipped, and no times are touched.
bool MemorySystemCalls::makeFolders(const std::string& path) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<Item> current = root_;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty() || name == ".") {
      continue;
    }
    auto entry = current->entries.find(name);
    if (entry == current->entries.end()) {
      std::shared_ptr<Item> made = makeItem(S_IFDIR | 0700);
      made->links = 2;
      made->parent = current;
      ++current->links;
      entry = current->entries.emplace(name, made).first;
    }
    if (!entry->second->isFolder()) {
      return false;
    }
    current = entry->second;
  }
  return true;
}

bool MemorySystemCalls::storeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  Found found;
  // Fails on a lookup error, on "/", "." or "..", and in a removed folder. A missing file is
  // created with mode 0600.
  if (lookup(AT_FDCWD, path.c_str(), false, false, found) != 0 || found.special() || found.folder->links == 0) {
    return false;
  }
  std::shared_ptr<Item> item = found.item;
  if (!item) {
    item = makeItem(S_IFREG | 0600);
    item->links = 1;
    found.folder->entries.emplace(found.name, item);
  } else if (item->isFolder()) {
    return false;
  }
  // The file is emptied and then grown to the new size, so only the new size is checked against
  // capacity. On ENOSPC the file is left empty, and created if it was missing, and false comes
  // back.
  if (resize(*item, 0) != 0 || resize(*item, bytes.size()) != 0) {
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), item->bytes.begin());
  item->modified = item->changed = now();
  return true;
}

// Returns a copy of the contents, or nullopt for a folder, a missing item or a path that does not
// resolve.
std::optional<std::vector<std::uint8_t>> MemorySystemCalls::fileBytes(const std::string& path) const {
  std::lock_guard lock(mutex_);
  Found found;
  if (lookup(AT_FDCWD, path.c_str(), false, false, found) != 0 || !found.item || found.item->isFolder()) {
    return std::nullopt;
  }
  return found.item->bytes;
}

// Returns the names in sorted order, without "." and "..".
std::optional<std::vector<std::string>> MemorySystemCalls::folderNames(const std::string& path) const {
  std::lock_guard lock(mutex_);
  Found found;
  if (lookup(AT_FDCWD, path.c_str(), false, false, found) != 0 || !found.item || !found.item->isFolder()) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const auto& entry : found.item->entries) {
    names.push_back(entry.first);
  }
  return names;
}

// Counts the descriptors still open, so a caller can check that every open was matched by a close.
std::size_t MemorySystemCalls::openDescriptors() const {
  std::lock_guard lock(mutex_);
  return descriptors_.size();
}

} // namespace norvex::daemon
