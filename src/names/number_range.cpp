#include "names/number_range.h"

#include <cmath>

namespace norvex::daemon::nameNumbers {

std::uint32_t randomNumberFrom(std::uint64_t randomBits) {
  return static_cast<std::uint32_t>(randomLow + randomBits % randomRangeSize());
}

double collisionChance(std::uint64_t namesEach, std::uint64_t rangeSize) {
  if (rangeSize == 0) {
    return 1.0;
  }
  // Every pair of one name from each side meets with chance 1/R; log1p and expm1 keep the small
  // chances exact where 1 - (1 - 1/R)^k would round to 0.
  const double pairs = static_cast<double>(namesEach) * static_cast<double>(namesEach);
  return -std::expm1(pairs * std::log1p(-1.0 / static_cast<double>(rangeSize)));
}

} // namespace norvex::daemon::nameNumbers
