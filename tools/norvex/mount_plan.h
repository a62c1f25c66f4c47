// Everything a mount needs, settled before the daemon starts: the places (made absolute, the
// storage folder created), the key, the quota, and the daemon's environment.
#pragma once

#include "mount_options.h"
#include "platform/secrets/secret_memory.h"

#include <cstdint>
#include <string>
#include <vector>

namespace norvex::tool {

struct MountPlan {
  std::string storage;
  std::string mount;
  std::string keyFile;
  daemon::SecretString keyHex; // in wiped memory, as every copy of the key
  std::string method;
  bool keyCreated = false;
  bool keyWrapped = false;
  bool randomNameNumbers = false; // from the key file: ARVENTA_NAME_NUMBERS=random
  std::uint64_t quota = 0;
  std::string label;
  std::string logLevel;
  std::string logFile;
  std::string fuseOptions;
  bool keepMount = false;
  std::string daemonProgram;
  std::string daemonOutput; // the file the daemon's output is appended to; empty: this terminal
  std::string mountNotice;  // what the mount point check did (a stale mount cleaned up), or empty
};

// Fills the defaults, creates the storage folder (mode 0700) when missing on a drive's first mount
// (no key file yet; a missing storage folder with an existing key is refused), loads or creates the key
// (asking for the passphrase of a wrapped key) and checks the mount point. Throws
// std::runtime_error with a message for the user.
MountPlan prepareMount(const MountOptions& options);

// The daemon's log for the drive at `mount`: stateFolder()/logs/<mount point with '/' as '-'>.log.
std::string driveLogFile(const std::string& mount);

// The daemon's whole environment ("NAME=value"): its ARVENTA_* settings, the control socket's
// name and folder, and the few variables of this process that a program needs to run (PATH,
// HOME, locale, terminal). The key travels only here, never on a command line; every entry is in
// wiped memory.
std::vector<daemon::SecretString> daemonEnvironment(const MountPlan& plan, const std::string& socketName,
                                                    const std::string& socketFolder);

} // namespace norvex::tool
