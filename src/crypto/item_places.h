// The places a storage item with more than one name lives at, as kept beside it in
// `user.norvex.places` and covered by its tag (docs/posix-metadata.md, "Hard links"). A place is
// the identity of the folder that holds a name and the stored name itself, the two values a tag
// of an item with one name binds. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace norvex::daemon {

struct StoredPlace {
  std::vector<std::uint8_t> folderId; // `user.norvex.id` of the holding folder
  std::vector<std::uint8_t> name;     // the stored name (its number), UTF-8

  friend bool operator==(const StoredPlace&, const StoredPlace&) = default;
  friend auto operator<=>(const StoredPlace&, const StoredPlace&) = default;
};

// The stored form: a count, then each place as its folder identity and its name, every one of the
// three as a 4-byte little-endian length (the count as itself) and bytes; places in ascending order,
// none twice, so one set has one form.
std::vector<std::uint8_t> encodePlaces(std::vector<StoredPlace> places);
// nullopt for bytes that are not that form (cut short, trailing bytes, out of order, repeated).
std::optional<std::vector<StoredPlace>> decodePlaces(std::span<const std::uint8_t> bytes);

} // namespace norvex::daemon
