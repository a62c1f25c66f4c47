/*
 * Records which names reach the same storage file, in two maps kept in step under one mutex:
 * identityOf_ from each name to its identity, and namesOf_ from each identity to all its names.
 * Each public method locks first and then works through forgetLocked and othersLocked, which
 * expect the lock to be held already. The methods that change a file's names return its other
 * names.
 */
#include "platform/dokan/linked_names.h"

#include "platform/dokan/kernel_path.h"

namespace norvex::daemon {

void LinkedNames::seen(const std::u16string& path, Identity identity, std::uint64_t links) {
  std::lock_guard lock(mutex_);
  const auto known = identityOf_.find(path);
  if (known != identityOf_.end() && known->second == identity) {
    return;
  }
  // The old entry for this name goes first, so a name that now reaches another file, or whose file
  // has only one link left, leaves its former set.
  forgetLocked(path);
  if (links <= 1) {
    return;
  }
  // When the record is full, both maps are emptied rather than trimmed, and this name then goes in
  // alone.
  if (identityOf_.size() >= capacity_) {
    identityOf_.clear();
    namesOf_.clear();
  }
  identityOf_.emplace(path, identity);
  namesOf_[identity].insert(path);
}

std::vector<std::u16string> LinkedNames::linked(const std::u16string& path, const std::u16string& added) {
  std::lock_guard lock(mutex_);
  std::vector<std::u16string> others = othersLocked(path);
  const auto known = identityOf_.find(path);
  if (known == identityOf_.end()) {
    return others;
  }
  others.push_back(path);
  forgetLocked(added);
  identityOf_.emplace(added, known->second);
  namesOf_[known->second].insert(added);
  return others;
}

std::vector<std::u16string> LinkedNames::othersOf(const std::u16string& path) const {
  std::lock_guard lock(mutex_);
  return othersLocked(path);
}

std::vector<std::u16string> LinkedNames::removed(const std::u16string& path) {
  std::lock_guard lock(mutex_);
  std::vector<std::u16string> others = othersLocked(path);
  forgetLocked(path);
  return others;
}

void LinkedNames::moved(const std::u16string& from, const std::u16string& to) {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::u16string, Identity>> relocated;
  // Entries are taken out during the walk and put back only after it, so an insertion never
  // rehashes identityOf_ under the running iteration.
  for (auto entry = identityOf_.begin(); entry != identityOf_.end();) {
    auto next = movedPath(entry->first, from, to);
    if (!next) {
      ++entry;
      continue;
    }
    auto& names = namesOf_[entry->second];
    names.erase(entry->first);
    relocated.emplace_back(std::move(*next), entry->second);
    entry = identityOf_.erase(entry);
  }
  for (auto& [path, identity] : relocated) {
    // Whatever entry the destination name had before is dropped first, so the name ends up in one
    // set only.
    forgetLocked(path);
    identityOf_.emplace(path, identity);
    namesOf_[identity].insert(std::move(path));
  }
}

std::size_t LinkedNames::size() const {
  std::lock_guard lock(mutex_);
  return identityOf_.size();
}

void LinkedNames::forgetLocked(const std::u16string& path) {
  const auto known = identityOf_.find(path);
  if (known == identityOf_.end()) {
    return;
  }
  const auto names = namesOf_.find(known->second);
  if (names != namesOf_.end()) {
    names->second.erase(path);
    if (names->second.empty()) {
      namesOf_.erase(names);
    }
  }
  identityOf_.erase(known);
}

std::vector<std::u16string> LinkedNames::othersLocked(const std::u16string& path) const {
  std::vector<std::u16string> others;
  const auto known = identityOf_.find(path);
  if (known == identityOf_.end()) {
    return others;
  }
  const auto names = namesOf_.find(known->second);
  if (names != namesOf_.end()) {
    for (const std::u16string& name : names->second) {
      if (name != path) {
        others.push_back(name);
      }
    }
  }
  return others;
}

} // namespace norvex::daemon
