// The name number at the start of a stored name, against the C library's base-10 conversion with
// the 32-bit wrap made explicit: both must agree on every input (value or error).
#include "names/stored_number.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

enum class Outcome { value, invalid, outOfRange };

// strtoull over the text up to its first NUL: white space, one sign, digits.
Outcome reference(const std::string& text, std::uint32_t& value) {
  const char* begin = text.c_str();
  const char* p = begin;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
    ++p;
  }
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') {
    ++p;
  }
  if (*p < '0' || *p > '9') {
    return Outcome::invalid;
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long long magnitude = std::strtoull(p, &end, 10);
  if (errno == ERANGE || magnitude > UINT32_MAX) {
    return Outcome::outOfRange;
  }
  value = static_cast<std::uint32_t>(magnitude);
  if (negative) {
    value = static_cast<std::uint32_t>(0u - value);
  }
  return Outcome::value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::uint32_t expected = 0;
  const Outcome want = reference(text, expected);
  // Text after an embedded NUL is ignored by the reference, and by the parser too as long as the
  // NUL comes after the digits; before them it is neither space nor digit, so both refuse.
  try {
    const std::uint32_t got = norvex::daemon::parseStoredNumber(text);
    if (want != Outcome::value || got != expected) {
      std::abort();
    }
  } catch (const std::invalid_argument&) {
    if (want != Outcome::invalid) {
      std::abort();
    }
  } catch (const std::out_of_range&) {
    if (want != Outcome::outOfRange) {
      std::abort();
    }
  }
  return 0;
}
