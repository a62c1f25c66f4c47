#include "driver/plain_size.h"

namespace norvex::daemon {

void toPlainSize(DWORD& low, DWORD& high, std::uint64_t headerSize) {
  const auto header = static_cast<DWORD>(headerSize);
  if (low >= header) {
    low -= header;
  } else if (high != 0) {
    low -= header; // wraps modulo 2^32, which is the borrow's other half
    --high;
  } else {
    low = 0;
  }
}

} // namespace norvex::daemon
