/*
 * Checks and writes the HMAC tags stored beside the items of a storage folder, reading and writing
 * extended values through the platform's stored-value helpers. A check reads an item's stored
 * values, works out where the item lives (its holding folder's random identity and its stored
 * name, or its list of places when it has several names), recomputes the tag and compares it with
 * the stored one. Sealing computes the same tag and stores it. Moves, links and removals store a
 * pair of tags (next and present) before the change and a single tag after it, so the item still
 * matches whichever side of the change a crash leaves. Folder identities are created on demand: by
 * seal for a folder itself, and by lookups that pass `assign`. The checking path passes false, so
 * checking writes nothing.
 */
#include "crypto/item_seal.h"

#include "platform/logging/log.h"
#include "platform/text/text.h"
#include "platform/win32/security_descriptor.h"
#include "platform/win32/user_xattr.h"
#include "platform/win32/windows.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstddef>

namespace norvex::daemon {
namespace {

// Length in bytes of a random folder identity; a stored identity of any other length is treated as
// absent.
constexpr std::size_t folderIdSize = 16;
// Past this many unproven paths a mount logs no more of them one by one.
constexpr std::size_t mostWarnedPaths = 256;

// Strips trailing backslashes and slashes so that a path and the same path with a trailing
// separator split and compare alike; "D:\s\a\" becomes "D:\s\a". A one-character path is kept, so
// a lone separator survives.
std::u16string withoutTrailingSeparators(std::u16string path) {
  while (path.size() > 1 && (path.back() == u'\\' || path.back() == u'/')) {
    path.pop_back();
  }
  return path;
}

// Reads the stored attribute value as a little-endian 32-bit word, so bytes {0x20,0,0,0} give
// 0x20. An absent value, or one of any length other than 4, reads as 0.
DWORD storedBits(const std::optional<std::vector<std::uint8_t>>& value) {
  if (!value || value->size() != 4) {
    return 0;
  }
  const auto& bytes = *value;
  return DWORD{bytes[0]} | DWORD{bytes[1]} << 8 | DWORD{bytes[2]} << 16 | DWORD{bytes[3]} << 24;
}

// Inverse of storedBits, except that 0 becomes an empty value rather than four zero bytes.
std::vector<std::uint8_t> bytesOfBits(DWORD bits) {
  if (bits == 0) {
    return {}; // stored as none
  }
  return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 24)};
}

// Names are tagged as the UTF-8 bytes from toStoredUtf8, so the tag depends on the exact encoded
// name.
std::vector<std::uint8_t> nameBytes(const std::u16string& name) {
  const std::string utf8 = toStoredUtf8(name);
  return {utf8.begin(), utf8.end()};
}

// Reads all of the file `handle` is open on from its start, up to one byte past the longest link;
// nullopt when a read fails.
std::optional<std::vector<std::uint8_t>> wholeFile(HANDLE handle) {
  // Rewinds first, because a caller's handle may be positioned anywhere and the tag must cover the
  // file from its first byte.
  const LARGE_INTEGER start{};
  if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)) {
    return std::nullopt;
  }
  // The buffer is one byte longer than the limit, so a file that grew past the limit shows up as
  // too long instead of being cut to fit.
  std::vector<std::uint8_t> contents(ItemSeal::longestLinkFile + 1);
  std::size_t done = 0;
  while (done < contents.size()) {
    DWORD read = 0;
    if (!ReadFile(handle, contents.data() + done, static_cast<DWORD>(contents.size() - done), &read, nullptr)) {
      return std::nullopt;
    }
    // A read of zero bytes means end of file; the buffer is then shrunk to the bytes actually
    // read.
    if (read == 0) {
      break;
    }
    done += read;
  }
  contents.resize(done);
  return contents;
}

