/*
 * Keeps a process-wide list of confined folders, each held as a shared ConfinedRoot with an O_PATH
 * descriptor and two spellings of its path. A FolderConfinement adds its root on construction and
 * removes it on destruction, clearing the remembered resolved folders each time. confinedRootOf
 * matches a POSIX path against either spelling under a shared lock, then returns the root with the
 * rest of the path below it. The descriptor closes only with the last shared_ptr to the root, so a
 * caller still holding one keeps it open after unregistration.
 */
#include "platform/win32/confinement.h"

#include "platform/win32/posix_path.h"
#include "platform/win32/resolved_folders.h"
#include "platform/win32/system_calls.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

namespace norvex::daemon {
namespace {

std::shared_mutex registryMutex; // guards `registry`
std::vector<std::shared_ptr<const ConfinedRoot>> registry;

// A lone "/" is kept so the root check can still see it; "/data//" becomes "/data".
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

// The part of `path` below `folder`, when `path` is `folder` or beneath it.
bool isBeneath(const std::string& path, const std::string& folder, std::string_view& below) {
  // Prefix plus boundary check: folder "/data" matches "/data" (below empty) and "/data/x" (below
  // "x"), but not "/database". An empty spelling never matches.
  if (folder.empty() || path.compare(0, folder.size(), folder) != 0) {
    return false;
  }
  if (path.size() == folder.size()) {
    below = {};
    return true;
  }
  if (path[folder.size()] != '/') {
    return false;
  }
  // below views into path, so it stays valid only while the caller's string does.
  below = std::string_view(path).substr(folder.size() + 1);
  return true;
}

void closeRoot(const ConfinedRoot* root) {
  if (root->fd >= 0) {
    systemCalls().close(root->fd);
  }
  delete root;
}

} // namespace

FolderConfinement::FolderConfinement(std::u16string_view win32Folder, AccessTimeKeeping keepAccessTimes) {
  auto converted = posixPathFromWin32(win32Folder);
  if (!converted) {
    throw std::runtime_error("The folder to confine has no valid name");
  }
  std::string given = withoutTrailingSlashes(*converted);
  // Through the seam, as every descriptor beneath it is: an in-memory storage folder confines too.
  int fd = systemCalls().open(given.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    int error = errno;
    throw std::runtime_error("Could not open the storage folder " + given + ": " + std::strerror(error));
  }
  // closeRoot is the deleter, so a throw further down still closes fd when root goes out of scope.
  std::shared_ptr<ConfinedRoot> root(new ConfinedRoot{fd, given, {}, keepAccessTimes}, closeRoot);
  // When realpath fails, canonical stays empty and only the given spelling can match.
  if (char* resolved = ::realpath(given.c_str(), nullptr)) {
    root->canonical = resolved;
    std::free(resolved);
  }
  // Both spellings are checked, so a link that leads to "/" is refused too.
  if (given == "/" || root->canonical == "/") {
    throw std::runtime_error("The root of the file system cannot be a storage folder");
  }
  root_ = root;
  std::unique_lock lock(registryMutex);
  registry.push_back(root_);
  // Done under the writer lock, so no lookup runs between the insertion and the clearing.
  forgetResolvedFolders(); // remembered folders are known by their root's address
}

FolderConfinement::~FolderConfinement() {
  std::unique_lock lock(registryMutex);
  // Erases by pointer identity, leaving other registrations of the same path untouched.
  registry.erase(std::remove(registry.begin(), registry.end(), root_), registry.end());
  forgetResolvedFolders();
}

std::shared_ptr<const ConfinedRoot> confinedRootOf(const std::string& posixPath, std::string_view& below) {
  std::shared_lock lock(registryMutex);
  for (const auto& root : registry) {
    // The first match in registration order wins.
    if (isBeneath(posixPath, root->given, below) || isBeneath(posixPath, root->canonical, below)) {
      return root;
    }
  }
  return nullptr;
}

} // namespace norvex::daemon
