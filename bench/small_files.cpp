// One step of the small-file workload on a folder, so a script can time each step on its own:
//   bench_small_files create ROOT   makes ROOT, 50 folders in it and 100 files of 1 KiB in each
//   bench_small_files stat ROOT     stats every folder and file (whichever names they have now)
//   bench_small_files rename ROOT   renames every file fNNNN to rNNNN in its folder
//   bench_small_files delete ROOT   deletes every file, every folder and ROOT
// Exits 1 with a message on the first failing call.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int folderCount = 50;
constexpr int filesPerFolder = 100;
constexpr std::size_t fileBytes = 1024;

[[noreturn]] void fail(const std::string& call, const std::string& path) {
  std::fprintf(stderr, "bench_small_files: %s %s: %s\n", call.c_str(), path.c_str(), std::strerror(errno));
  std::exit(1);
}

std::string folderPath(const std::string& root, int folder) {
  char name[16];
  std::snprintf(name, sizeof name, "/d%02d", folder);
  return root + name;
}

std::string filePath(const std::string& root, int folder, int file, char prefix) {
  char name[16];
  std::snprintf(name, sizeof name, "/%c%04d", prefix, folder * filesPerFolder + file);
  return folderPath(root, folder) + name;
}

void create(const std::string& root) {
  if (mkdir(root.c_str(), 0755) != 0) {
    fail("mkdir", root);
  }
  const std::vector<char> contents(fileBytes, 'x');
  for (int folder = 0; folder < folderCount; ++folder) {
    const std::string dir = folderPath(root, folder);
    if (mkdir(dir.c_str(), 0755) != 0) {
      fail("mkdir", dir);
    }
    for (int file = 0; file < filesPerFolder; ++file) {
      const std::string path = filePath(root, folder, file, 'f');
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) {
        fail("open", path);
      }
      if (write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
        fail("write", path);
      }
      if (close(fd) != 0) {
        fail("close", path);
      }
    }
  }
}

// The current name of a file: fNNNN before the rename step, rNNNN after it.
std::string existingFile(const std::string& root, int folder, int file) {
  struct stat info {};
  const std::string original = filePath(root, folder, file, 'f');
  if (lstat(original.c_str(), &info) == 0) {
    return original;
  }
  return filePath(root, folder, file, 'r');
}

void statAll(const std::string& root) {
  struct stat info {};
  for (int folder = 0; folder < folderCount; ++folder) {
    const std::string dir = folderPath(root, folder);
    if (lstat(dir.c_str(), &info) != 0) {
      fail("lstat", dir);
    }
    for (int file = 0; file < filesPerFolder; ++file) {
      const std::string path = existingFile(root, folder, file);
      if (lstat(path.c_str(), &info) != 0) {
        fail("lstat", path);
      }
    }
  }
}

void renameAll(const std::string& root) {
  for (int folder = 0; folder < folderCount; ++folder) {
    for (int file = 0; file < filesPerFolder; ++file) {
      const std::string from = filePath(root, folder, file, 'f');
      if (rename(from.c_str(), filePath(root, folder, file, 'r').c_str()) != 0) {
        fail("rename", from);
      }
    }
  }
}

void deleteAll(const std::string& root) {
  for (int folder = 0; folder < folderCount; ++folder) {
    for (int file = 0; file < filesPerFolder; ++file) {
      const std::string path = existingFile(root, folder, file);
      if (unlink(path.c_str()) != 0) {
        fail("unlink", path);
      }
    }
    const std::string dir = folderPath(root, folder);
    if (rmdir(dir.c_str()) != 0) {
      fail("rmdir", dir);
    }
  }
  if (rmdir(root.c_str()) != 0) {
    fail("rmdir", root);
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_small_files create|stat|rename|delete ROOT\n");
    return 2;
  }
  const std::string step = argv[1];
  const std::string root = argv[2];
  if (step == "create") {
    create(root);
  } else if (step == "stat") {
    statAll(root);
  } else if (step == "rename") {
    renameAll(root);
  } else if (step == "delete") {
    deleteAll(root);
  } else {
    std::fprintf(stderr, "bench_small_files: unknown step '%s'\n", step.c_str());
    return 2;
  }
  return 0;
}
