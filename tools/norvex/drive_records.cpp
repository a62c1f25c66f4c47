/*
 * Stores one JSON record per mounted drive in driveRecordFolder(), as a file named after the
 * serving process id, and reads those records back. formatDriveRecord and parseDriveRecord turn a
 * DriveRecord into one line of JSON and back, and parseDriveRecord rejects anything incomplete or
 * out of range. saveDriveRecord writes through writeSecretFileAtomically. liveDriveRecords scans
 * the folder and keeps each record whose process id and start time still match a running process.
 * It deletes the files of the others.
 */
#include "drive_records.h"

#include "host/process_signals.h"
#include "host/secret_file.h"
#include "user_folders.h"

#include <cstdint>
#include <picojson.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace norvex::tool {
namespace {

namespace fs = std::filesystem;

} // namespace

std::string formatDriveRecord(const DriveRecord& record) {
  picojson::object object;
  object["storage"] = picojson::value(record.storage);
  object["mount"] = picojson::value(record.mount);
  // The ids and start time are stored as 64-bit JSON integers. A start time above INT64_MAX turns
  // negative in this cast, so parseDriveRecord would later reject it.
  object["pid"] = picojson::value(static_cast<std::int64_t>(record.pid));
  object["daemon_pid"] = picojson::value(static_cast<std::int64_t>(record.daemonPid));
  object["log"] = picojson::value(record.logFile);
  object["start_time"] = picojson::value(static_cast<std::int64_t>(record.startTime));
  return picojson::value(object).serialize() + "\n";
}

std::optional<DriveRecord> parseDriveRecord(const std::string& text) {
  picojson::value value;
  // Parse errors and any JSON that is not an object give nullopt before any field is read.
  if (!picojson::parse(value, text).empty() || !value.is<picojson::object>()) {
    return std::nullopt;
  }
  const auto& object = value.get<picojson::object>();
  auto textField = [&](const char* name) -> const std::string* {
    const auto found = object.find(name);
    // Yields a pointer into `object`, so the pointers stay valid only while `value` lives in this
    // function.
    return found != object.end() && found->second.is<std::string>() ? &found->second.get<std::string>() : nullptr;
  };
  auto numberField = [&](const char* name) -> std::optional<int> {
    const auto found = object.find(name);
    if (found == object.end() || !found->second.is<std::int64_t>()) {
      return std::nullopt;
    }
    const std::int64_t number = found->second.get<std::int64_t>();
    // Ids must lie in 1..INT32_MAX. For example, 0, -5 or 3000000000 all make the whole record
    // invalid.
    return number > 0 && number <= INT32_MAX ? std::optional<int>(static_cast<int>(number)) : std::nullopt;
  };
  const auto* storage = textField("storage");
  const auto* mount = textField("mount");
  const auto* log = textField("log");
  const auto pid = numberField("pid");
  const auto daemonPid = numberField("daemon_pid");
  const auto startTime = object.find("start_time");
  // start_time is checked here rather than through numberField because it is unsigned 64-bit, not
  // int. It must still be a positive integer.
  if (!storage || !mount || !log || !pid || !daemonPid || startTime == object.end() ||
      !startTime->second.is<std::int64_t>() || startTime->second.get<std::int64_t>() <= 0) {
    return std::nullopt;
  }
  return DriveRecord{*storage,   *mount, *pid,
                     *daemonPid, *log,   static_cast<std::uint64_t>(startTime->second.get<std::int64_t>())};
}

std::string saveDriveRecord(const DriveRecord& record) {
  const std::string folder = driveRecordFolder();
  createPrivateFolders(folder);
  // The name is the pid, for example "<folder>/4321.json". Saving again for the same pid replaces
  // that file.
  const std::string path = folder + "/" + std::to_string(record.pid) + ".json";
  writeSecretFileAtomically(path, formatDriveRecord(record), true);
  return path;
}

void removeDriveRecord(const std::string& path) {
  std::error_code ignored;
  // Failures are ignored, so removing a file that is already gone is not an error.
  fs::remove(path, ignored);
}

std::vector<DriveRecord> liveDriveRecords(std::vector<DriveRecord>* ofGoneProcesses) {
  std::vector<DriveRecord> live;
  std::error_code error;
  // A missing or unreadable folder stops the loop at once and gives an empty list. Any iteration
  // error ends the scan early.
  for (fs::directory_iterator it(driveRecordFolder(), error), end; !error && it != end; it.increment(error)) {
    // Other files, and anything that is not a regular .json file, are skipped and left in place.
    if (it->path().extension() != ".json" || !it->is_regular_file()) {
      continue;
    }
    std::ifstream in(it->path());
    std::ostringstream text;
    text << in.rdbuf();
    const auto record = parseDriveRecord(text.str());
    // Files that do not parse are skipped but not deleted.
    if (!record) {
      continue;
    }
    // Both values must match. A reused pid with a different start time counts as gone, so its file
    // is removed and the record goes to `ofGoneProcesses`.
    if (processStartTime(record->pid) == record->startTime) {
      live.push_back(*record);
    } else {
      removeDriveRecord(it->path().string());
      if (ofGoneProcesses) {
        ofGoneProcesses->push_back(*record);
      }
    }
  }
  return live;
}

} // namespace norvex::tool
