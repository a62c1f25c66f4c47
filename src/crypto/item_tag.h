// The tag that authenticates what the drive shows of a storage item beside its contents: an
// HMAC-SHA256, under a key of its own derived from the drive key, over the item's stored attribute
// bits and descriptor, a folder's own identity, its place (its folder's identity and its own
// stored name; or, for an item with several names, the list of its places) and, for a link, its stored contents
// (docs/posix-metadata.md has the form). Pure; any thread.
#pragma once

#include "platform/secrets/secret_memory.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace norvex::daemon {

inline constexpr std::size_t itemTagSize = 32;
using ItemTag = std::array<std::uint8_t, itemTagSize>;

// HKDF-SHA256 of the drive key with a label of its own, so the tag key is apart from the content
// and name keys (which are the drive key's own bytes). Throws std::runtime_error when the
// library fails.
SecretBytes deriveItemTagKey(std::span<const unsigned char> driveKey);

// What a tag covers. An absent value is told apart from an empty one.
struct TaggedValues {
  bool isFolder = false;
  std::optional<std::vector<std::uint8_t>> attributes; // the stored attribute bits, as stored
  std::optional<std::vector<std::uint8_t>> descriptor; // the stored descriptor, as stored
  std::optional<std::vector<std::uint8_t>> ownId;      // a folder's own identity; absent for a file
  std::vector<std::uint8_t> folderId;                  // of the folder that holds the item; empty for the root
  std::vector<std::uint8_t> storedName;                // the item's own stored name (UTF-8); empty for the root
  // An item with several names: every place it lives at (item_places.h), as stored, in place of
  // the one place above (which is then not covered). Absent for an item with one name.
  std::optional<std::vector<std::uint8_t>> places;
  std::optional<std::vector<std::uint8_t>> contents; // a link's whole storage file (IV header and target)
};

// Throws std::runtime_error when the library fails.
ItemTag itemTag(std::span<const unsigned char> key, const TaggedValues& values);

// Whether `stored` (one tag, or two side by side while an item moves) holds `expected`; compared
// in constant time.
bool tagMatches(std::span<const std::uint8_t> stored, const ItemTag& expected);

} // namespace norvex::daemon
