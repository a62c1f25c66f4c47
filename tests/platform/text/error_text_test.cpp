// The Win32 error texts: the table agrees with the codes the Win32 layer sets, and the daemon's
// log lines get the text next to their error number and nowhere else.
#include "platform/text/error_text.h"
#include "platform/win32/error_codes.h"

#include <gtest/gtest.h>

namespace norvex::daemon {
namespace {

// Each listed code must map to an entry carrying its own symbolic name and a non-empty text. Code
// 7 has no entry. describeWin32Error writes "code (NAME: text)", or "code (unknown error)" when
// findWin32ErrorText finds nothing.
TEST(Win32ErrorText, EveryCodeTheLayerSetsHasItsOwnName) {
  struct Case {
    std::uint32_t code;
    const char* name;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND"}, {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND"},
      {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED"},   {ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION"},
      {ERROR_DISK_FULL, "ERROR_DISK_FULL"},           {ERROR_BUSY, "ERROR_BUSY"},
      {ERROR_ALREADY_EXISTS, "ERROR_ALREADY_EXISTS"}, {ERROR_PIPE_NOT_CONNECTED, "ERROR_PIPE_NOT_CONNECTED"},
      {ERROR_DIRECTORY, "ERROR_DIRECTORY"},           {ERROR_PRIVILEGE_NOT_HELD, "ERROR_PRIVILEGE_NOT_HELD"},
  };
  for (const auto& c : cases) {
    // All rows run in one test, so the trace names the code that failed.
    SCOPED_TRACE(c.name);
    const Win32ErrorText* entry = findWin32ErrorText(c.code);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, c.name);
    EXPECT_FALSE(entry->text.empty());
  }
  EXPECT_EQ(findWin32ErrorText(7), nullptr);
  EXPECT_EQ(describeWin32Error(3), "3 (ERROR_PATH_NOT_FOUND: The system cannot find the path specified)");
  EXPECT_EQ(describeWin32Error(4242), "4242 (unknown error)");
}

TEST(Win32ErrorText, LogLinesGetTheTextAfterTheirErrorNumberOnly) {
  struct Case {
    std::string line;
    std::string expected;
  };
  // The rows mark the edges. A known code at the end of a line, or before the colon after "error",
  // gets its text inserted. A number followed by more words, a number not in the table, zero,
  // "exit code 2: done" and digits joined to letters are left as they are.
  const std::vector<Case> cases = {
      {"Unable to create mount directory: 3",
       "Unable to create mount directory: 3 (ERROR_PATH_NOT_FOUND: The system cannot find the path specified)"},
      {"Mount directory left in place, error 170: /home/ann/Norvex",
       "Mount directory left in place, error 170 (ERROR_BUSY: The requested resource is in use): /home/ann/Norvex"},
      {"Unable to get volume information 5",
       "Unable to get volume information 5 (ERROR_ACCESS_DENIED: Access is denied)"},
      {"Unable to set mount directory attributes: 233",
       "Unable to set mount directory attributes: 233 (ERROR_PIPE_NOT_CONNECTED: No process is on the other end of the "
       "pipe)"},
      {"norvexd pid 3 started", "norvexd pid 3 started"},           // not an error number
      {"Changing used size to 1234", "Changing used size to 1234"}, // not in the table
      {"exit code 2: done", "exit code 2: done"},
      {"error 0", "error 0"}, // success carries no text
      {"file7: 5x", "file7: 5x"},
  };
  for (const auto& c : cases) {
    // The input line is printed on failure so the row can be found.
    EXPECT_EQ(annotateWin32Errors(c.line), c.expected) << c.line;
  }
}

} // namespace
} // namespace norvex::daemon
