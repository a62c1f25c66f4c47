/*
 * Lets the daemon act on its own mounted volume by calling the request handlers directly, with no
 * kernel in between. Each DirectSession method first installs a Serving guard so that
 * directMount() points at this session's MountState, then runs one request or a short sequence of
 * them. A handle opened for the call is released by a Release guard when the call ends. The
 * constructor fills the MountState and calls Mounted; the destructor calls Unmounted. Results are
 * 0 or a negative errno, as the handlers give them.
 */
#include "platform/dokan/direct_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/dokan/fuse_api.h"
#include "platform/dokan/mount_state.h"
#include "platform/dokan/request_helpers.h"
#include "platform/dokan/requests.h"
#include "platform/logging/log.h"

namespace norvex::daemon {
namespace {

// Reads and writes move at most 1 MiB per request.
constexpr std::size_t pieceSize = 1 << 20;

// Marks the calling thread as serving `mount` for one call.
class Serving {
public:
  // Keeps the value found and puts it back in the destructor, so a thread that was already serving
  // another mount gets it back after the call.
  explicit Serving(MountState& mount) : previous_(std::exchange(directMount(), &mount)) {}
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;
  ~Serving() { directMount() = previous_; }

private:
  MountState* previous_;
};

// Releases a handle when the call that opened it ends, even by an exception of the caller's
// sink or source.
class Release {
public:
  Release(const std::string& path, fuse_file_info& fi) : path_(path), fi_(fi) {}
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;
  ~Release() { releaseRequest(path_.c_str(), &fi_); }

private:
  // Holds references, so the guard must not outlive the path and file info of the call that made
  // it.
  const std::string& path_;
  fuse_file_info& fi_;
};

// Readdir filler that collects names into the vector passed as `buffer`, skipping "." and "..".
// Returning 0 asks for more.
int addName(void* buffer, const char* name, const struct stat*, off_t, fuse_fill_dir_flags) {
  const std::string text(name);
  if (text != "." && text != "..") {
    static_cast<std::vector<std::string>*>(buffer)->push_back(text);
  }
  return 0;
}

} // namespace

DirectSession::DirectSession(DOKAN_OPTIONS* options, const DOKAN_OPERATIONS* operations)
    : mount_(std::make_unique<MountState>()) {
  mount_->options = options;
  mount_->operations = operations;
  mount_->uid = getuid();
  mount_->gid = getgid();
  // An allocation unit size of zero in the options falls back to 4096 bytes.
  mount_->blockSize = options->AllocationUnitSize != 0 ? options->AllocationUnitSize : 4096;
  Serving serving(*mount_);
  if (operations->Mounted != nullptr) {
    DOKAN_FILE_INFO info = newFileInfo(*mount_);
    const NTSTATUS status = operations->Mounted(&info);
    if (!NT_SUCCESS(status)) {
      // A failing Mounted is only logged; the session still comes up.
      LOG_WARNING << "Mounted answered " << std::hex << static_cast<DWORD>(status);
    }
  }
  // Set only after Mounted has returned, whatever it answered.
  mount_->mountedCalled.store(true);
}

DirectSession::~DirectSession() {
  Serving serving(*mount_);
  if (mount_->operations->Unmounted != nullptr) {
    DOKAN_FILE_INFO info = newFileInfo(*mount_);
    mount_->operations->Unmounted(&info);
  }
}

int DirectSession::stat(const std::string& path, struct stat& out) {
  Serving serving(*mount_);
  // Cleared first, so any field the handler leaves alone reads as zero.
  out = {};
  return getattrRequest(path.c_str(), &out, nullptr);
}

int DirectSession::list(const std::string& path, std::vector<std::string>& names) {
  Serving serving(*mount_);
  fuse_file_info fi{};
  fi.flags = O_RDONLY | O_DIRECTORY;
  if (const int opened = opendirRequest(path.c_str(), &fi); opened != 0) {
    return opened;
  }
  // Made only after a successful open, so a failed open is never released.
  const Release release(path, fi);
  return readdirRequest(path.c_str(), &names, addName, 0, &fi, fuse_readdir_flags{});
}

int DirectSession::readLink(const std::string& path, std::string& target) {
  Serving serving(*mount_);
  // PATH_MAX + 1 leaves room for the terminating zero. The target is taken up to the first zero
  // byte.
  std::string buffer(PATH_MAX + 1, '\0');
  const int result = readlinkRequest(path.c_str(), buffer.data(), buffer.size());
  if (result == 0) {
    target.assign(buffer.c_str());
  }
  return result;
}

int DirectSession::readFile(const std::string& path, const std::function<bool(const char*, std::size_t)>& sink) {
  Serving serving(*mount_);
  fuse_file_info fi{};
  fi.flags = O_RDONLY;
  if (const int opened = openRequest(path.c_str(), &fi); opened != 0) {
    return opened;
  }
  const Release release(path, fi);
  std::string buffer(pieceSize, '\0');
  int result = 0;
  // Stops at a zero count (end of file), at an error, or when the sink returns false. A stop by
  // the sink still returns 0. A 2.5 MiB file takes reads of 1 MiB, 1 MiB and 0.5 MiB, then one
  // that returns 0.
  for (off_t offset = 0;;) {
    const int count = readRequest(path.c_str(), buffer.data(), buffer.size(), offset, &fi);
    if (count < 0) {
      result = count;
      break;
    }
    if (count == 0 || !sink(buffer.data(), static_cast<std::size_t>(count))) {
      break;
    }
    offset += count;
  }
  return result;
}

int DirectSession::writeFile(const std::string& path, mode_t mode,
                             const std::function<long(char*, std::size_t)>& source) {
  Serving serving(*mount_);
  fuse_file_info fi{};
  fi.flags = O_WRONLY | O_CREAT | O_TRUNC;
  int opened = createRequest(path.c_str(), S_IFREG | (mode & 07777), &fi);
  // The item already exists, so it is opened and truncated instead of created.
  if (opened == -EEXIST) {
    fi = {};
    fi.flags = O_WRONLY | O_TRUNC;
    opened = openRequest(path.c_str(), &fi);
  }
  if (opened != 0) {
    return opened;
  }
  const Release release(path, fi);
  std::string buffer(pieceSize, '\0');
  int result = 0;
  for (off_t offset = 0;;) {
    const long count = source(buffer.data(), buffer.size());
    if (count < 0) {
      result = static_cast<int>(count);
      break;
    }
    if (count == 0) {
      // O_TRUNC reached the open as an overwrite; a file opened without it is cut here.
      result = truncateRequest(path.c_str(), offset, &fi);
      break;
    }
    // A short write is continued from where it stopped. A write that moves nothing counts as -EIO,
    // so the loop cannot spin.
    for (long done = 0; done < count;) {
      const int written =
          writeRequest(path.c_str(), buffer.data() + done, static_cast<std::size_t>(count - done), offset, &fi);
      if (written <= 0) {
        result = written < 0 ? written : -EIO;
        break;
      }
      done += written;
      offset += written;
    }
    if (result != 0) {
      break;
    }
  }
  // Flushes even after a failure, but the flush result is returned only when everything before it
  // succeeded.
  if (const int flushed = fsyncRequest(path.c_str(), 0, &fi); result == 0) {
    result = flushed;
  }
  return result;
}

int DirectSession::makeFolder(const std::string& path, mode_t mode) {
  Serving serving(*mount_);
  return mkdirRequest(path.c_str(), mode & 07777);
}

int DirectSession::makeLink(const std::string& target, const std::string& path) {
  Serving serving(*mount_);
  return symlinkRequest(target.c_str(), path.c_str());
}

int DirectSession::remove(const std::string& path) {
  Serving serving(*mount_);
  struct stat st {};
  // The item's kind decides between rmdir and unlink. A failed stat is returned as it is.
  if (const int found = getattrRequest(path.c_str(), &st, nullptr); found != 0) {
    return found;
  }
  return S_ISDIR(st.st_mode) ? rmdirRequest(path.c_str()) : unlinkRequest(path.c_str());
}

int DirectSession::setMode(const std::string& path, mode_t mode) {
  Serving serving(*mount_);
  return chmodRequest(path.c_str(), mode & 07777, nullptr);
}

int DirectSession::setOwner(const std::string& path, uid_t uid, gid_t gid) {
  Serving serving(*mount_);
  return chownRequest(path.c_str(), uid, gid, nullptr);
}

int DirectSession::setModified(const std::string& path, const timespec& modified) {
  Serving serving(*mount_);
  // UTIME_OMIT leaves the access time as it is; only the modification time is set.
  const timespec times[2] = {{0, UTIME_OMIT}, modified};
  return utimensRequest(path.c_str(), times, nullptr);
}

} // namespace norvex::daemon
