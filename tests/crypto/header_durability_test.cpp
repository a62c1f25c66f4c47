// A new file's IV header is not flushed at its creation; data that could reach the disk without
// it (beyond the header's page) waits for a flush of the header, whichever file object writes.
#include "crypto/encrypted_file.h"
#include "crypto/shared_iv_table.h"
#include "crypto/storage_offsets.h"

#include "memory_file.h"
#include "reference_cipher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace norvex::daemon {
namespace {

using test::MemoryFile;
using test::MemoryFileState;

const test::Bytes key = test::patternBytes(32, 8);
constexpr std::uint64_t header = 8;
constexpr std::uint64_t firstPageData = headerPageSize - header; // logical bytes in the header's page

TEST(HeaderFlushRule, OnlyBytesBeyondTheHeadersPageNeedTheHeaderOnDisk) {
  struct Case {
    std::uint64_t physicalEnd;
    bool needsFlush;
  };
  const Case cases[] = {{9, false}, {headerPageSize, false}, {headerPageSize + 1, true}, {1 << 20, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(needsDurableHeader(c.physicalEnd), c.needsFlush) << c.physicalEnd;
  }
}

class HeaderDurabilityTest : public ::testing::Test {
protected:
  HeaderDurabilityTest() { state.identity = FileIdentity{1, 42}; }
  std::unique_ptr<EncryptedFile> open() {
    return std::make_unique<EncryptedFile>(factory, std::make_unique<MemoryFile>(state), &table);
  }
  void write(EncryptedFile& file, std::uint64_t length, std::uint64_t offset) {
    const test::Bytes bytes(length, 'x');
    ASSERT_EQ(file.write(bytes.data(), length, offset), length);
  }

  AesEncryptorFactory factory{key, EncryptionMethod::AES_CTR_256};
  SharedIvTable table;
  MemoryFileState state;
};

TEST_F(HeaderDurabilityTest, DataInTheFirstPageGoesWithoutAFlushAndLaterDataAfterOne) {
  auto file = open();
  ASSERT_EQ(state.bytes.size(), header);
  EXPECT_EQ(state.flushes, 0);
  write(*file, firstPageData, 0);
  EXPECT_EQ(state.flushes, 0);
  write(*file, 1, firstPageData); // the first byte beyond the page
  EXPECT_EQ(state.writes.back().flushesBefore, 1);
  write(*file, 100, 50'000);
  EXPECT_EQ(state.flushes, 1); // durable once, durable for good
  EXPECT_EQ(table.pendingHeaders(), 0u);
}

TEST_F(HeaderDurabilityTest, APendingHeaderOutlivesItsFileObjectAndBindsTheNextWriter) {
  open().reset(); // created and closed with nothing written: the header is still pending
  EXPECT_EQ(table.pendingHeaders(), 1u);
  auto later = open();
  auto reader = open();
  write(*later, 10, 9000);
  EXPECT_EQ(state.writes.back().flushesBefore, 1);
  write(*reader, 10, 20'000); // another object of the same file learns it is durable
  EXPECT_EQ(state.flushes, 1);
}

TEST_F(HeaderDurabilityTest, AFlushOfTheFileMakesTheHeaderDurable) {
  auto file = open();
  ASSERT_TRUE(file->flush());
  write(*file, 10, 9000);
  EXPECT_EQ(state.flushes, 1);
}

TEST_F(HeaderDurabilityTest, ATruncatingOpenLeavesANewPendingHeaderForEarlierObjects) {
  auto first = open();
  write(*first, 10, 9000); // flushes the first header
  state.bytes.clear();     // emptied, as a truncating open does
  auto truncating = open();
  EXPECT_EQ(state.flushes, 1);
  write(*first, 10, 9000); // follows the new IV, and its pending header
  EXPECT_EQ(state.writes.back().flushesBefore, 2);
}

TEST_F(HeaderDurabilityTest, TheHeaderIsFlushedAtOnceWhenNothingCanRememberIt) {
  struct Case {
    const char* what;
    bool identityKnown;
    bool tableFull;
  };
  const Case cases[] = {{"no file identity", false, false}, {"pending table full", true, true}};
  for (const auto& c : cases) {
    MemoryFileState fresh;
    if (c.identityKnown) {
      fresh.identity = FileIdentity{1, 7};
    }
    SharedIvTable ivs;
    for (std::uint64_t i = 0; c.tableFull && i < SharedIvTable::pendingLimit; ++i) {
      ASSERT_TRUE(ivs.holdPendingHeader({2, i}));
    }
    EncryptedFile file(factory, std::make_unique<MemoryFile>(fresh), &ivs);
    EXPECT_EQ(fresh.flushes, 1) << c.what;
    EXPECT_FALSE(ivs.headerPending({1, 7})) << c.what;
  }
}

TEST_F(HeaderDurabilityTest, AnOpenForAttributesNeitherReadsNorWritesTheHeader) {
  {
    EncryptedFile empty(factory, std::make_unique<MemoryFile>(state), &table, EngineStart::AtFirstTransfer);
    EXPECT_EQ(empty.size(), 0u);
  }
  EXPECT_TRUE(state.bytes.empty()); // no header for an open that never wrote
  auto file = open();
  write(*file, 5, 0);
  state.reads.clear();
  EncryptedFile later(factory, std::make_unique<MemoryFile>(state), &table, EngineStart::AtFirstTransfer);
  EXPECT_EQ(later.size(), 5u);
  EXPECT_TRUE(state.reads.empty());
  char out[5]{};
  EXPECT_EQ(later.read(out, 5, 0), 5u); // the engine comes with the first transfer
  EXPECT_EQ(std::string(out, 5), "xxxxx");
}

} // namespace
} // namespace norvex::daemon
