/*
 * Runs the init, passwd, unmount and status commands by combining the key functions, the records
 * left by serving norvex processes and the kernel's mount table. runUnmount collects candidates
 * from live records and from this user's stopped drives, and picks the mount. If a live record
 * serves that mount, it asks that norvex process to stop, then waits for the mount to go and the
 * process to end. Otherwise it falls back to fusermount3. runStatus prints each live record with
 * its mount state, then each stopped drive that no live record covers. humanSize formats the
 * storage usage that status prints.
 */
#include "drive_commands.h"

#include "drive_key.h"
#include "drive_mounts.h"
#include "drive_records.h"
#include "host/command_runner.h"
#include "host/process_signals.h"
#include "mount_point_check.h"
#include "storage_usage.h"
#include "user_folders.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iterator>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace norvex::tool {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls `condition` every 50 ms. It returns true as soon as the condition holds, which can be on
// the first check with no sleep. It returns false once a check fails after the deadline, so it may
// overshoot `limit` by about one sleep.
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

// Runs "fusermount3 -u [-z] -- MOUNT". The "--" keeps a mount path that begins with '-' from being
// read as an option. `lazy` adds -z, which detaches the mount even while it is busy.
void fusermountUnmount(const std::string& mount, bool lazy) {
  std::vector<std::string> command{"fusermount3", "-u"};
  if (lazy) {
    command.push_back("-z");
  }
  command.insert(command.end(), {"--", mount});
  const CommandResult result = runProgram(command);
  // Two failures are told apart. A program that could not start reports its errno text, while a
  // non-zero exit usually means the mount is busy.
  if (!result.started) {
    throw std::runtime_error("Unable to run fusermount3 to unmount '" + mount + "': " + std::strerror(result.error));
  }
  if (result.exitCode != 0) {
    throw std::runtime_error("fusermount3 -u '" + mount + "' failed (exit code " + std::to_string(result.exitCode) +
                             "); is a program still using the drive?");
  }
}

} // namespace

// Divides by 1024 while the value is at least 1024 and a larger unit remains, so EiB is the cap.
// For example, 1536 becomes "1.5 KiB". Bytes are printed from the integer, so 1023 becomes "1023
// B" with no decimal.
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
  // defaultPlaces() is only computed when one of the two paths is missing; an empty DefaultPlaces
  // is never read otherwise.
  const DefaultPlaces defaults = options.storage.empty() || options.keyFile.empty() ? defaultPlaces() : DefaultPlaces{};
  const std::string storage = options.storage.empty() ? defaults.storage : absolutePath(options.storage);
  const std::string keyFile = options.keyFile.empty() ? defaults.keyFile : absolutePath(options.keyFile);
  // Refused before the passphrase is asked for twice in vain.
  checkNewDrive(keyFile, storage, options.method, options.scrypt);
  const daemon::SecretString passphrase =
      obtainPassphrase(options.passphrase, "New passphrase for " + keyFile + ": ", true);
  // initializeKey repeats checkNewDrive, so anything that changed while the passphrase was typed
  // is still refused.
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
  const std::string keyFile = options.keyFile.empty() ? defaultPlaces().keyFile : absolutePath(options.keyFile);
  // changePassphrase calls askOld only when the key file is already wrapped, so a plain key file
  // never prompts for an old passphrase.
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

