/*
 * Collects the numbers that storage item names spell exactly, reading folders with
 * FindFirstFileW/FindNextFileW from an explicit stack of pending folders. exactStoredNumber
 * decides which names count. walkStoredNumbers counts every entry against the item bound and
 * clears `complete` when either bound stops it.
 */
#include "names/stored_number_walk.h"

#include "platform/win32/windows.h"

#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace norvex::daemon {

bool exactStoredNumber(std::u16string_view name, std::uint32_t& number) {
  // Ten digits is the most a 32-bit number needs. A leading zero is allowed only for "0" itself,
  // so each number has one spelling.
  if (name.empty() || name.size() > 10 || (name.size() > 1 && name[0] == u'0')) {
    return false;
  }
  std::uint64_t value = 0;
  for (const char16_t c : name) {
    if (c < u'0' || c > u'9') {
      return false;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - u'0');
  }
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  number = static_cast<std::uint32_t>(value);
  return true;
}

StoredNumbers walkStoredNumbers(const std::u16string& root, std::size_t maxItems, std::size_t maxDepth) {
  StoredNumbers found;
  // Folders still to read, with their depth; a stack rather than recursion, so depth costs no stack.
  std::vector<std::pair<std::u16string, std::size_t>> pending{{root, 0}};
  while (!pending.empty()) {
    auto [folder, depth] = std::move(pending.back());
    pending.pop_back();
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW((folder + u"\\*").c_str(), &entry);
    // A folder that cannot be listed is skipped silently and leaves `complete` as it was.
    if (find == INVALID_HANDLE_VALUE) {
      continue;
    }
    do {
      const std::u16string_view name(entry.cFileName);
      if (name == u"." || name == u"..") {
        continue;
      }
      if (++found.items > maxItems) {
        found.complete = false;
        break;
      }
      std::uint32_t number = 0;
      if (exactStoredNumber(name, number)) {
        found.numbers.insert(number);
      }
      const DWORD attributes = entry.dwFileAttributes;
      // Reparse points are not entered, so the walk does not follow a link out of the tree or
      // around a loop.
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        if (depth + 1 > maxDepth) {
          found.complete = false;
        } else {
          pending.emplace_back(folder + u"\\" + std::u16string(name), depth + 1);
        }
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    // The inner break ends only this folder; this stops the whole walk once the item bound is
    // passed.
    if (found.items > maxItems) {
      break;
    }
  }
  return found;
}

} // namespace norvex::daemon
