// ItemSeal: the one place that checks and writes the tags of a storage folder's items
// (item_tag.h), for the daemon and for `norvex adopt` alike. Whoever can write the storage folder
// can change the stored attribute bits and descriptors; an item whose tag does not prove them shows
// only what storage can prove (provenDescriptor, provenAttributes). Nothing is written by `check`:
// a drive is never rewritten just by being read.
//
// Ownership: keeps its own copy of the tag key (wiped when it goes). Threading: one caller at a
// time (the driver's single callback thread, or the adopting command).
#pragma once

#include "crypto/item_places.h"
#include "crypto/item_tag.h"
#include "platform/secrets/secret_memory.h"
#include "platform/win32/stored_values.h"
#include "platform/win32/types.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace norvex::daemon {

enum class SealCheck {
  Bare,     // no tag and nothing stored beside the item: made elsewhere, shown with the defaults
  Genuine,  // the tag proves the stored values at this place
  Unproven, // stored values without a tag that proves them (forged, moved, or never tagged)
  Missing,  // the item cannot be looked at
};

class ItemSeal {
public:
  // `storage` is the storage folder as the volume's paths are written; `key` the tag key
  // (deriveItemTagKey).
  ItemSeal(std::u16string storage, std::span<const unsigned char> key);
  ItemSeal(const ItemSeal&) = delete;
  ItemSeal& operator=(const ItemSeal&) = delete;

  // What the stored values of the item at the storage path `path` prove. A link's contents are read
  // through `open` when it is an open handle of the item (so what is checked is what that handle
  // then reads), else through a handle of their own. An unproven item is logged as a warning once
  // per path (and no more than a bounded number of paths per mount).
  SealCheck check(const std::u16string& path, HANDLE open = nullptr);
  // Tags the item as stored now, giving its folder (and a folder itself) an identity first where it
  // has none. An item with nothing stored beside it and no tag is left as it is. False (logged)
  // when a tag could not be stored; the item then shows as unproven, never as more.
  bool seal(const std::u16string& path);
  // Before a change through the drive: an unproven item is first stored as what it shows (the
  // proven attribute bits and descriptor) and tagged, so the change never lends a tag to what the
  // storage folder planted. Genuine and bare items are left alone.
  void settle(const std::u16string& path);
  // A move through the drive from `from` to `to` (storage paths): before it, the item is settled and
  // carries tags for both places, so a crash on either side of the rename leaves it genuine; after
  // it, `seal(to)` leaves the one tag of its new place.
  void beforeMove(const std::u16string& from, const std::u16string& to);
  // After that move, or after it failed (then called with the names the other way round): the item
  // now at `to` no longer lives at `from` (unless `from` still names it, as when both names were
  // one item's), and is tagged for where it lives.
  void afterMove(const std::u16string& from, const std::u16string& to);

  // Hard links. An item with several names keeps the list of its places beside its tag
  // (item_places.h) and is genuine at each of them; an item with one name keeps the form it always
  // had. Before a link of `existing` at `added`, the item is settled and lives at both its places
  // and the new one, carrying the tags of the lists before and after, so a crash on either side
  // of the link leaves every name genuine; after it (`linked`: whether the link was made), its
  // list is the one it has.
  void beforeLink(const std::u16string& existing, const std::u16string& added);
  void afterLink(const std::u16string& existing, const std::u16string& added, bool linked);
  // Removes the name `path` of an item through `remove` (which sets the last error when it returns
  // false). An item with other names then lives at the rest of its places, written through a handle
  // of it held across the removal: tags of both lists are stored first, so a crash on either side
  // leaves the other names genuine. Returns what `remove` returned, with its last error.
  bool removeName(const std::u16string& path, const std::function<bool()>& remove);

  // The storage file of a link longer than this is not a link.
  static constexpr std::size_t longestLinkFile = 64 * 1024;

  // What an unproven item shows: the stored bits without REPARSE_POINT and SYSTEM (never a link or
  // special file), and a descriptor whose owner and group are the mounting user's (marked
  // defaulted) and whose mode is 0600 for a file, 0700 for a folder, less what the storage item's own
  // mode withholds.
  static DWORD provenAttributes(DWORD attributes);
  static std::vector<std::uint8_t> provenDescriptor(const ItemStatus& status);

private:
  struct Place {
    std::u16string folder; // empty for the root
    std::u16string name;
  };
  Place placeOf(const std::u16string& path) const;
  // The identity of the folder `folder` (empty for the root's place); assigned when `assign`.
  std::optional<std::vector<std::uint8_t>> folderIdentity(const std::u16string& folder, bool assign);
  // A new random identity stored on `folder`; nullopt (the last error set) when it cannot be.
  std::optional<std::vector<std::uint8_t>> newFolderIdentity(const std::u16string& folder);
  // The values a tag of `values` at `place` covers; nullopt when they cannot be read whole.
  std::optional<TaggedValues> taggedValues(const std::u16string& path, const StoredValues& values, const Place& place,
                                           bool assign, HANDLE open);
  // Whether the stored `values` of the item at `path` carry a tag that proves them there (quietly).
  bool proves(const std::u16string& path, const StoredValues& values, HANDLE open);
  // The place of the item at `path` as a tag names it (its folder's identity, assigned when
  // `assign`, and its stored name); nullopt when the folder has no identity.
  std::optional<StoredPlace> storedPlace(const std::u16string& path, bool assign);
  // The places the item at `path` lives at by its stored values: its list, or its own place alone.
  std::optional<std::vector<StoredPlace>> placesOf(const std::u16string& path, const StoredValues& values, bool assign);
  // The tag of `values` for an item living at `places`: one place gives the form of an item with one
  // name at that place, more the form with the list.
  std::optional<ItemTag> tagFor(const std::u16string& path, const StoredValues& values,
                                const std::vector<StoredPlace>& places, HANDLE open = nullptr);
  // Stores `places` as the item's list (none for one place) and the tag for it, with the tag of
  // the present list beside it while the list changes when the item is genuine now.
  bool storePlaces(const std::u16string& path, const StoredValues& values, const std::vector<StoredPlace>& places);
  void warnUnproven(const std::u16string& path);

  std::u16string storage_;
  SecretBytes key_;
  std::unordered_set<std::u16string> warned_;
};

} // namespace norvex::daemon
