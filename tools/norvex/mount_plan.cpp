#include "mount_plan.h"

#include "drive_key.h"
#include "host/disk_space.h"
#include "host/executable_path.h"
#include "host/secret_file.h"
#include "mount_point_check.h"
#include "passphrase.h"
#include "user_folders.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace norvex::tool {
namespace {

namespace fs = std::filesystem;

std::string absolute(const std::string& path) { return fs::absolute(path).lexically_normal().string(); }

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

} // namespace

MountPlan prepareMount(const MountOptions& options) {
  std::optional<DefaultPlaces> defaults;
  auto place = [&](const std::string& given, std::string DefaultPlaces::*member) {
    if (!given.empty()) {
      return withoutTrailingSlash(absolute(given));
    }
    if (!defaults) {
      defaults = defaultPlaces();
    }
    return (*defaults).*member;
  };

  MountPlan plan;
  plan.storage = place(options.storage, &DefaultPlaces::storage);
  plan.mount = place(options.mount, &DefaultPlaces::mount);
  plan.keyFile = place(options.keyFile, &DefaultPlaces::keyFile);
  if (plan.storage == plan.mount) {
    throw std::runtime_error("The storage folder and the mount point must differ");
  }
  if (fs::path(plan.mount).parent_path() == plan.mount) {
    throw std::runtime_error("The mount point cannot be the root folder");
  }

  // The key comes first: it decides whether an existing storage folder may be used at all.
  // Nothing is at the mount point that the drive would cover, before a passphrase is asked for.
  plan.mountNotice = checkMountPoint(plan.mount, options.allowNonEmpty);
  const PassphraseSource source{options.passFile, options.extpass};
  const DriveKey key = loadOrCreateKey(plan.keyFile, plan.storage, options.method, [&] {
    return obtainPassphrase(source, "Passphrase for " + plan.keyFile + ": ", false);
  });
  plan.keyHex = key.hex;
  plan.method = key.method;
  plan.keyCreated = key.created;
  plan.keyWrapped = key.wrapped;
  createPrivateFolders(plan.storage);

  if (!options.quota.empty()) {
    plan.quota = *parseByteCount(options.quota);
  } else if (const auto size = diskSize(plan.storage)) {
    plan.quota = *size;
  } else {
    throw std::runtime_error("Unable to find the size of the disk that holds '" + plan.storage +
                             "'; give the size with --quota");
  }

  plan.label = options.label;
  plan.logLevel = options.logLevel;
  plan.logFile = options.logFile.empty() ? "" : absolute(options.logFile);
  plan.fuseOptions = options.fuseOptions;
  plan.keepMount = options.keepMountPoint;
  if (options.readOnly) {
    plan.fuseOptions += plan.fuseOptions.empty() ? "ro" : ",ro";
  }
  if (!options.logConsole || !(options.foreground || options.console)) {
    plan.daemonOutput = driveLogFile(plan.mount);
    createPrivateFolders(fs::path(plan.daemonOutput).parent_path().string());
  }
  plan.daemonProgram =
      options.daemonProgram.empty() ? executableFolder() + "/norvexd" : absolute(options.daemonProgram);
  return plan;
}

std::string driveLogFile(const std::string& mount) {
  std::string name = mount.substr(1);
  for (char& c : name) {
    if (c == '/') {
      c = '-';
    }
  }
  return stateFolder() + "/logs/" + name + ".log";
}

std::vector<std::string> daemonEnvironment(const MountPlan& plan, const std::string& socketName,
                                           const std::string& socketFolder) {
  std::vector<std::string> environment;
  for (const char* name : {"PATH", "HOME", "USER", "LOGNAME", "LANG", "LC_ALL", "LC_CTYPE", "TERM", "TMPDIR"}) {
    if (const char* value = std::getenv(name)) {
      environment.push_back(std::string(name) + "=" + value);
    }
  }
  // The daemon finds the socket in its own runtime folder: make that the folder the socket is in.
  environment.push_back("XDG_RUNTIME_DIR=" + socketFolder);
  environment.push_back("ARVENTA_STORAGE=" + plan.storage);
  environment.push_back("ARVENTA_MOUNT=" + plan.mount);
  environment.push_back("ARVENTA_METHOD=" + plan.method);
  environment.push_back("ARVENTA_KEY=" + plan.keyHex);
  environment.push_back("ARVENTA_BRAND=" + plan.label);
  environment.push_back("ARVENTA_NAME_INT=" + socketName);
  environment.push_back("ARVENTA_QUOTA=" + std::to_string(plan.quota));
  environment.push_back("ARVENTA_LOG_LEVEL=" + plan.logLevel);
  if (!plan.logFile.empty()) {
    environment.push_back("ARVENTA_LOG_FILE=" + plan.logFile);
  }
  if (!plan.fuseOptions.empty()) {
    environment.push_back("ARVENTA_FUSE_OPTIONS=" + plan.fuseOptions);
  }
  if (plan.keepMount) {
    environment.push_back("ARVENTA_KEEP_MOUNT=1");
  }
  return environment;
}

} // namespace norvex::tool