// The whole storage file of a link, read as stored: through `open` when that handle may read
// (readlink's, which then reads the very bytes checked), else through a handle of its own; nullopt
// when it cannot be read or is too long to be a link.
std::optional<std::vector<std::uint8_t>> linkFile(const std::u16string& path, std::uint64_t size, HANDLE open) {
  // The size recorded in the item's status rejects an oversized link before any read.
  if (size > ItemSeal::longestLinkFile) {
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> contents;
  // The caller's handle is tried first so that the bytes checked are the bytes that handle will
  // serve. A failed read there (for example on a handle without read access) falls through to a
  // fresh handle.
  if (open != nullptr && open != INVALID_HANDLE_VALUE) {
    contents = wholeFile(open);
  }
  if (!contents) {
    // Opened with full sharing so the read never blocks other opens of the item.
    HANDLE own = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (own == INVALID_HANDLE_VALUE) {
      return std::nullopt;
    }
    contents = wholeFile(own);
    CloseHandle(own);
  }
  // Checked again after reading, because the file may be longer than its recorded size.
  if (contents && contents->size() > ItemSeal::longestLinkFile) {
    return std::nullopt;
  }
  return contents;
}

// Two tags stored side by side, as an item carries them while it changes place. Copied into a
// vector of the final size: GCC 12's optimiser misreads an append of the second array as a write
// past the first.
std::vector<std::uint8_t> sideBySide(const ItemTag& first, std::span<const std::uint8_t> second) {
  // The first tag is placed first; tagMatches accepts the 64-byte result when either half matches.
  std::vector<std::uint8_t> both(first.size() + second.size());
  std::copy(first.begin(), first.end(), both.begin());
  std::copy(second.begin(), second.end(), both.begin() + static_cast<std::ptrdiff_t>(first.size()));
  return both;
}

} // namespace

// The storage path is kept without trailing separators so that placeOf's length comparison against
// it holds.
ItemSeal::ItemSeal(std::u16string storage, std::span<const unsigned char> key)
    : storage_(withoutTrailingSeparators(std::move(storage))), key_(key.begin(), key.end()) {}

// Splits at the last separator. With storage "D:\s", "D:\s\x\y" gives folder "D:\s\x" and name
// "y", and "D:\s\y" gives folder "D:\s" and name "y" (the separator at index 4 is not below the
// storage length). A path no longer than the storage path, or one whose last separator lies inside
// it, is the root and gets an empty place.
ItemSeal::Place ItemSeal::placeOf(const std::u16string& path) const {
  const std::u16string item = withoutTrailingSeparators(path);
  if (item.size() <= storage_.size()) {
    return {}; // the root
  }
  const auto separator = item.find_last_of(u"\\/");
  if (separator == std::u16string::npos || separator < storage_.size()) {
    return {};
  }
  return {item.substr(0, separator), item.substr(separator + 1)};
}

// The identity is returned only once RAND_bytes has reported 1 and the value is stored on the
// folder, so a tag never names an identity the folder lacks.
std::optional<std::vector<std::uint8_t>> ItemSeal::newFolderIdentity(const std::u16string& folder) {
  std::vector<std::uint8_t> id(folderIdSize);
  if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1 || !writeStoredValue(folder.c_str(), folderIdXattr, id)) {
    return std::nullopt;
  }
  return id;
}

std::optional<std::vector<std::uint8_t>> ItemSeal::folderIdentity(const std::u16string& folder, bool assign) {
  // The root's place has an empty identity, matching the empty folderId that a tag of the root
  // binds.
  if (folder.empty()) {
    return std::vector<std::uint8_t>{};
  }
  auto stored = readFolderId(folder.c_str());
  // An existing identity of the right length is reused. Anything else is replaced only when assign
  // is set and the folder really is a directory.
  if (stored && stored->size() == folderIdSize) {
    return stored;
  }
  if (!assign) {
    return std::nullopt;
  }
  if (const auto values = readStoredValues(folder.c_str()); !values || !values->status.isDirectory) {
    return std::nullopt;
  }
  // A folder's own tag covers its identity: a genuine folder is tagged again with its new one (an
  // unproven one stays unproven).
  const bool genuine = check(folder) == SealCheck::Genuine;
  // The check has to come before the write: once the new identity is stored, the folder's old tag
  // no longer covers what is stored, and the folder would read as unproven.
  auto id = newFolderIdentity(folder);
  // A failed reseal returns nullopt even though the new identity has already been stored.
  if (id && genuine && !seal(folder)) {
    return std::nullopt;
  }
  return id;
}

