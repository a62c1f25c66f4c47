#include "drive_commands.h"

#include "drive_key.h"
#include "drive_records.h"
#include "host/command_runner.h"
#include "host/process_signals.h"
#include "mount_point_check.h"
#include "storage_usage.h"
#include "user_folders.h"

#include <iterator>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace norvex::tool {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string absolute(const std::string& path) {
  std::string text = fs::absolute(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') {
    text.pop_back();
  }
  return text;
}

bool waitUntil(const auto& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

void fusermountUnmount(const std::string& mount) {
  const CommandResult result = runProgram({"fusermount3", "-u", "--", mount});
  if (!result.started) {
    throw std::runtime_error("Unable to run fusermount3 to unmount '" + mount + "': " + std::strerror(result.error));
  }
  if (result.exitCode != 0) {
    throw std::runtime_error("fusermount3 -u '" + mount + "' failed (exit code " + std::to_string(result.exitCode) +
                             "); is a program still using the drive?");
  }
}

} // namespace

std::string humanSize(std::uint64_t bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  std::ostringstream text;
  if (unit == 0) {
    text << bytes << " B";
  } else {
    text << std::fixed << std::setprecision(1) << value << ' ' << units[unit];
  }
  return text.str();
}

int runInit(const InitOptions& options, std::ostream& out) {
  const DefaultPlaces defaults = options.storage.empty() || options.keyFile.empty() ? defaultPlaces() : DefaultPlaces{};
  const std::string storage = options.storage.empty() ? defaults.storage : absolute(options.storage);
  const std::string keyFile = options.keyFile.empty() ? defaults.keyFile : absolute(options.keyFile);
  // Refused before the passphrase is asked for twice in vain.
  checkNewDrive(keyFile, storage, options.method, options.scrypt);
  const daemon::SecretString passphrase =
      obtainPassphrase(options.passphrase, "New passphrase for " + keyFile + ": ", true);
  initializeKey(keyFile, storage, options.method, passphrase, options.scrypt);
  const bool defaultKey = options.keyFile.empty();
  out << "Created the storage folder " << storage << "\n"
      << "and its key in " << keyFile << ", protected by your passphrase.\n\n"
      << "Back up the key file now: without it (and the passphrase) nobody can read the drive, not even you.\n"
      << "For example: cp '" << keyFile << "' /media/usb/norvex-key\n\n"
      << "Mount the drive with: norvex mount " << storage << (defaultKey ? "" : " MOUNTPOINT --key-file " + keyFile)
      << "\n";
  return 0;
}

int runPasswd(const PasswdOptions& options, std::ostream& out) {
  const std::string keyFile = options.keyFile.empty() ? defaultPlaces().keyFile : absolute(options.keyFile);
  const PassphraseRequest askOld = [&] {
    return obtainPassphrase(options.oldPassphrase, "Current passphrase for " + keyFile + ": ", false);
  };
  // The old passphrase is checked before a new one is asked for, so a typo costs one prompt.
  const bool hadPassphrase = changePassphrase(
      keyFile, askOld,
      [&] { return obtainPassphrase(options.newPassphrase, "New passphrase for " + keyFile + ": ", true); },
      options.scrypt);
  if (hadPassphrase) {
    out << "The passphrase of " << keyFile << " is changed. Copies of the key file made before still open with "
        << "the old passphrase: replace your backups.\n";
  } else {
    out << "The key in " << keyFile << " is now protected by your passphrase; every mount asks for it.\n"
        << "Copies of the key file made before hold the key in the clear and need no passphrase: replace your "
        << "backups with this file and delete the old copies.\n";
  }
  return 0;
}

int runUnmount(const std::string& given, std::ostream& out) {
  std::vector<DriveRecord> gone;
  const std::vector<DriveRecord> live = liveDriveRecords(&gone);
  std::string mount;
  if (!given.empty()) {
    mount = absolute(given);
  } else if (live.size() == 1) {
    mount = live.front().mount;
  } else if (live.empty()) {
    throw std::runtime_error("No drive of yours is mounted (norvex status lists them)");
  } else {
    std::string list;
    for (const auto& record : live) {
      list += "\n  " + record.mount;
    }
    throw std::runtime_error("Several drives are mounted; say which one to unmount:" + list);
  }

  for (const auto& record : live) {
    if (record.mount != mount) {
      continue;
    }
    // The norvex process that serves the drive unmounts it in order and ends with its daemon.
    if (!askProcessToStop(record.pid)) {
      break;
    }
    if (!waitUntil([&] { return !processExists(record.pid); }, 60s)) {
      throw std::runtime_error("The drive at '" + mount + "' did not unmount within a minute (norvex pid " +
                               std::to_string(record.pid) + "); is a program still using it?");
    }
    if (currentMount(mount)) {
      fusermountUnmount(mount);
    }
    out << "Unmounted " << mount << "\n";
    return 0;
  }

  const auto entry = currentMount(mount);
  if (entry && entry->fileSystemType == "fuse.norvex") {
    // Nobody serves it any longer, or another norvex started it without a record.
    fusermountUnmount(mount);
    out << "Unmounted " << mount << " with fusermount3 -u (no norvex process served it)\n";
    return 0;
  }
  if (entry) {
    throw std::runtime_error("'" + mount + "' is not a norvex drive: " + entry->source + " (" + entry->fileSystemType +
                             ") is mounted there");
  }
  throw std::runtime_error("No drive is mounted at '" + mount + "'");
}

int runStatus(std::ostream& out) {
  std::vector<DriveRecord> gone;
  const std::vector<DriveRecord> live = liveDriveRecords(&gone);
  if (live.empty() && gone.empty()) {
    out << "No drive is mounted.\n";
    return 0;
  }
  for (const auto& record : live) {
    const auto entry = currentMount(record.mount);
    out << record.mount << "\n"
        << "  storage:  " << record.storage << "\n"
        << "  state:    "
        << (!entry            ? "not mounted (starting or stopping)"
            : entry->readOnly ? "mounted, read-only"
                              : "mounted")
        << "\n"
        << "  norvexd:  pid " << record.daemonPid << (processExists(record.daemonPid) ? "" : " (gone)")
        << ", served by norvex pid " << record.pid << "\n"
        << "  used:     " << humanSize(storageUsage(record.storage)) << "\n";
    if (!record.logFile.empty()) {
      out << "  log:      " << record.logFile << "\n";
    }
  }
  for (const auto& record : gone) {
    if (const auto entry = currentMount(record.mount); entry && entry->fileSystemType == "fuse.norvex") {
      out << record.mount << "\n"
          << "  storage:  " << record.storage << "\n"
          << "  state:    stale: its norvex process is gone; run norvex unmount " << record.mount << "\n";
    }
  }
  return 0;
}

} // namespace norvex::tool
