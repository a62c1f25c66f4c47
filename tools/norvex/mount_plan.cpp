/*
 * Turns the parsed mount options into a MountPlan, and turns a plan into the environment the
 * daemon starts with. prepareMount works in a fixed order: it settles the places and checks them
 * against each other, refuses a missing storage folder that already has a key, checks the mount
 * point, loads or creates the key (which may ask for a passphrase), makes the storage folder's
 * private folders, and then settles the quota and logging. Every refusal is a std::runtime_error
 * thrown before any daemon runs. driveLogFile names a log file for each mount point.
 * daemonEnvironment carries the plan, the key included, as NAME=value SecretString entries.
 */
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
#include <string_view>

namespace norvex::tool {
namespace {

namespace fs = std::filesystem;

// fs::absolute resolves against the current working directory, and lexically_normal removes "."
// and ".." as text only, without following links. Example: "a/./b/../c" becomes "<cwd>/a/c".
std::string absolute(const std::string& path) { return fs::absolute(path).lexically_normal().string(); }

// lexically_normal keeps a trailing separator. Without this step "/x/y/" would not equal "/x/y" in
// the storage and mount comparison, and its parent_path would be "/x/y" itself. The loop stops at
// one character, so "/" stays "/".
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

// A drive's key already exists, so this mount is not the drive's first: a storage folder that is
// missing is most likely a typo, and making it would show an empty drive in place of the files.
void refuseMissingStorage(const std::string& storage, const std::string& keyFile) {
  const auto missing = [](const std::string& path) {
    std::error_code error;
    // Only not_found counts as missing. symlink_status looks at a link itself, so a dangling link
    // is not missing, and other errors such as a refused permission also pass as not missing.
    return fs::symlink_status(path, error).type() == fs::file_type::not_found;
  };
  // Refuses only when the storage folder is missing and the key file exists. A missing key means a
  // first mount, for which the storage folder may still be created.
  if (!missing(storage) || missing(keyFile)) {
    return;
  }
  throw std::runtime_error("The storage folder '" + storage +
                           "' does not exist; nothing was created. Check its spelling, or make a new drive there "
                           "with: norvex init '" +
                           storage + "' --key-file NEW-KEY-FILE");
}

} // namespace

MountPlan prepareMount(const MountOptions& options) {
  std::optional<DefaultPlaces> defaults;
  // A given path is made absolute and stripped of trailing slashes. An empty one is taken from
  // defaultPlaces(), which is called at most once and only when some place is empty. The member
  // pointer picks which default is used, and defaults are returned as defaultPlaces gives them.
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
  // Compares the normalized text, so "/a/b" and "/a/b/" are caught as the same folder.
  if (plan.storage == plan.mount) {
    throw std::runtime_error("The storage folder and the mount point must differ");
  }
  // parent_path of "/" is "/", so equality here means the root folder.
  if (fs::path(plan.mount).parent_path() == plan.mount) {
    throw std::runtime_error("The mount point cannot be the root folder");
  }

  refuseMissingStorage(plan.storage, plan.keyFile);
  // The key comes first: it decides whether an existing storage folder may be used at all.
  // Nothing is at the mount point that the drive would cover, before a passphrase is asked for.
  plan.mountNotice = checkMountPoint(plan.mount, options.allowNonEmpty);
  const PassphraseSource source{options.passFile, options.extpass};
  // The lambda asks for a passphrase only when loadOrCreateKey calls it. The prompt names the key
  // file.
  const DriveKey key = loadOrCreateKey(plan.keyFile, plan.storage, options.method, [&] {
    return obtainPassphrase(source, "Passphrase for " + plan.keyFile + ": ", false);
  });
  plan.keyHex = key.hex; // both wiped when freed
  plan.method = key.method;
  plan.keyCreated = key.created;
  plan.keyWrapped = key.wrapped;
  plan.randomNameNumbers = key.randomNameNumbers;
  // Runs only after the key has been loaded or created without an exception.
  createPrivateFolders(plan.storage);

  if (!options.quota.empty()) {
    // The validator on --quota guarantees that this dereference holds for command-line input.
    plan.quota = *parseByteCount(options.quota);
  } else if (const auto size = diskSize(plan.storage)) {
    plan.quota = *size;
  } else {
    throw std::runtime_error("Unable to find the size of the disk that holds '" + plan.storage +
                             "'; give the size with --quota");
  }

  plan.label = options.label;
  plan.logLevel = options.logLevel;
  // A relative log file name is resolved against norvex's own working directory.
  plan.logFile = options.logFile.empty() ? "" : absolute(options.logFile);
  plan.fuseOptions = options.fuseOptions;
  plan.keepMount = options.keepMountPoint;
  if (options.readOnly) {
    // Read-only reaches the daemon only as the FUSE option "ro". Example: "allow_other" becomes
    // "allow_other,ro".
    plan.fuseOptions += plan.fuseOptions.empty() ? "ro" : ",ro";
  }
  // The daemon's output goes to the terminal only when --log-console is combined with --foreground
  // or --console. --log-console alone, in the background, still writes to the log file.
  if (!options.logConsole || !(options.foreground || options.console)) {
    plan.daemonOutput = driveLogFile(plan.mount);
    createPrivateFolders(fs::path(plan.daemonOutput).parent_path().string());
  }
  plan.daemonProgram =
      options.daemonProgram.empty() ? executableFolder() + "/norvexd" : absolute(options.daemonProgram);
  return plan;
}

std::string driveLogFile(const std::string& mount) {
  // Drops the leading '/', so `mount` must be absolute. Example: "/home/u/Norvex" becomes
  // "home-u-Norvex.log" in stateFolder()/logs/.
  std::string name = mount.substr(1);
  for (char& c : name) {
    if (c == '/') {
      c = '-';
    }
  }
  return stateFolder() + "/logs/" + name + ".log";
}

std::vector<daemon::SecretString> daemonEnvironment(const MountPlan& plan, const std::string& socketName,
                                                    const std::string& socketFolder) {
  // Only the listed variables are copied, and only those that are set; nothing else from norvex's
  // environment is added here.
  std::vector<daemon::SecretString> environment;
  const auto add = [&](std::string_view name, std::string_view value) {
    daemon::SecretString entry;
    // Reserving the whole length first means appending never has to grow the buffer partway
    // through.
    entry.reserve(name.size() + 1 + value.size());
    entry.append(name).append("=").append(value);
    environment.push_back(std::move(entry));
  };
  for (const char* name : {"PATH", "HOME", "USER", "LOGNAME", "LANG", "LC_ALL", "LC_CTYPE", "TERM", "TMPDIR"}) {
    if (const char* value = std::getenv(name)) {
      add(name, value);
    }
  }
  // The daemon finds the socket in its own runtime folder: make that the folder the socket is in.
  add("XDG_RUNTIME_DIR", socketFolder);
  // These plan fields are always sent. The quota goes as decimal text, for example 21474836480 for
  // 20G.
  add("ARVENTA_STORAGE", plan.storage);
  add("ARVENTA_MOUNT", plan.mount);
  add("ARVENTA_METHOD", plan.method);
  // The key's hexadecimal text travels only inside a SecretString entry.
  add("ARVENTA_KEY", plan.keyHex);
  add("ARVENTA_BRAND", plan.label);
  add("ARVENTA_NAME_INT", socketName);
  add("ARVENTA_QUOTA", std::to_string(plan.quota));
  add("ARVENTA_LOG_LEVEL", plan.logLevel);
  // The log file and FUSE option entries are added only when they are non-empty.
  if (!plan.logFile.empty()) {
    add("ARVENTA_LOG_FILE", plan.logFile);
  }
  if (!plan.fuseOptions.empty()) {
    add("ARVENTA_FUSE_OPTIONS", plan.fuseOptions);
  }
  // The two flag entries are added only when set, as fixed NAME=value strings.
  if (plan.randomNameNumbers) {
    environment.push_back("ARVENTA_NAME_NUMBERS=random");
  }
  if (plan.keepMount) {
    environment.push_back("ARVENTA_KEEP_MOUNT=1");
  }
  return environment;
}

} // namespace norvex::tool
