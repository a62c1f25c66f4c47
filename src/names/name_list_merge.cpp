// Merging the conflict copies a file-sync service made of `.iv_list` when two devices added names
// apart: each copy is read as a second list, the genuine records of all copies that `.iv_list`
// lacks are appended in one write, and then each copy is moved aside to
// `.iv_list.merged-<UTC time>`.
#include "names/conflict_copy_name.h"
#include "names/iv_list_file.h"
#include "names/name_list_scan.h"
#include "names/path_components.h"
#include "names/path_encryptor.h"
#include "names/storage_rename.h"
#include "platform/logging/log.h"
#include "platform/text/text.h"
#include "platform/win32/windows.h"

#include <algorithm>
#include <chrono>
#include <span>

namespace norvex::daemon {
namespace {

// `.iv_list.merged-<UTC time>`, a counter added when taken; nullopt when no name was free.
std::optional<std::u16string> moveAside(const std::u16string& storage, const std::u16string& copy) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::string stamp = std::string(mergedCopyPrefix) + ivListFile::utcStamp(now.count());
  for (int attempt = 1; attempt <= 100; ++attempt) {
    std::string name = stamp;
    if (attempt > 1) {
      name += '-';
      name += std::to_string(attempt);
    }
    const std::u16string target = storage + u"\\" + fromStoredUtf8(name);
    if (renameStorageItem(copy, target)) {
      return target;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

} // namespace

std::vector<std::u16string> PathEncryptor::listCopiesAtRoot() const {
  std::vector<std::u16string> copies;
  WIN32_FIND_DATAW entry{};
  HANDLE find = FindFirstFileW((storage_ + u"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    return copies;
  }
  do {
    const std::u16string name(entry.cFileName);
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && isNameListCopy(toStoredUtf8(name))) {
      copies.push_back(name);
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  // The same order on every device, so the merged list is the same wherever the merge ran.
  std::sort(copies.begin(), copies.end());
  return copies;
}

void PathEncryptor::mergeListCopies() {
  Bytes missing;                    // every copy's records the list lacks, appended in one write
  std::vector<std::u16string> done; // the copies to move aside once they are in the list
  for (const std::u16string& name : listCopiesAtRoot()) {
    const std::u16string path = storage_ + u"\\" + name;
    std::optional<Bytes> contents;
    try {
      contents = ivListFile::read(path);
    } catch (const std::exception& e) {
      LOG_WARNING << "Could not read the conflict copy of the IVs file " << path << ": " << e.what();
      ++health_.copiesKept;
      continue;
    }
    if (!contents) {
      continue;
    }
    ++health_.listCopies;
    const NameListScan scan =
        scanNameList(*contents, [this](const NameRecordView& record) { return isGenuine(record); });
    health_.copyDamagedParts += scan.lost.size();
    std::size_t conflicts = 0;
    std::size_t merged = 0;
    for (std::size_t i = 0; i < scan.records.size(); ++i) {
      const RecordFit fit = addRecord(scan.records[i]);
      if (fit == RecordFit::Known) {
        continue;
      }
      conflicts += fit == RecordFit::NumberConflict ? 1 : 0;
      // The record's own bytes: the list gets exactly what the other device wrote.
      const auto record = std::span<const std::uint8_t>(*contents).subspan(
          scan.offsets[i], nameRecord::recordSize(scan.records[i].encrypted.size()));
      missing.insert(missing.end(), record.begin(), record.end());
      ++merged;
    }
    health_.copyRecordsMerged += merged;
    LOG_WARNING << "The conflict copy " << path << " of the IVs file holds " << merged << " records the list lacks";
    if (conflicts > 0) {
      LOG_WARNING << conflicts << " name numbers in " << path << " name other names than the IVs file does; "
                  << "both names stay reachable (norvex check lists them)";
    }
    if (scan.records.empty() && !contents->empty()) {
      LOG_WARNING << "The conflict copy " << path << " holds no record this key opens; it is left as it is";
      ++health_.copiesKept;
      continue;
    }
    done.push_back(path);
  }
  if (readOnly_ || done.empty()) {
    return;
  }
  if (!missing.empty()) {
    if (!ivListAppender_.append(ivListPath_, missing)) {
      // The records serve this mount from the tables; the copies stay, to be merged next time.
      LOG_ERROR << "Could not append the records of the conflict copies to the IVs file (error " << GetLastError()
                << "); the copies are left as they are";
      health_.copiesKept += done.size();
      return;
    }
    LOG_WARNING << "Appended " << health_.copyRecordsMerged << " records of " << done.size()
                << " conflict copies to the IVs file (" << missing.size() << " bytes)";
  }
  for (const std::u16string& path : done) {
    if (const auto keptAt = moveAside(storage_, path)) {
      LOG_WARNING << "The merged conflict copy " << path << " is kept in " << *keptAt;
    } else {
      LOG_ERROR << "Could not move the merged conflict copy aside: " << path;
      ++health_.copiesKept;
    }
  }
}

} // namespace norvex::daemon
