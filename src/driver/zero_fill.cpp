/*
 * Grows a file to a target size by writing a static zero buffer at its current end, chunk by
 * chunk.
 */
#include "driver/zero_fill.h"

#include "crypto/storage_errors.h"

#include <algorithm>
#include <array>

namespace norvex::daemon {

void extendWithZeros(VirtualFile& file, std::uint64_t newSize) {
  static constexpr std::size_t chunk = 65536;
  static constexpr std::array<unsigned char, chunk> zeros{};
  std::uint64_t end = file.size();
  while (end < newSize) {
    // Example: end 100000 and newSize 200000 give writes of 65536, then 34464.
    const std::uint64_t length = std::min<std::uint64_t>(chunk, newSize - end);
    const std::uint64_t written = file.write(zeros.data(), length, end);
    if (written != length) {
      throw WriteError();
    }
    end += written;
  }
}

} // namespace norvex::daemon
