// File objects of one storage file share its IV: an open that empties the file and writes a new
// header must not leave earlier file objects decrypting and encrypting under the old one.
#include "crypto/encrypted_file.h"
#include "crypto/shared_iv_table.h"
#include "crypto/windows_handle_file.h"

#include "handle_folder.h"
#include "reference_cipher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace norvex::daemon {
namespace {

const test::Bytes key = test::patternBytes(32, 3);

class SharedIvTest : public ::testing::Test {
protected:
  std::unique_ptr<EncryptedFile> open(DWORD disposition) {
    HANDLE handle = folder.open("file", GENERIC_READ | GENERIC_WRITE, disposition);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    return std::make_unique<EncryptedFile>(factory, std::make_unique<WindowsHandleFile>(handle), &table);
  }
  static std::string read(EncryptedFile& file) {
    std::string out(64, '\0');
    out.resize(file.read(out.data(), out.size(), 0));
    return out;
  }
  static void write(EncryptedFile& file, const std::string& text, std::uint64_t offset) {
    ASSERT_EQ(file.write(text.data(), text.size(), offset), text.size());
  }

  test::HandleFolder folder;
  AesEncryptorFactory factory{key, EncryptionMethod::AES_CTR_256};
  SharedIvTable table;
};

TEST_F(SharedIvTest, EarlierFileObjectsFollowTheIvOfATruncatingOpen) {
  auto older = open(CREATE_NEW);
  write(*older, "old text that was longer", 0);
  const test::Bytes before = folder.get("file");
  const test::Bytes oldHeader(before.begin(), before.begin() + 8);

  auto truncating = open(CREATE_ALWAYS); // empties the file: a new IV header
  write(*truncating, "new content", 0);
  const test::Bytes stored = folder.get("file");
  ASSERT_NE(test::Bytes(stored.begin(), stored.begin() + 8), oldHeader);

  // Both directions through the older object use the header the file holds now.
  EXPECT_EQ(read(*older), "new content");
  write(*older, "XY", 4);
  EXPECT_EQ(read(*truncating), "new XYntent");

  older.reset();
  truncating.reset();
  auto fresh = open(OPEN_EXISTING);
  EXPECT_EQ(read(*fresh), "new XYntent");
}

TEST_F(SharedIvTest, AnOpenOfAnUnchangedFileKeepsTheEngineOfOthers) {
  auto first = open(CREATE_NEW);
  write(*first, "same bytes", 0);
  auto second = open(OPEN_EXISTING);
  write(*second, "SAME", 0);
  EXPECT_EQ(read(*first), "SAME bytes");
  EXPECT_EQ(table.openFiles(), 1u);
  first.reset();
  second.reset();
  EXPECT_EQ(table.openFiles(), 0u);
}

TEST(SharedIvTableTest, EntriesLeaveWithTheirLastUserAndTheTableStaysSmall) {
  SharedIvTable table;
  auto kept = table.attach({1, 1});
  EXPECT_EQ(table.attach({1, 1}), kept);
  for (std::uint64_t index = 2; index < 10'000; ++index) {
    table.attach({1, index}); // dropped at once, as a file opened and closed
  }
  EXPECT_EQ(table.openFiles(), 1u);
  EXPECT_LE(table.slots(), 64u);
  EXPECT_EQ(table.attach({1, 1}), kept);
  EXPECT_NE(table.attach({2, 1}), kept);
}

} // namespace
} // namespace norvex::daemon
