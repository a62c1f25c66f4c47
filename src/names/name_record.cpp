/*
 * Writes and reads the records of the name list in the layout described in the header.
 * appendNameRecord emits the fields in order, with both u32 fields lowest byte first.
 * readNameRecord parses them back as spans into the caller's buffer, so the view is only valid
 * while that buffer lives.
 */
#include "names/name_record.h"

namespace norvex::daemon {
namespace {

// Lowest byte first: 0x01020304 is written as 04 03 02 01.
void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// Inverse of appendU32; the caller must make sure four bytes are readable at `bytes`.
std::uint32_t readU32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

} // namespace

void appendNameRecord(std::vector<std::uint8_t>& out, std::uint32_t number, const NameChecksum& checksum,
                      const NameIv& iv, std::span<const std::uint8_t> encrypted) {
  appendU32(out, number);
  out.insert(out.end(), checksum.begin(), checksum.end());
  out.insert(out.end(), iv.begin(), iv.end());
  appendU32(out, static_cast<std::uint32_t>(encrypted.size()));
  out.insert(out.end(), encrypted.begin(), encrypted.end());
}

std::optional<NameRecordView> readNameRecord(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // The offset is checked first so that `bytes.size() - offset` cannot wrap below zero.
  if (offset > bytes.size() || bytes.size() - offset < nameRecord::headerSize) {
    return std::nullopt;
  }
  const std::uint8_t* start = bytes.data() + offset;
  const std::uint32_t length = readU32(start + nameRecord::lengthOffset);
  // Compared against what is left, so a damaged length can neither overflow nor over-read.
  if (length > bytes.size() - offset - nameRecord::headerSize) {
    return std::nullopt;
  }
  return NameRecordView{
      readU32(start + nameRecord::numberOffset),
      std::span<const std::uint8_t, std::tuple_size_v<NameChecksum>>(start + nameRecord::checksumOffset,
                                                                     std::tuple_size_v<NameChecksum>),
      std::span<const std::uint8_t, std::tuple_size_v<NameIv>>(start + nameRecord::ivOffset, std::tuple_size_v<NameIv>),
      std::span<const std::uint8_t>(start + nameRecord::headerSize, length)};
}

} // namespace norvex::daemon
