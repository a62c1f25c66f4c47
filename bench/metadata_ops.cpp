// One kind of metadata call on items of a drive that the file system already knows, COUNT times in
// a row, so a script can count what the file system process does for one call (bench/syscalls.sh):
//   bench_metadata_ops prepare FOLDER        makes FOLDER and the file FOLDER/item, and stats it
//   bench_metadata_ops stat FOLDER COUNT     statx of FOLDER/item, forced past the kernel's cache
//   bench_metadata_ops chmod FOLDER COUNT    chmod of FOLDER/item, 0600 and 0644 in turn
//   bench_metadata_ops create FOLDER COUNT   creates and closes the empty files FOLDER/cN
//   bench_metadata_ops rename FOLDER COUNT   renames every FOLDER/cN to FOLDER/rN
//   bench_metadata_ops unlink FOLDER COUNT   unlinks every FOLDER/rN
// N runs from FIRST (a last argument, 0 when not given) to FIRST + COUNT - 1. A name the drive
// has stored before (in any folder) costs less to create than a new one, so a second count of
// creates takes names of its own.
// A plain stat of a known item is answered from the kernel's attribute cache and never reaches the
// file system; AT_STATX_FORCE_SYNC makes the kernel ask it each time, as after the cache expires.
// Exits 1 with a message on the first failing call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail(const char* call, const std::string& path) {
  std::fprintf(stderr, "bench_metadata_ops: %s %s: %s\n", call, path.c_str(), std::strerror(errno));
  std::exit(1);
}

std::string numbered(const std::string& folder, char prefix, long number) {
  return folder + "/" + prefix + std::to_string(number);
}

void statItem(const std::string& path) {
  struct statx info {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &info) != 0) {
    fail("statx", path);
  }
}

void prepare(const std::string& folder) {
  if (mkdir(folder.c_str(), 0755) != 0) {
    fail("mkdir", folder);
  }
  const std::string item = folder + "/item";
  const int fd = open(item.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    fail("open", item);
  }
  if (close(fd) != 0) {
    fail("close", item);
  }
  statItem(item);
}

void run(const std::string& step, const std::string& folder, long first, long count) {
  const std::string item = folder + "/item";
  for (long i = first; i < first + count; ++i) {
    if (step == "stat") {
      statItem(item);
    } else if (step == "chmod") {
      if (chmod(item.c_str(), i % 2 == 0 ? 0600 : 0644) != 0) {
        fail("chmod", item);
      }
    } else if (step == "create") {
      const std::string path = numbered(folder, 'c', i);
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) {
        fail("open", path);
      }
      if (close(fd) != 0) {
        fail("close", path);
      }
    } else if (step == "rename") {
      const std::string from = numbered(folder, 'c', i);
      if (rename(from.c_str(), numbered(folder, 'r', i).c_str()) != 0) {
        fail("rename", from);
      }
    } else if (step == "unlink") {
      const std::string path = numbered(folder, 'r', i);
      if (unlink(path.c_str()) != 0) {
        fail("unlink", path);
      }
    } else {
      std::fprintf(stderr, "bench_metadata_ops: unknown step '%s'\n", step.c_str());
      std::exit(2);
    }
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "prepare") {
    prepare(argv[2]);
    return 0;
  }
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr,
                 "usage: bench_metadata_ops prepare FOLDER | stat|chmod|create|rename|unlink FOLDER COUNT [FIRST]\n");
    return 2;
  }
  const long count = std::strtol(argv[3], nullptr, 10);
  const long first = argc == 5 ? std::strtol(argv[4], nullptr, 10) : 0;
  if (count <= 0 || first < 0) {
    std::fprintf(stderr, "bench_metadata_ops: COUNT must be a positive number and FIRST not negative\n");
    return 2;
  }
  run(argv[1], argv[2], first, count);
  return 0;
}