// Builds the single-name form directly from one Place; tagFor builds the same fields from a list
// of places and picks the form from the list.
std::optional<TaggedValues> ItemSeal::taggedValues(const std::u16string& path, const StoredValues& values,
                                                   const Place& place, bool assign, HANDLE open) {
  TaggedValues tagged;
  tagged.isFolder = values.status.isDirectory;
  tagged.attributes = values.attributes;
  tagged.descriptor = values.descriptor;
  // Only a folder's own identity is covered. For a file, ownId stays absent, which the tag tells
  // apart from empty.
  if (tagged.isFolder) {
    tagged.ownId = values.folderId;
  }
  auto folderId = folderIdentity(place.folder, assign);
  if (!folderId) {
    return std::nullopt;
  }
  tagged.folderId = std::move(*folderId);
  tagged.storedName = nameBytes(place.name);
  // A file whose stored attributes carry the reparse bit is a link, and its whole storage file is
  // covered. If that file cannot be read, or is too long, no values are produced.
  if (!tagged.isFolder && (storedBits(values.attributes) & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    tagged.contents = linkFile(path, values.status.size, open);
    if (!tagged.contents) {
      return std::nullopt;
    }
  }
  return tagged;
}

// Outcomes in order: unreadable values give Missing; no tag and no stored attributes or descriptor
// give Bare, even when a places value exists; otherwise the tag decides between Genuine and
// Unproven.
SealCheck ItemSeal::check(const std::u16string& path, HANDLE open) {
  const auto values = readStoredValues(path.c_str());
  if (!values) {
    return SealCheck::Missing;
  }
  if (!values->tag && !values->attributes && !values->descriptor) {
    return SealCheck::Bare;
  }
  if (proves(path, *values, open)) {
    return SealCheck::Genuine;
  }
  warnUnproven(path);
  return SealCheck::Unproven;
}

// Passes assign as false throughout, so proving never creates folder identities; an item in a
// folder without an identity cannot be proven.
bool ItemSeal::proves(const std::u16string& path, const StoredValues& values, HANDLE open) {
  if (!values.tag) {
    return false;
  }
  // An item with several names is genuine at each place of its list, and only there.
  const auto own = storedPlace(path, false);
  const auto places = own ? placesOf(path, values, false) : std::nullopt;
  // The path's own place must be in the list. A tag that matches the list alone is not enough, so
  // the same values seen under a name outside the list stay unproven.
  if (!places || std::find(places->begin(), places->end(), *own) == places->end()) {
    return false;
  }
  // The tag is recomputed over the whole list; tagMatches also accepts either half of a stored
  // pair.
  const auto tag = tagFor(path, values, *places, open);
  return tag && tagMatches(*values.tag, *tag);
}

bool ItemSeal::seal(const std::u16string& path) {
  auto values = readStoredValues(path.c_str());
  if (!values) {
    LOG_WARNING << "An item could not be looked at to tag its metadata: " << GetLastError();
    return false;
  }
  // A folder needs its own identity before its tag is computed, because the tag covers that
  // identity as ownId. The fresh value is put into values so the tag below uses it.
  if (values->status.isDirectory && !(values->folderId && values->folderId->size() == folderIdSize)) {
    values->folderId = newFolderIdentity(path);
    if (!values->folderId) {
      LOG_WARNING << "A folder could not be given its identity: " << GetLastError();
      return false;
    }
  }
  if (!values->tag && !values->attributes && !values->descriptor) {
    return true;
  }
  if (values->places) {
    // The name sealed through is one the item lives at; an item with one name left (the others
    // removed elsewhere, or while the drive was down) goes back to the form of one name.
    const auto own = storedPlace(path, true);
    auto places = placesOf(path, *values, true);
    if (!own || !places) {
      LOG_WARNING << "An item's places could not be read to tag its metadata";
      return false;
    }
    // For example, an item whose list held three places but whose link count is now 1 is stored as
    // its one place here, and storePlaces then clears the list.
    if (values->status.links <= 1) {
      places = std::vector<StoredPlace>{*own};
    } else if (std::find(places->begin(), places->end(), *own) == places->end()) {
      places->push_back(*own);
    }
    return storePlaces(path, *values, *places);
  }
  // For a single-name item, assign is true, so the holding folder is given an identity if it has
  // none.
  const auto tagged = taggedValues(path, *values, placeOf(path), true, nullptr);
  if (!tagged) {
    LOG_WARNING << "An item's metadata could not be read whole to tag it";
    return false;
  }
  const ItemTag tag = itemTag(key_, *tagged);
  if (!writeStoredValue(path.c_str(), itemTagXattr, {tag.begin(), tag.end()})) {
    // ERROR_NOT_SUPPORTED goes unlogged but still yields false.
    if (GetLastError() != ERROR_NOT_SUPPORTED) {
      LOG_WARNING << "An item's metadata tag could not be stored: " << GetLastError();
    }
    return false;
  }
  return true;
}

// Only unproven items are rewritten. The attributes are cut to the proven bits and the descriptor
// is replaced by the proven one, then the item is sealed, so it keeps showing what it showed but
// is now genuine.
void ItemSeal::settle(const std::u16string& path) {
  if (check(path) != SealCheck::Unproven) {
    return;
  }
  const auto values = readStoredValues(path.c_str());
  if (!values) {
    return;
  }
  const DWORD bits = storedBits(values->attributes);
  // An attribute value of the wrong length is rewritten as well as one carrying REPARSE_POINT or
  // SYSTEM.
  if (values->attributes && (values->attributes->size() != 4 || provenAttributes(bits) != bits)) {
    writeStoredValue(path.c_str(), attributesXattr, bytesOfBits(provenAttributes(bits)));
  }
  if (values->descriptor) {
    writeStoredValue(path.c_str(), securityXattr, provenDescriptor(values->status));
  }
  seal(path);
}

// settle runs first, so the values read next, and the tag they carry, are genuine ones.
void ItemSeal::beforeMove(const std::u16string& from, const std::u16string& to) {
  settle(from);
  const auto values = readStoredValues(from.c_str());
  // Only a single 32-byte tag is carried forward; an item with no tag, or with a pair already
  // stored, is left as it is.
  if (!values || !values->tag || values->tag->size() != itemTagSize) {
    return;
  }
  if (values->places) {
    // Both places in the list across the rename, the list before it and the one with both tagged.
    auto places = placesOf(from, *values, true);
    const auto next = storedPlace(to, true);
    if (places && next) {
      places->push_back(*next);
      storePlaces(from, *values, *places);
    }
    return;
  }
  // The tag for the destination place is computed from the source's values and stored ahead of the
  // present tag, so either name matches after a crash.
  const auto tagged = taggedValues(from, *values, placeOf(to), true, nullptr);
  if (!tagged) {
    return;
  }
  const ItemTag next = itemTag(key_, *tagged);
  writeStoredValue(from.c_str(), itemTagXattr, sideBySide(next, *values->tag));
}

// Only items with a list need that list trimmed; seal(to) then reduces any stored pair to the
// single tag of where the item now lives.
void ItemSeal::afterMove(const std::u16string& from, const std::u16string& to) {
  const auto values = readStoredValues(to.c_str());
  if (values && values->places && values->tag) {
    const auto gone = storedPlace(from, false);
    auto places = placesOf(to, *values, false);
    const auto still = readStoredValues(from.c_str());
    // If from still resolves to the same inode on the same device, the rename replaced one of the
    // item's own names with another, and from must stay in the list.
    const bool sameItem = still && still->status.inode == values->status.inode &&
                          still->status.deviceMajor == values->status.deviceMajor &&
                          still->status.deviceMinor == values->status.deviceMinor;
    if (gone && places && !sameItem) {
      std::erase(*places, *gone);
      // An emptied list is not stored; seal(to) below then adds the item's own place.
      if (!places->empty()) {
        storePlaces(to, *values, *places);
      }
    }
  }
  seal(to);
}

void ItemSeal::beforeLink(const std::u16string& existing, const std::u16string& added) {
  settle(existing);
  const auto values = readStoredValues(existing.c_str());
  // This check runs after settle, so an item that was unproven and has just been sealed counts as
  // genuine here.
  if (!values || !values->tag || check(existing) != SealCheck::Genuine) {
    return; // nothing tagged to carry: the new name shows what the item shows
  }
  auto places = placesOf(existing, *values, true);
  const auto next = storedPlace(added, true);
  if (!places || !next) {
    return;
  }
  // storePlaces stores the grown list and its tag, with the present list's tag beside it.
  places->push_back(*next);
  storePlaces(existing, *values, *places);
}

void ItemSeal::afterLink(const std::u16string& existing, const std::u16string& added, bool linked) {
  // A link that was made is sealed through its new name, which adds that place to the list if it
  // is missing; a failed link has the added place taken back out.
  if (linked) {
    seal(added);
    return;
  }
  const auto values = readStoredValues(existing.c_str());
  if (!values || !values->places || !values->tag) {
    return;
  }
  const auto gone = storedPlace(added, false);
  auto places = placesOf(existing, *values, false);
  if (gone && places) {
    std::erase(*places, *gone);
    if (!places->empty()) {
      storePlaces(existing, *values, *places);
    }
  }
}

bool ItemSeal::removeName(const std::u16string& path, const std::function<bool()>& remove) {
  const auto values = readStoredValues(path.c_str());
  // An item with a single name, or one that is not genuine, is removed without any tag work.
  if (!values || !values->places || !values->tag || check(path) != SealCheck::Genuine) {
    return remove(); // one name, or nothing proven to keep for the others
  }
  const auto own = storedPlace(path, false);
  const auto places = placesOf(path, *values, false);
  if (!own || !places) {
    return remove();
  }
  std::vector<StoredPlace> rest = *places;
  std::erase(rest, *own);
  // now is the tag for the present list and next the tag for the list without this name. When this
  // is the last name, rest is empty, next is nullopt and the removal is plain.
  const auto now = tagFor(path, *values, *places);
  const auto next = rest.empty() ? std::nullopt : tagFor(path, *values, rest);
  if (!now || !next) {
    return remove();
  }
  // The pair is stored before the removal, so the other names match whether or not the removal
  // happens.
  writeStoredValue(path.c_str(), itemTagXattr, sideBySide(*next, *now));
  // Held by its handle, the item is reached after its name is gone.
  HANDLE held = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // On failure the single present tag is restored, and the removal's error is set again because
  // the writes may have changed the last error.
  if (!remove()) {
    const DWORD error = GetLastError();
    writeStoredValue(path.c_str(), itemTagXattr, {now->begin(), now->end()});
    if (held != INVALID_HANDLE_VALUE) {
      CloseHandle(held);
    }
    SetLastError(error);
    return false;
  }
  if (held != INVALID_HANDLE_VALUE) {
    // After the removal the path no longer names the item, so writes go through the held handle. A
    // remaining list of one place is stored empty (the one-name form), matching next, and the tag
    // is written only once the list is stored.
    if (writeStoredValueOfHandle(held, placesXattr,
                                 rest.size() > 1 ? encodePlaces(rest) : std::vector<std::uint8_t>{})) {
      writeStoredValueOfHandle(held, itemTagXattr, {next->begin(), next->end()});
    }
    CloseHandle(held);
  }
  return true;
}

// nullopt when the holding folder has no identity and assign is false, or when it cannot be given
// one.
std::optional<StoredPlace> ItemSeal::storedPlace(const std::u16string& path, bool assign) {
  const Place place = placeOf(path);
  auto folderId = folderIdentity(place.folder, assign);
  if (!folderId) {
    return std::nullopt;
  }
  return StoredPlace{std::move(*folderId), nameBytes(place.name)};
}

std::optional<std::vector<StoredPlace>> ItemSeal::placesOf(const std::u16string& path, const StoredValues& values,
                                                           bool assign) {
  // A stored list that does not decode, or decodes empty, leaves the places unknown instead of
  // falling back to the item's own place.
  if (values.places) {
    auto places = decodePlaces(*values.places);
    if (places && !places->empty()) {
      return places;
    }
    return std::nullopt;
  }
  auto own = storedPlace(path, assign);
  if (!own) {
    return std::nullopt;
  }
  return std::vector<StoredPlace>{std::move(*own)};
}

std::optional<ItemTag> ItemSeal::tagFor(const std::u16string& path, const StoredValues& values,
                                        const std::vector<StoredPlace>& places, HANDLE open) {
  // The form follows the places as encoded, not the vector passed in. One distinct place gives the
  // single-name form, binding its folder identity and name exactly as taggedValues would.
  const std::vector<std::uint8_t> list = encodePlaces(places);
  const auto distinct = decodePlaces(list);
  if (!distinct || distinct->empty()) {
    return std::nullopt;
  }
  TaggedValues tagged;
  tagged.isFolder = values.status.isDirectory;
  tagged.attributes = values.attributes;
  tagged.descriptor = values.descriptor;
  if (tagged.isFolder) {
    tagged.ownId = values.folderId;
  }
  if (distinct->size() == 1) {
    tagged.folderId = distinct->front().folderId;
    tagged.storedName = distinct->front().name;
  } else {
    // With several places, the encoded list itself is covered in place of a single place.
    tagged.places = list;
  }
  if (!tagged.isFolder && (storedBits(values.attributes) & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    tagged.contents = linkFile(path, values.status.size, open);
    if (!tagged.contents) {
      return std::nullopt;
    }
  }
  return itemTag(key_, tagged);
}

bool ItemSeal::storePlaces(const std::u16string& path, const StoredValues& values,
                           const std::vector<StoredPlace>& places) {
  const auto next = tagFor(path, values, places);
  if (!next) {
    LOG_WARNING << "An item's metadata could not be read whole to tag it";
    return false;
  }
  const std::vector<std::uint8_t> list = encodePlaces(places);
  const auto distinct = decodePlaces(list);
  // The stored list is empty for one place, so an item that is back to one name loses its list.
  const std::vector<std::uint8_t> stored = distinct && distinct->size() > 1 ? list : std::vector<std::uint8_t>{};
  // When the list is unchanged, only the tag is written.
  if (stored != values.places.value_or(std::vector<std::uint8_t>{})) {
    // While the list changes the tags of both lists stand side by side, if the item is genuine now.
    if (proves(path, values, nullptr)) {
      const auto current = placesOf(path, values, false);
      if (const auto now = current ? tagFor(path, values, *current) : std::nullopt) {
        writeStoredValue(path.c_str(), itemTagXattr, sideBySide(*next, *now));
      }
    }
    // The list is written between the pair and the single tag. A crash before it leaves the old
    // list matched by the pair's second half; a crash after it leaves the new list matched by the
    // first half.
    if (!writeStoredValue(path.c_str(), placesXattr, stored)) {
      if (GetLastError() != ERROR_NOT_SUPPORTED) {
        LOG_WARNING << "An item's places could not be stored: " << GetLastError();
      }
      return false;
    }
  }
  if (!writeStoredValue(path.c_str(), itemTagXattr, {next->begin(), next->end()})) {
    if (GetLastError() != ERROR_NOT_SUPPORTED) {
      LOG_WARNING << "An item's metadata tag could not be stored: " << GetLastError();
    }
    return false;
  }
  return true;
}

DWORD ItemSeal::provenAttributes(DWORD attributes) {
  // Stored bits with REPARSE_POINT and SYSTEM set come back without them; every other bit passes
  // unchanged.
  return attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_SYSTEM);
}

std::vector<std::uint8_t> ItemSeal::provenDescriptor(const ItemStatus& status) {
  // A file whose storage mode is 0644 shows 0600, and one with 0444 shows 0400; owner and group
  // come from the status and are marked defaulted.
  const std::uint32_t mode = (status.isDirectory ? 0700U : 0600U) & status.mode;
  DescriptorParts parts = descriptorFromOwnership(status.uid, status.gid, mode, status.isDirectory);
  parts.control |= SE_OWNER_DEFAULTED | SE_GROUP_DEFAULTED;
  return serializeSelfRelative(parts);
}

void ItemSeal::warnUnproven(const std::u16string& path) {
  // At most mostWarnedPaths distinct paths are logged one by one. The 257th distinct path logs a
  // single summary, and from then on the early return skips everything, leaving the set at 257
  // entries. Repeats of a logged path stay quiet.
  if (warned_.size() > mostWarnedPaths || !warned_.insert(path).second) {
    return;
  }
  if (warned_.size() > mostWarnedPaths) {
    LOG_WARNING << "More items have metadata that is not authenticated; they are not logged one by one";
    return;
  }
  LOG_WARNING << "An item's stored metadata is not authenticated; it shows as a private file or folder of the "
                 "mounting user: "
              << path;
}

} // namespace norvex::daemon
