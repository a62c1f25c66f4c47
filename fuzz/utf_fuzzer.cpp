// The text conversions over arbitrary bytes, read both as UTF-8 and as UTF-16 units, with the
// properties the rest of the daemon relies on:
// - standard conversions (utf.h): what converts converts back to the same text, in both
//   directions; the lossy form never fails and equals the strict one where that succeeds;
// - stored-name conversions (text.h): every toStoredUtf8 result converts back to its units;
//   fromStoredUtf8 agrees with the strict decoder on valid UTF-8 and only throws std::range_error.
#include "platform/text/text.h"
#include "platform/text/utf.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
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
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data, units.size() * 2);

  // Bytes as UTF-8.
  const std::optional<std::u16string> strict = utf8ToUtf16(bytes);
  if (strict) {
    check(utf16ToUtf8(*strict) == bytes);
  }
  try {
    const std::u16string loose = fromStoredUtf8(bytes);
    if (strict) {
      check(loose == *strict);
    }
    check(fromStoredUtf8(toStoredUtf8(loose)) == loose);
  } catch (const std::range_error&) {
    check(!strict); // valid UTF-8 always converts
  }

  // Bytes as UTF-16 units.
  const std::optional<std::string> encoded = utf16ToUtf8(units);
  const std::string lossy = utf16ToUtf8Lossy(units);
  check(utf8ToUtf16(lossy).has_value());
  if (encoded) {
    check(lossy == *encoded);
    check(utf8ToUtf16(*encoded) == units);
  }
  check(fromStoredUtf8(toStoredUtf8(units)) == units);
  check(toWide(bytes).size() == bytes.size());
  return 0;
}
