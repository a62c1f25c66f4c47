/*
 * Sums the bytes of the regular files beneath a folder, and spaces out walks so each takes about
 * 1% of the time between them.
 */
#include "storage_usage.h"

#include <algorithm>
#include <filesystem>

namespace norvex::tool {

std::uint64_t storageUsage(const std::string& folder) {
  namespace fs = std::filesystem;
  std::uint64_t total = 0;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  // Any iteration error ends the walk with the bytes counted so far; unreadable folders are
  // skipped.
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code entryError;
    if (it->is_regular_file(entryError) && !it->is_symlink(entryError)) {
      const auto size = it->file_size(entryError);
      if (!entryError) {
        total += size;
      }
    }
  }
  return total;
}

std::chrono::milliseconds nextUsageCheck(std::chrono::milliseconds walk, std::chrono::milliseconds shortest) {
  // A walk of 1% of the time between walks; the wall time of the walk bounds its CPU time.
  constexpr std::chrono::milliseconds::rep factor = 100;
  const auto longest = std::chrono::milliseconds::max().count() / factor;
  // The cap keeps the product in range: a 250 ms walk gives 25 s, raised to shortest when that is
  // longer.
  const auto scaled = std::chrono::milliseconds(std::min(walk.count(), longest) * factor);
  return std::max(shortest, scaled);
}

} // namespace norvex::tool
