// The name mapping between kernel names and the volume's UTF-16 names, over arbitrary input:
// - every kernel name (bytes without '/' and NUL) maps to a volume name that maps back to it;
// - a volume name given a kernel form is exactly the name that form maps to, so a listed name
//   always leads back to its own item.
#include "platform/dokan/kernel_name.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvex::daemon;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::replace(bytes.begin(), bytes.end(), '/', 'a');
  std::replace(bytes.begin(), bytes.end(), '\0', 'b');
  if (!bytes.empty()) {
    check(kernelNameFromVolume(volumeNameFromKernel(bytes)) == bytes);
  }

  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data, units.size() * 2);
  if (const auto kernel = kernelNameFromVolume(units)) {
    check(kernel->find('/') == std::string::npos && kernel->find('\0') == std::string::npos);
    check(volumeNameFromKernel(*kernel) == units);
  }
  return 0;
}
