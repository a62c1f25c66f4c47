/*
 * Tests movePointer, which works out a new file position from the current position, the file size,
 * a signed distance and a FILE_BEGIN, FILE_CURRENT or FILE_END base. It returns a PointerMove
 * holding the position and an error. Results below zero give ERROR_NEGATIVE_SEEK, results past the
 * int64 maximum give ERROR_INVALID_PARAMETER, and so does an unknown method.
 */
#include "platform/win32/file_pointer.h"

#include "platform/win32/error_codes.h"

#include <gtest/gtest.h>

#include <limits>

using namespace norvex::daemon;

namespace {

constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

TEST(FilePointer, MovesFromEachBaseAndRefusesPlacesOutsideTheFileRange) {
  struct Case {
    const char* what;
    std::int64_t current, size, distance;
    DWORD method;
    PointerMove expected;
  };
  // Worked examples. "Past the end" gives 100 + 28 = 128 and is allowed. "Far back from the end"
  // adds the int64 minimum to a size of 5; the test expects ERROR_NEGATIVE_SEEK rather than an
  // overflowed position.
  const Case cases[] = {
      {"from the start", 7, 100, 40, FILE_BEGIN, {40, ERROR_SUCCESS}},
      {"from the pointer", 7, 100, 40, FILE_CURRENT, {47, ERROR_SUCCESS}},
      {"back from the pointer", 47, 100, -40, FILE_CURRENT, {7, ERROR_SUCCESS}},
      {"from the end", 7, 100, -1, FILE_END, {99, ERROR_SUCCESS}},
      {"past the end", 7, 100, 28, FILE_END, {128, ERROR_SUCCESS}},
      {"before the start", 7, 100, -1, FILE_BEGIN, {0, ERROR_NEGATIVE_SEEK}},
      {"back before the start", 7, 100, -8, FILE_CURRENT, {0, ERROR_NEGATIVE_SEEK}},
      {"before the start from the end", 7, 100, -101, FILE_END, {0, ERROR_NEGATIVE_SEEK}},
      {"the largest offset", largest - 1, 0, 1, FILE_CURRENT, {largest, ERROR_SUCCESS}},
      {"beyond the largest offset", largest, 0, 1, FILE_CURRENT, {0, ERROR_INVALID_PARAMETER}},
      {"far back from the end", 0, 5, std::numeric_limits<std::int64_t>::min(), FILE_END, {0, ERROR_NEGATIVE_SEEK}},
      {"an unknown method", 7, 100, 0, 3, {0, ERROR_INVALID_PARAMETER}},
  };
  for (const auto& c : cases) {
    const PointerMove moved = movePointer(c.current, c.size, c.distance, c.method);
    EXPECT_EQ(moved.error, c.expected.error) << c.what;
    // The position is compared only on success, because the failing cases' positions are not
    // checked.
    if (c.expected.error == ERROR_SUCCESS) {
      EXPECT_EQ(moved.position, c.expected.position) << c.what;
    }
  }
}

} // namespace
