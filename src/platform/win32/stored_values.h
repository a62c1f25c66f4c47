// The raw values kept beside a storage item, for the seal that authenticates them (crypto/item_seal.h)
// and nothing else: the stored attribute bits and descriptor exactly as stored, the seal's tag and
// a folder's identity. By Win32 path, through the layer's resolution (no link is ever followed
// beneath a confined folder). Stateless and thread-safe.
#pragma once

#include "platform/win32/item_status.h"
#include "platform/win32/types.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace norvex::daemon {

// The seal's tag (or, while an item moves, two: see crypto/item_seal.h) and a folder's identity.
inline constexpr const char* itemTagXattr = "user.norvex.tag";
inline constexpr const char* folderIdXattr = "user.norvex.id";
// The places of an item with several names (crypto/item_places.h); absent while it has one.
inline constexpr const char* placesXattr = "user.norvex.places";

struct StoredValues {
  ItemStatus status;
  std::optional<std::vector<std::uint8_t>> attributes; // user.norvex.attributes, as stored
  std::optional<std::vector<std::uint8_t>> descriptor; // user.norvex.security, as stored
  std::optional<std::vector<std::uint8_t>> tag;
  std::optional<std::vector<std::uint8_t>> folderId;
  std::optional<std::vector<std::uint8_t>> places;
};

// nullopt with the last error set when the item cannot be looked at. A value the file system
// cannot keep (no user extended attributes) reads as absent.
std::optional<StoredValues> readStoredValues(const char16_t* win32Path);
// A folder's identity alone (the one value a tag needs of the folder that holds the item): nullopt
// when the item is no folder, cannot be looked at (the last error set) or has none.
std::optional<std::vector<std::uint8_t>> readFolderId(const char16_t* win32Path);
// Sets (or, for an empty value, removes) one of the values above or the stored attribute bits and
// descriptor; FALSE with the last error set (ERROR_NOT_SUPPORTED where the file system keeps none).
BOOL writeStoredValue(const char16_t* win32Path, const char* name, const std::vector<std::uint8_t>& value);
// The same through a handle of the item (CreateFileW, any access): the item it is open on, even
// after the name it was opened by is gone, so the values of an item that keeps other names can be
// written once one of them is removed.
BOOL writeStoredValueOfHandle(HANDLE handle, const char* name, const std::vector<std::uint8_t>& value);

} // namespace norvex::daemon
