// `norvex check` on a storage folder built by hand: the report of a folder a sync service left
// with a number two devices gave different names, conflict copies and an unknown number, and what
// --repair settles (and leaves).
#include "reference_names.h"
#include "storage_check.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace norvex::tool {
namespace {

namespace fs = std::filesystem;
using daemon::test::Bytes;

// The same key text is written to the key file and used to build the reference records, so
// runCheck can read those records back.
const std::string keyText = "0123456789abcdefFEDCBA98765432100f1e2d3c4b5a69788796a5b4c3d2e1f0";

Bytes recordFor(std::uint32_t number, const std::string& name) {
  daemon::test::Iv iv;
  // The IV bytes come from the number plus the name's length, so each record differs: 5 + 8 = 13
  // for mine.txt, 7 + 10 = 17 for report.pdf, and 5 + 10 = 15 for theirs.txt.
  iv.fill(static_cast<std::uint8_t>(number + name.size()));
  return daemon::test::referenceRecord(number, name, iv, daemon::test::bytesFromHex(keyText));
}

void writeBytes(const fs::path& path, const Bytes& bytes) {
  // trunc replaces any earlier content of the file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(StorageCheck, ReportsWhatASyncLeftAndRepairsOnlyWhatIsUnambiguous) {
  daemon::test::TempFolder temp{"norvex-check"};
  const fs::path storage = temp.path() / "storage";
  const fs::path keyFile = temp.path() / "key";
  fs::create_directories(storage);
  { std::ofstream(keyFile) << keyText << "\n"; }
  fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);

  // .iv_list holds records for numbers 5 and 7. Its conflict copy gives 5 another name, which
  // makes 5 a number with two names.
  Bytes list = recordFor(5, "mine.txt");
  const Bytes report = recordFor(7, "report.pdf");
  list.insert(list.end(), report.begin(), report.end());
  writeBytes(storage / ".iv_list", list);
  writeBytes(storage / ".iv_list (Laptop's conflicted copy 2026-12-14)", recordFor(5, "theirs.txt"));
  // These six items are numbers 5 and 7 with a conflict copy of each, number 99 with no record,
  // and one item whose name is not a number.
  for (const char* item : {"5", "5.sync-conflict-20261214-120000-ABCDEFG", "7", "7 (conflicted copy 2026-12-14 120000)",
                           "99", "foreign.bin"}) {
    writeBytes(storage / item, Bytes(8, 0));
  }

  CheckOptions options;
  options.storage = storage.string();
  options.keyFile = keyFile.string();
  std::ostringstream before;
  // Without repair the check only reports, so the conflict copy of .iv_list must still exist
  // afterwards.
  ASSERT_EQ(runCheck(options, before), 0);
  for (const char* line :
       {"Names: 2\n", "Records in .iv_list: 2\n", "Conflict copies of .iv_list: 1 (records .iv_list lacks: 1)\n",
        "Records that fail their checksum: 0\n", "Stored items: 6\n", "Conflict copies of items: 2\n",
        "Numbers used by no item: 0\n", "Items whose number has no record: 1\n", "Items not named by a number: 1\n",
        "Numbers with several names: 1 (5; each name is shown, marked)\n", "Items --repair can make ordinary: 1\n"}) {
    EXPECT_TRUE(contains(before.str(), line)) << line << before.str();
  }
  EXPECT_TRUE(fs::exists(storage / ".iv_list (Laptop's conflicted copy 2026-12-14)")) << "read-only";

  // With repair, the copy of .iv_list is merged and 7's conflict copy becomes an ordinary item
  // under its own name. The copy of 5 stays, because its number has two names.
  options.repair = true;
  std::ostringstream repaired;
  ASSERT_EQ(runCheck(options, repaired), 0);
  const std::string text = repaired.str();
  EXPECT_TRUE(contains(text, "Merged 1 records from 1 conflict copies of .iv_list")) << text;
  EXPECT_TRUE(contains(text, "Made an ordinary item: /report (conflict 2026-12-14 12.00.00).pdf")) << text;
  EXPECT_TRUE(contains(text, "Renamed 1 of 1 conflicted items")) << text;
  // The counts are checked only in the report that follows the repair, not in the first report
  // printed in the same run.
  const std::string after = text.substr(text.find("After the repair:"));
  for (const char* line :
       {"Conflict copies of .iv_list: 0 ", "Conflict copies of items: 1\n", "Numbers with several names: 1 (5;",
        "Items whose number has no record: 1\n", "Items --repair can make ordinary: 0\n"}) {
    EXPECT_TRUE(contains(after, line)) << line << after;
  }
  // The number with two names and its copy stay as they are, for a person to settle.
  EXPECT_TRUE(fs::exists(storage / "5.sync-conflict-20261214-120000-ABCDEFG"));
  // 7's conflict copy is gone because the repair renamed it to the ordinary item reported above.
  EXPECT_FALSE(fs::exists(storage / "7 (conflicted copy 2026-12-14 120000)"));
}

} // namespace
} // namespace norvex::tool
