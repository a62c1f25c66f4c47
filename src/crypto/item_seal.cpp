#include "crypto/item_seal.h"

#include "platform/logging/log.h"
#include "platform/text/text.h"
#include "platform/win32/security_descriptor.h"
#include "platform/win32/user_xattr.h"
#include "platform/win32/windows.h"

#include <openssl/rand.h>

#include <algorithm>

namespace norvex::daemon {
namespace {

constexpr std::size_t folderIdSize = 16;
// Past this many unproven paths a mount logs no more of them one by one.
constexpr std::size_t mostWarnedPaths = 256;

std::u16string withoutTrailingSeparators(std::u16string path) {
  while (path.size() > 1 && (path.back() == u'\\' || path.back() == u'/')) {
    path.pop_back();
  }
  return path;
}

DWORD storedBits(const std::optional<std::vector<std::uint8_t>>& value) {
  if (!value || value->size() != 4) {
    return 0;
  }
  const auto& bytes = *value;
  return DWORD{bytes[0]} | DWORD{bytes[1]} << 8 | DWORD{bytes[2]} << 16 | DWORD{bytes[3]} << 24;
}

std::vector<std::uint8_t> bytesOfBits(DWORD bits) {
  if (bits == 0) {
    return {}; // stored as none
  }
  return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 24)};
}

std::vector<std::uint8_t> nameBytes(const std::u16string& name) {
  const std::string utf8 = toStoredUtf8(name);
  return {utf8.begin(), utf8.end()};
}

// Reads all of the file `handle` is open on from its start, up to one byte past the longest link;
// nullopt when a read fails.
std::optional<std::vector<std::uint8_t>> wholeFile(HANDLE handle) {
  const LARGE_INTEGER start{};
  if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> contents(ItemSeal::longestLinkFile + 1);
  std::size_t done = 0;
  while (done < contents.size()) {
    DWORD read = 0;
    if (!ReadFile(handle, contents.data() + done, static_cast<DWORD>(contents.size() - done), &read, nullptr)) {
      return std::nullopt;
    }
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
  if (size > ItemSeal::longestLinkFile) {
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> contents;
  if (open != nullptr && open != INVALID_HANDLE_VALUE) {
    contents = wholeFile(open);
  }
  if (!contents) {
    HANDLE own = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (own == INVALID_HANDLE_VALUE) {
      return std::nullopt;
    }
    contents = wholeFile(own);
    CloseHandle(own);
  }
  if (contents && contents->size() > ItemSeal::longestLinkFile) {
    return std::nullopt;
  }
  return contents;
}

} // namespace

ItemSeal::ItemSeal(std::u16string storage, std::span<const unsigned char> key)
    : storage_(withoutTrailingSeparators(std::move(storage))), key_(key.begin(), key.end()) {}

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

std::optional<std::vector<std::uint8_t>> ItemSeal::newFolderIdentity(const std::u16string& folder) {
  std::vector<std::uint8_t> id(folderIdSize);
  if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1 || !writeStoredValue(folder.c_str(), folderIdXattr, id)) {
    return std::nullopt;
  }
  return id;
}

std::optional<std::vector<std::uint8_t>> ItemSeal::folderIdentity(const std::u16string& folder, bool assign) {
  if (folder.empty()) {
    return std::vector<std::uint8_t>{};
  }
  auto stored = readFolderId(folder.c_str());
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
  auto id = newFolderIdentity(folder);
  if (id && genuine && !seal(folder)) {
    return std::nullopt;
  }
  return id;
}

