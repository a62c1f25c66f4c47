/*
 * Serialises a list of stored places, each a folder id and a name as byte strings, as a 32-bit
 * little-endian count followed by length-prefixed fields, and parses it back. Encoding sorts and
 * removes duplicates first. Decoding can then require strictly ascending places, and it rejects
 * truncated fields, oversized counts and trailing bytes.
 */
#include "crypto/item_places.h"

#include <algorithm>

namespace norvex::daemon {
namespace {

// More places than this in a stored list is no list the drive wrote; it bounds what a planted
// list makes the drive read and allocate.
constexpr std::uint32_t mostPlaces = 65536;

void putLength(std::vector<std::uint8_t>& out, std::size_t length) {
  // Lengths are written least significant byte first: 300 gives 2C 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(length >> shift));
  }
}

void putBytes(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
  putLength(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

class Reader {
public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::optional<std::uint32_t> length() {
    // Both readers advance at_ only after checking the remaining bytes, so at_ never passes the
    // size and this subtraction cannot wrap.
    if (bytes_.size() - at_ < 4) {
      return std::nullopt;
    }
    std::uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      value |= std::uint32_t{bytes_[at_++]} << shift;
    }
    return value;
  }
  std::optional<std::vector<std::uint8_t>> value() {
    const auto size = length();
    if (!size || bytes_.size() - at_ < *size) {
      return std::nullopt;
    }
    std::vector<std::uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                                  bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + *size));
    at_ += *size;
    return out;
  }
  bool done() const { return at_ == bytes_.size(); }

private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

} // namespace

std::vector<std::uint8_t> encodePlaces(std::vector<StoredPlace> places) {
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
  std::vector<std::uint8_t> out;
  putLength(out, places.size());
  for (const StoredPlace& place : places) {
    putBytes(out, place.folderId);
    putBytes(out, place.name);
  }
  return out;
}

std::optional<std::vector<StoredPlace>> decodePlaces(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  const auto count = reader.length();
  // The count is checked before the loop, so a planted count cannot make the loop run past the
  // limit.
  if (!count || *count > mostPlaces) {
    return std::nullopt;
  }
  std::vector<StoredPlace> places;
  for (std::uint32_t index = 0; index < *count; ++index) {
    auto folderId = reader.value();
    auto name = folderId ? reader.value() : std::nullopt;
    if (!name) {
      return std::nullopt;
    }
    StoredPlace place{std::move(*folderId), std::move(*name)};
    // An equal or smaller neighbour means unsorted or duplicate places, which encodePlaces never
    // writes.
    if (!places.empty() && !(places.back() < place)) {
      return std::nullopt;
    }
    places.push_back(std::move(place));
  }
  // Bytes left after the last place make the whole list invalid.
  if (!reader.done()) {
    return std::nullopt;
  }
  return places;
}

} // namespace norvex::daemon
