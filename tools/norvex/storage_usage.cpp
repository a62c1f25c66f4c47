#include "storage_usage.h"

#include <filesystem>

namespace norvex::tool {

std::uint64_t storageUsage(const std::string& folder) {
  namespace fs = std::filesystem;
  std::uint64_t total = 0;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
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

} // namespace norvex::tool
