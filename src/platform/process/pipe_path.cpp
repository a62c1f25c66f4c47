#include "platform/process/pipe_path.h"

#include "platform/logging/log.h"
#include "platform/text/utf.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace norvex::daemon {
namespace {

// The shared folder's place is known to every local user, so another one may have taken it: the
// way past is a runtime folder of one's own.
PipeFolder refused(const std::string& folder, const std::string& reason) {
  return {{},
          "Refusing the pipe folder '" + folder + "': " + reason +
              ". Without XDG_RUNTIME_DIR the pipes live there; set it to a folder only you can write to, "
              "for example: mkdir -m 700 -p ~/.norvex-run && export XDG_RUNTIME_DIR=~/.norvex-run"};
}

std::string octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

} // namespace

PipeFolder pipeFolderFor(const char* runtimeDir, const std::string& sharedBase, std::uint32_t uid) {
  if (runtimeDir != nullptr && *runtimeDir != '\0') {
    std::string folder = runtimeDir;
    while (folder.size() > 1 && folder.back() == '/') {
      folder.pop_back();
    }
    return {folder, {}};
  }
  const std::string folder = sharedBase + "/norvex-" + std::to_string(uid);
  // The mode is given at creation: the folder never exists with wider rights, not for a moment.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return refused(folder, std::string("cannot create it: ") + std::strerror(errno));
  }
  // Whatever was there before us (made by someone else in the shared folder) is checked as found.
  struct stat info;
  if (::lstat(folder.c_str(), &info) != 0) {
    return refused(folder, std::strerror(errno));
  }
  if (S_ISLNK(info.st_mode)) {
    return refused(folder, "it is a symbolic link");
  }
  if (!S_ISDIR(info.st_mode)) {
    return refused(folder, "it is not a folder");
  }
  if (info.st_uid != uid) {
    return refused(folder, "it belongs to another user (uid " + std::to_string(info.st_uid) + ")");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refused(folder, "others may write in it (mode " + octal(info.st_mode) + ")");
  }
  return {folder, {}};
}

PipeFolder pipeFolder() { return pipeFolderFor(std::getenv("XDG_RUNTIME_DIR"), "/tmp", ::geteuid()); }

std::optional<std::string> unixSocketPathForPipe(std::u16string_view pipePath) {
  constexpr std::u16string_view prefix = u"\\\\.\\pipe\\";
  if (pipePath.size() <= prefix.size() || pipePath.substr(0, prefix.size()) != prefix) {
    return std::nullopt;
  }
  const std::u16string_view name = pipePath.substr(prefix.size());
  if (name == u"." || name == u".." || name.find_first_of(u"/\\") != std::u16string_view::npos) {
    return std::nullopt;
  }
  auto narrow = utf16ToUtf8(name);
  if (!narrow || narrow->find('\0') != std::string::npos) {
    return std::nullopt;
  }
  const PipeFolder folder = pipeFolder();
  if (folder.path.empty()) {
    LOG_ERROR << folder.error;
    return std::nullopt;
  }
  return folder.path + (folder.path == "/" ? "" : "/") + *narrow;
}

bool pipeServerTrusted(std::uint32_t serverUid, std::uint32_t ownUid) { return serverUid == ownUid || serverUid == 0; }

} // namespace norvex::daemon
