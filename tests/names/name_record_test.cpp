/*
 * Checks the on-disk layout of one name record and the helpers that walk a list of records.
 * appendNameRecord writes a 52-byte header (number, 32-byte checksum, 12-byte IV, name length,
 * integers low byte first) followed by the encrypted name, and readNameRecord parses one back at
 * an offset, refusing anything short of a whole record. chainedRecordOffsets follows the length
 * fields from offset 0. sampleIndices picks which of n records to look at. scanNameList uses the
 * caller's test of genuineness to skip damage within a bounded search. The trace format of
 * byteText is checked last.
 */
#include "names/byte_text.h"
#include "names/name_list_scan.h"
#include "names/name_record.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace norvex::daemon {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills the 32 checksum bytes with 0xA0 upward, so checksum byte i is 0xA0 + i and the last is
// 0xBF; a written header can then be checked at single offsets.
NameChecksum sequenceChecksum() {
  NameChecksum checksum;
  for (std::size_t i = 0; i < checksum.size(); ++i) {
    checksum[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  return checksum;
}

// Fills the 12 IV bytes with 0x10 upward, ending at 0x1B, for the same offset checks.
NameIv sequenceIv() {
  NameIv iv;
  for (std::size_t i = 0; i < iv.size(); ++i) {
    iv[i] = static_cast<std::uint8_t>(0x10 + i);
  }
  return iv;
}

TEST(NameRecord, WritesTheFieldsLittleEndianAtTheirOffsets) {
  Bytes out{0xEE}; // appends after what is there
  const Bytes encrypted{0x61, 0x62, 0x63};
  appendNameRecord(out, 0x04030201, sequenceChecksum(), sequenceIv(), encrypted);

  // 55 is the 52-byte header plus the 3 encrypted bytes, and the leading 0xEE byte is still in
  // front of them.
  ASSERT_EQ(out.size(), 1u + 55u);
  const Bytes record(out.begin() + 1, out.end());
  // The number 0x04030201 is stored low byte first, giving 01 02 03 04 at offsets 0 to 3.
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 4), (Bytes{0x01, 0x02, 0x03, 0x04}));
  // Offsets 4 and 35 are the first and last of the 32 checksum bytes (0xA0 + 31 = 0xBF).
  EXPECT_EQ(record[4], 0xA0);
  EXPECT_EQ(record[35], 0xBF);
  // Offsets 36 and 47 bound the 12-byte IV (0x10 + 11 = 0x1B).
  EXPECT_EQ(record[36], 0x10);
  EXPECT_EQ(record[47], 0x1B);
  // The length field at 48 to 51 holds the encrypted size, 3, low byte first; the encrypted bytes
  // follow unchanged from 52.
  EXPECT_EQ(Bytes(record.begin() + 48, record.begin() + 52), (Bytes{0x03, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Bytes(record.begin() + 52, record.end()), encrypted);
  // recordSize adds the fixed 52-byte header to the name length: 52 + 5 = 57.
  EXPECT_EQ(nameRecord::recordSize(5), 57u);
}

TEST(NameRecord, ReadsBackConsecutiveRecords) {
  Bytes file;
  appendNameRecord(file, 7, sequenceChecksum(), sequenceIv(), Bytes{1, 2, 3, 4, 5});
  // The second record uses the largest number and an empty name, so it is only a 52-byte header.
  appendNameRecord(file, 0xFFFFFFFF, sequenceChecksum(), sequenceIv(), Bytes{});

  const NameChecksum checksum = sequenceChecksum();
  const NameIv iv = sequenceIv();
  // readNameRecord gives a value that tests false when no whole record starts at the offset, and
  // the parsed fields otherwise.
  const auto first = readNameRecord(file, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->number, 7u);
  EXPECT_TRUE(std::equal(first->checksum.begin(), first->checksum.end(), checksum.begin()));
  EXPECT_TRUE(std::equal(first->iv.begin(), first->iv.end(), iv.begin()));
  EXPECT_EQ(Bytes(first->encrypted.begin(), first->encrypted.end()), (Bytes{1, 2, 3, 4, 5}));

  // The second record starts right after the first: 52 + 5 = 57.
  const auto second = readNameRecord(file, 57);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->number, 0xFFFFFFFFu);
  EXPECT_TRUE(second->encrypted.empty());
  EXPECT_FALSE(readNameRecord(file, 57 + 52)); // the end of the file
}

// Builds a record with bodyBytes encrypted bytes of 0x55, then overwrites its length field at 48
// to 51, low byte first, so the header can claim a size the body does not have.
Bytes withLength(std::uint32_t length, std::size_t bodyBytes) {
  Bytes record;
  appendNameRecord(record, 1, sequenceChecksum(), sequenceIv(), Bytes(bodyBytes, 0x55));
  record[48] = static_cast<std::uint8_t>(length);
  record[49] = static_cast<std::uint8_t>(length >> 8);
  record[50] = static_cast<std::uint8_t>(length >> 16);
  record[51] = static_cast<std::uint8_t>(length >> 24);
  return record;
}

TEST(NameRecord, RefusesWhatIsNotAWholeRecord) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // A sound record of 52 + 5 = 57 bytes, from which the cut cases take prefixes.
  const Bytes whole = withLength(5, 5);
  // Byte 40 lies inside the IV (36 to 47) and 51 bytes leave out the last length byte, so both
  // headers are incomplete; the last two cases claim 1000 and 0xFFFFFFFF bytes with only 4 and 10
  // present.
  const Case cases[] = {
      {"one byte of a number", Bytes(whole.begin(), whole.begin() + 1)},
      {"header cut inside the IV", Bytes(whole.begin(), whole.begin() + 40)},
      {"header without its last length byte", Bytes(whole.begin(), whole.begin() + 51)},
      {"name cut short", Bytes(whole.begin(), whole.end() - 1)},
      {"length larger than the rest", withLength(1000, 4)},
      {"largest possible length", withLength(0xFFFFFFFF, 10)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(readNameRecord(c.bytes, 0)) << c.what;
  }
  // The uncut record reads, so each refusal above comes from the cut or the false length alone.
  EXPECT_TRUE(readNameRecord(whole, 0));
}

TEST(NameListSample, TakesTheFirstTheLastAndEvenlyBetween) {
  const struct {
    std::size_t count;
    std::size_t wanted;
    std::vector<std::size_t> indices;
  } cases[] = {
      {0, 16, {}},       {1, 16, {0}},          {2, 16, {0, 1}},     {5, 16, {0, 1, 2, 3, 4}},
      {5, 3, {0, 2, 4}}, {10, 4, {0, 3, 6, 9}}, {1000, 2, {0, 999}}, {7, 1, {0}},
      {7, 0, {}},
  };
  // The cases show the rule: no records or none wanted give nothing, and wanting at least the
  // count gives every index. Otherwise the first and last are kept with the rest spread between,
  // as 10 records with 4 wanted give 0, 3, 6, 9, and 7 with 1 wanted give only 0.
  for (const auto& c : cases) {
    EXPECT_EQ(sampleIndices(c.count, c.wanted), c.indices) << c.count << " of " << c.wanted;
  }
  // Large lists: still first and last, in order, without repeats.
  const auto big = sampleIndices(123457, keySampleSize);
  ASSERT_EQ(big.size(), keySampleSize);
  EXPECT_EQ(big.front(), 0u);
  EXPECT_EQ(big.back(), 123456u);
  // Sorted with no equal neighbours means strictly increasing, so no record is picked twice.
  EXPECT_TRUE(std::is_sorted(big.begin(), big.end()) && std::adjacent_find(big.begin(), big.end()) == big.end());
}

TEST(NameListSample, ChainStopsWhereNoWholeRecordFits) {
  Bytes list;
  appendNameRecord(list, 1, sequenceChecksum(), sequenceIv(), Bytes(3, 0x41));
  appendNameRecord(list, 2, sequenceChecksum(), sequenceIv(), Bytes{});
  // The first record has a 3-byte name, so the second starts at 52 + 3 = 55 and the list ends at
  // 55 + 52 = 107.
  const std::size_t second = nameRecord::recordSize(3);
  const std::size_t end = second + nameRecord::recordSize(0);
  EXPECT_EQ(chainedRecordOffsets(list), (std::vector<std::size_t>{0, second}));
  Bytes cut = list;
  cut.push_back(0x07); // a third record's first byte
  // One byte past the last record cannot hold a header, so it adds no offset and leaves the
  // earlier ones as they were.
  EXPECT_EQ(chainedRecordOffsets(cut), (std::vector<std::size_t>{0, second}));
  Bytes overlong = list;
  overlong[nameRecord::lengthOffset] = 0xFF; // the first record claims more than the file holds
  // A chain that meets a record claiming more than the list holds keeps no offsets at all, not
  // even 0.
  EXPECT_TRUE(chainedRecordOffsets(overlong).empty());
  EXPECT_EQ(end, list.size());
}

// The search past damage stops after its limit of offsets: the rest counts as lost, so a planted
// tail costs a bounded time at each load.
TEST(NameListScan, SearchPastDamageIsBounded) {
  Bytes list;
  appendNameRecord(list, 1, sequenceChecksum(), sequenceIv(), Bytes(3, 0x41));
  // The first record ends at 55, so the damage begins there.
  const std::size_t damaged = list.size();
  list.insert(list.end(), 200, 0xEE); // claims a name longer than the list: no record starts here
  // After 200 filler bytes the second record begins at 255.
  const std::size_t resumed = list.size();
  appendNameRecord(list, 2, sequenceChecksum(), sequenceIv(), Bytes(3, 0x42));
  // Only records numbered 1 or 2 count as genuine; a record read at any offset inside the 0xEE
  // filler carries another number and is rejected.
  const auto genuine = [](const NameRecordView& record) { return record.number == 1 || record.number == 2; };
  const struct {
    std::size_t limit;
    std::vector<std::uint32_t> numbers;
    std::size_t lostTo;
  } cases[] = {
      {1000, {1, 2}, resumed},
      {200, {1, 2}, resumed}, // the offsets after the damaged one, up to where the next record starts
      {199, {1}, list.size()},
      {0, {1}, list.size()},
  };
  // To get from 55 to 255 the search must try offsets 56 through 255, 200 of them. A limit of 200
  // or more finds record 2 and the loss ends at 255, while 199 or 0 gives up and counts everything
  // from 55 to the end as lost.
  for (const auto& c : cases) {
    const NameListScan scan = scanNameList(list, genuine, c.limit);
    std::vector<std::uint32_t> numbers;
    for (const auto& record : scan.records) {
      numbers.push_back(record.number);
    }
    EXPECT_EQ(numbers, c.numbers) << c.limit;
    // Every limit gives exactly one lost range, beginning at the damaged offset.
    ASSERT_EQ(scan.lost.size(), 1u) << c.limit;
    EXPECT_EQ(scan.lost[0].begin, damaged) << c.limit;
    EXPECT_EQ(scan.lost[0].end, c.lostTo) << c.limit;
  }
}

TEST(ByteText, WritesLowerCaseHexWithoutLeadingZeroEachFollowedByASpace) {
  // Each byte is written in lower-case hex without padding and followed by a space, so 0x00 gives
  // "0 " and an empty input gives an empty string.
  EXPECT_EQ(byteText(Bytes{0x00, 0x0a, 0x1f, 0xab, 0xFF}), "0 a 1f ab ff ");
  EXPECT_EQ(byteText(Bytes{}), "");
}

} // namespace
} // namespace norvex::daemon