int runUnmount(const std::string& given, bool lazy, std::ostream& out) {
  std::vector<DriveRecord> gone;
  const std::vector<DriveRecord> live = liveDriveRecords(&gone);
  const std::vector<MountEntry> stopped = stoppedDrives(currentMounts(), currentUserId());
  // Live record mounts come first, in record order. Stopped mount points are appended only if no
  // record already names them, so each mount appears once.
  std::vector<std::string> candidates;
  for (const auto& record : live) {
    candidates.push_back(record.mount);
  }
  for (const auto& entry : stopped) {
    if (std::find(candidates.begin(), candidates.end(), entry.mountPoint) == candidates.end()) {
      candidates.push_back(entry.mountPoint);
    }
  }
  std::string mount;
  if (!given.empty()) {
    // A path the person gave is used even if it is not among the candidates, so the mount-table
    // checks below can still name what is there.
    mount = absolutePath(given);
  } else if (candidates.size() == 1) {
    mount = candidates.front();
  } else if (candidates.empty()) {
    throw std::runtime_error("No drive of yours is mounted (norvex status lists them)");
  } else {
    std::string list;
    for (const auto& candidate : candidates) {
      list += "\n  " + candidate;
    }
    throw std::runtime_error("Several drives are mounted; say which one to unmount:" + list);
  }

  const auto detachedMessage = [&](const DriveRecord& record) {
    return "Detached " + mount + ": nothing new reaches it. norvexd (pid " + std::to_string(record.daemonPid) +
           ") serves the files still open there until the last one is closed, then ends.\n";
  };
  for (const auto& record : live) {
    if (record.mount != mount) {
      continue;
    }
    const auto detached = [&] {
      // Counts as detached when nothing is mounted at the path, or when what is mounted there is
      // not a drive.
      const auto entry = currentMount(mount);
      return !entry || !isDriveMount(*entry);
    };
    if (detached()) {
      // Asked before: asking again would make the daemon close those files at once.
      out << detachedMessage(record);
      return 0;
    }
    if (!lazy) {
      // As umount and fusermount3 -u: a drive in use stays mounted, and the person learns who uses it.
      if (const auto fileSystem = fileSystemAt(currentMounts(), mount)) {
        if (const auto users = processesUsing(*fileSystem); !users.empty()) {
          throw std::runtime_error("The drive at '" + mount + "' is in use, so it stays mounted:\n" +
                                   describeUsers(users, "  ") +
                                   "Close those files and leave those folders, then unmount again; or detach it now "
                                   "with norvex unmount --lazy " +
                                   mount + " (it is served until the last file is closed).");
        }
      }
    }
    // The norvex process that serves the drive has its daemon detach it; the daemon serves what
    // is still open until it is closed, then ends, and so does that norvex process.
    if (!askProcessToStop(record.pid, record.startTime)) {
      // If the process could not be asked to stop, control leaves the record loop and the mount is
      // handled below as one that no record serves.
      break;
    }
    // A different start time for the pid means the recorded process is gone, even if the pid has
    // been reused.
    const auto ended = [&] { return processStartTime(record.pid) != record.startTime; };
    if (!waitUntil(detached, 60s)) {
      throw std::runtime_error("The drive at '" + mount + "' was not detached within a minute (norvex pid " +
                               std::to_string(record.pid) + ")");
    }
    // A lazy detach usually leaves open files that keep the daemon alive, so it waits only 1 s
    // before reporting the detach. A plain unmount waits up to 60 s for the process to end.
    if (waitUntil(ended, lazy ? 1s : 60s)) {
      out << "Unmounted " << mount << "\n";
      return 0;
    }
    out << detachedMessage(record);
    return 0;
  }

  // Reached when no live record serves the mount, or when its process could not be asked to stop.
  const auto entry = currentMount(mount);
  if (entry && isDriveMount(*entry)) {
    const bool isStopped =
        std::any_of(stopped.begin(), stopped.end(), [&](const MountEntry& drive) { return drive.mountPoint == mount; });
    // Nobody serves it any longer, or another norvex started it without a record. A stopped
    // drive answers nothing, so whatever programs hold there is lost already: it comes off at once.
    fusermountUnmount(mount, lazy || isStopped);
    out << "Unmounted " << mount
        << (isStopped ? ", whose daemon had stopped\n" : " with fusermount3 -u (no norvex process served it)\n");
    return 0;
  }
  // Something else is mounted at the path; it is never unmounted here.
  if (entry) {
    throw std::runtime_error("'" + mount + "' is not a norvex drive: " + entry->source + " (" + entry->fileSystemType +
                             ") is mounted there");
  }
  throw std::runtime_error("No drive is mounted at '" + mount + "'");
}

int runStatus(std::ostream& out) {
  std::vector<DriveRecord> gone;
  const std::vector<DriveRecord> live = liveDriveRecords(&gone);
  std::vector<MountEntry> stopped = stoppedDrives(currentMounts(), currentUserId());
  // Stopped drives that still have a live record are dropped here, so each mount prints once,
  // under its record.
  std::erase_if(stopped, [&](const MountEntry& entry) {
    return std::any_of(live.begin(), live.end(),
                       [&](const DriveRecord& record) { return record.mount == entry.mountPoint; });
  });
  if (live.empty() && stopped.empty()) {
    out << "No drive is mounted.\n";
    return 0;
  }
  for (const auto& record : live) {
    const auto entry = currentMount(record.mount);
    out << record.mount << "\n"
        << "  storage:  " << record.storage << "\n"
        << "  state:    "
        << (!entry            ? "not mounted (starting, or detached and serving the files still open)"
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
  for (const auto& entry : stopped) {
    // A drive whose daemon was killed: the mount stays until it is taken off, answering nothing.
    const auto record = std::find_if(gone.begin(), gone.end(),
                                     [&](const DriveRecord& drive) { return drive.mount == entry.mountPoint; });
    out << entry.mountPoint << "\n";
    if (record != gone.end()) {
      out << "  storage:  " << record->storage << "\n";
    }
    out << "  state:    stopped: its daemon is gone and the drive answers nothing; norvex unmount " << entry.mountPoint
        << " takes it off\n";
  }
  return 0;
}

} // namespace norvex::tool