std::optional<TaggedValues> ItemSeal::taggedValues(const std::u16string& path, const StoredValues& values,
                                                   const Place& place, bool assign, HANDLE open) {
  TaggedValues tagged;
  tagged.isFolder = values.status.isDirectory;
  tagged.attributes = values.attributes;
  tagged.descriptor = values.descriptor;
  if (tagged.isFolder) {
    tagged.ownId = values.folderId;
  }
  auto folderId = folderIdentity(place.folder, assign);
  if (!folderId) {
    return std::nullopt;
  }
  tagged.folderId = std::move(*folderId);
  tagged.storedName = nameBytes(place.name);
  if (!tagged.isFolder && (storedBits(values.attributes) & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    tagged.contents = linkFile(path, values.status.size, open);
    if (!tagged.contents) {
      return std::nullopt;
    }
  }
  return tagged;
}

SealCheck ItemSeal::check(const std::u16string& path, HANDLE open) {
  const auto values = readStoredValues(path.c_str());
  if (!values) {
    return SealCheck::Missing;
  }
  if (!values->tag && !values->attributes && !values->descriptor) {
    return SealCheck::Bare;
  }
  if (values->tag) {
    if (const auto tagged = taggedValues(path, *values, placeOf(path), false, open);
        tagged && tagMatches(*values->tag, itemTag(key_, *tagged))) {
      return SealCheck::Genuine;
    }
  }
  warnUnproven(path);
  return SealCheck::Unproven;
}

bool ItemSeal::seal(const std::u16string& path) {
  auto values = readStoredValues(path.c_str());
  if (!values) {
    LOG_WARNING << "An item could not be looked at to tag its metadata: " << GetLastError();
    return false;
  }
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
  const auto tagged = taggedValues(path, *values, placeOf(path), true, nullptr);
  if (!tagged) {
    LOG_WARNING << "An item's metadata could not be read whole to tag it";
    return false;
  }
  const ItemTag tag = itemTag(key_, *tagged);
  if (!writeStoredValue(path.c_str(), itemTagXattr, {tag.begin(), tag.end()})) {
    if (GetLastError() != ERROR_NOT_SUPPORTED) {
      LOG_WARNING << "An item's metadata tag could not be stored: " << GetLastError();
    }
    return false;
  }
  return true;
}

void ItemSeal::settle(const std::u16string& path) {
  if (check(path) != SealCheck::Unproven) {
    return;
  }
  const auto values = readStoredValues(path.c_str());
  if (!values) {
    return;
  }
  const DWORD bits = storedBits(values->attributes);
  if (values->attributes && (values->attributes->size() != 4 || provenAttributes(bits) != bits)) {
    writeStoredValue(path.c_str(), attributesXattr, bytesOfBits(provenAttributes(bits)));
  }
  if (values->descriptor) {
    writeStoredValue(path.c_str(), securityXattr, provenDescriptor(values->status));
  }
  seal(path);
}

void ItemSeal::beforeMove(const std::u16string& from, const std::u16string& to) {
  settle(from);
  const auto values = readStoredValues(from.c_str());
  if (!values || !values->tag || values->tag->size() != itemTagSize) {
    return;
  }
  const auto tagged = taggedValues(from, *values, placeOf(to), true, nullptr);
  if (!tagged) {
    return;
  }
  const ItemTag next = itemTag(key_, *tagged);
  std::vector<std::uint8_t> both(2 * itemTagSize);
  std::copy(next.begin(), next.end(), both.begin());
  std::copy(values->tag->begin(), values->tag->end(), both.begin() + itemTagSize);
  writeStoredValue(from.c_str(), itemTagXattr, both);
}

DWORD ItemSeal::provenAttributes(DWORD attributes) {
  return attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_SYSTEM);
}

std::vector<std::uint8_t> ItemSeal::provenDescriptor(const ItemStatus& status) {
  const std::uint32_t mode = (status.isDirectory ? 0700U : 0600U) & status.mode;
  DescriptorParts parts = descriptorFromOwnership(status.uid, status.gid, mode, status.isDirectory);
  parts.control |= SE_OWNER_DEFAULTED | SE_GROUP_DEFAULTED;
  return serializeSelfRelative(parts);
}

void ItemSeal::warnUnproven(const std::u16string& path) {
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
