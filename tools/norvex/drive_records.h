// One small record per mounted drive, so `norvex status` and `norvex unmount` find the drives of
// this user: which storage folder, which mount point, which processes serve it, where the log is.
//
// Threading: no shared state; the files are written whole and replaced in one step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvex::tool {

struct DriveRecord {
  std::string storage;
  std::string mount;
  int pid = 0;       // the norvex process that serves the drive
  int daemonPid = 0; // its norvexd
  std::string logFile;
  // When the norvex process started (processStartTime): with the id, it tells that process from a
  // later one that got the same id.
  std::uint64_t startTime = 0;
};

std::string formatDriveRecord(const DriveRecord& record);
// nullopt when the text is not a record.
std::optional<DriveRecord> parseDriveRecord(const std::string& text);

// Writes the record of the drive served by `record.pid` into driveRecordFolder(); returns its path.
std::string saveDriveRecord(const DriveRecord& record);
void removeDriveRecord(const std::string& path);

// Every record whose norvex process still runs (the same process: its id and its start time);
// records of processes that are gone are removed. `ofGoneProcesses` receives those records (their
// drives may be stale mounts).
std::vector<DriveRecord> liveDriveRecords(std::vector<DriveRecord>* ofGoneProcesses = nullptr);

} // namespace norvex::tool
