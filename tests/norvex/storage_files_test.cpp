// The pieces of norvex ls, cat, export and import that need no storage folder: the drive's path
// for what a person typed, and the progress line of a copy (its commands run end to end in
// tests/e2e/norvex_storage_files_e2e_test.cpp).
#include "copy_progress.h"
#include "direct_storage.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace norvex::tool {
namespace {

TEST(DrivePath, IsRootedWithoutEmptyOrDotSteps) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},          {"/", "/"},          {".", "/"},
      {"a", "/a"},        {"a/b", "/a/b"},     {"/a/b/", "/a/b"},
      {"//a//b", "/a/b"}, {"./a/./b", "/a/b"}, {"a b/c\\d", "/a b/c\\d"},
  };
  for (const auto& [typed, expected] : cases) {
    EXPECT_EQ(drivePath(typed), expected) << typed;
  }
}

TEST(DrivePath, RefusesStepsUp) {
  for (const char* typed : {"..", "/..", "a/../b", "a/.."}) {
    EXPECT_THROW(drivePath(typed), std::invalid_argument) << typed;
  }
}

TEST(CopyProgress, RedrawsOneLineOnATerminalAndNothingElsewhere) {
  std::ostringstream terminal;
  CopyProgress shown(terminal, true);
  shown.addFile();
  shown.addBytes(1536);
  shown.addFile();
  shown.finish();
  const std::string text = terminal.str();
  EXPECT_EQ(text.rfind("\r2 files, 1.5 KiB\x1b[K\n"), text.size() - 21) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line, redrawn in place";
  EXPECT_EQ(shown.files(), 2u);
  EXPECT_EQ(shown.bytes(), 1536u);

  std::ostringstream elsewhere;
  CopyProgress hidden(elsewhere, false);
  hidden.addFile();
  hidden.addBytes(10);
  hidden.finish();
  EXPECT_EQ(elsewhere.str(), "");
  EXPECT_EQ(hidden.bytes(), 10u);
}

TEST(ByteText, UsesTheLargestUnitThatLeavesAtLeastOne) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},
      {1023, "1023 bytes"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {3 * 1024 * 1024 + 17, "3.0 MiB"},
      {std::uint64_t{5} << 40, "5.0 TiB"},
      {~std::uint64_t{0}, "16.0 EiB"},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(byteText(bytes), expected) << bytes;
  }
}

} // namespace
} // namespace norvex::tool
