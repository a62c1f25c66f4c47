// The `.iv_list` format against a committed file built outside the daemon (see
// testdata/names/make_golden_iv_list.sh): this implementation must read what others wrote, and
// write what others read.
#include "names/path_encryptor.h"
#include "platform/text/text.h"
#include "storage_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace norvex::daemon {
namespace {

using test::Bytes;
using test::StorageFolder;

// NORVEX_TESTDATA points at the committed test data root.
const std::filesystem::path goldenFolder = std::filesystem::path(NORVEX_TESTDATA) / "names";

struct GoldenRecord {
  std::uint32_t number;
  test::Iv iv;
  std::string name; // UTF-8 bytes as stored
};

// Holds the parsed golden description together with the raw bytes of golden.iv_list, for
// comparison.
struct Golden {
  std::string keyText;
  EncryptionMethod method = EncryptionMethod::None;
  std::vector<GoldenRecord> records;
  Bytes file;
};

// Each text line is "key <text>", "method <name>" or "record <number> <iv hex> <name hex>". Lines
// of any other kind are skipped, and any method other than AES_CTR_128 is read as AES_CTR_256.
Golden readGolden() {
  Golden golden;
  std::ifstream in(goldenFolder / "golden_names.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "key") {
      fields >> golden.keyText;
    } else if (kind == "method") {
      std::string method;
      fields >> method;
      // A missing or unreadable golden file leaves records empty, and SetUp's assertions then stop
      // the test instead of letting it pass with nothing to check.
      golden.method = method == "AES_CTR_128" ? EncryptionMethod::AES_CTR_128 : EncryptionMethod::AES_CTR_256;
    } else if (kind == "record") {
      std::string iv;
      std::string name;
      GoldenRecord record{};
      fields >> record.number >> iv >> name;
      const Bytes ivBytes = test::bytesFromHex(iv);
      std::copy(ivBytes.begin(), ivBytes.end(), record.iv.begin());
      const Bytes nameBytes = test::bytesFromHex(name);
      record.name.assign(nameBytes.begin(), nameBytes.end());
      golden.records.push_back(record);
    }
  }
  std::ifstream file(goldenFolder / "golden.iv_list", std::ios::binary);
  golden.file.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return golden;
}

class GoldenIvList : public ::testing::Test {
protected:
  void SetUp() override {
    golden = readGolden();
    // The golden text lists exactly five records; fewer means the file was misread.
    ASSERT_EQ(golden.records.size(), 5u);
    ASSERT_FALSE(golden.file.empty());
  }
  Golden golden;
};

// The records lie back to back in file order, with nothing before, between or after them.
TEST_F(GoldenIvList, CommittedFileMatchesTheReferenceComputation) {
  Bytes expected;
  for (const auto& record : golden.records) {
    const Bytes bytes =
        test::referenceRecord(record.number, record.name, record.iv, test::expectedNameKey(golden.keyText));
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  EXPECT_EQ(golden.file, expected);
}

TEST_F(GoldenIvList, IsReadAsWrittenElsewhere) {
  StorageFolder storage;
  storage.writeIvList(golden.file);
  const NameStoreSettings settings = storage.settings(golden.method, golden.keyText);
  PathEncryptor names(settings);

  // This is the highest number among the records, not their count of five.
  EXPECT_EQ(names.lastNumber(), 7u);
  for (const auto& record : golden.records) {
    const std::string number = std::to_string(record.number);
    EXPECT_EQ(names.decodeOne(number), record.name);
    EXPECT_EQ(names.encodeOne(record.name), number);
  }
  // Backslash-separated paths translate one component at a time: "1" decodes to "Documents" and
  // "7" to the emoji file name.
  EXPECT_EQ(names.decode(storage.under(u"1\\7")), storage.under(u"Documents\\\U0001F600.png"));
  EXPECT_EQ(names.encode(storage.under(u"Caf\u00e9 \u20ac.txt")), storage.under(u"3"));
  // Encoding names the list already knows must not append records.
  EXPECT_EQ(storage.readIvList(), golden.file); // known names append nothing
  // A new name gets one past the highest stored number: 7 + 1 = 8.
  EXPECT_EQ(names.encodeOne("next"), "8");
}

TEST_F(GoldenIvList, IsWrittenAsReadElsewhere) {
  StorageFolder storage;
  const NameStoreSettings settings = storage.settings(golden.method, golden.keyText);
  PathEncryptor names(settings);
  names.initialise();
  for (const auto& record : golden.records) {
    // Names are encoded in golden order, so a fresh list gives them 1 to 5.
    names.encode(storage.under(fromStoredUtf8(record.name)));
  }

  const Bytes file = storage.readIvList();
  std::size_t offset = 0;
  std::uint32_t number = 0;
  for (const auto& record : golden.records) {
    SCOPED_TRACE(record.name);
    ASSERT_LT(offset, file.size());
    // Each record's IV is drawn at random when it is written, so it is read back from the header
    // and fed into the reference computation.
    const auto header = test::recordHeaderAt(file, offset);
    const Bytes expected =
        test::referenceRecord(++number, record.name, header.iv, test::expectedNameKey(golden.keyText));
    ASSERT_LE(offset + expected.size(), file.size());
    EXPECT_EQ(Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset),
                    file.begin() + static_cast<std::ptrdiff_t>(offset + expected.size())),
              expected);
    offset += expected.size();
  }
  // No trailing bytes follow the fifth record.
  EXPECT_EQ(offset, file.size());
}

} // namespace
} // namespace norvex::daemon
