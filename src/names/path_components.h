// How a path of the volume is cut into the components that the name codec translates one by one,
// and which components pass through unchanged. The separator is the backslash only; a forward
// slash is an ordinary character of a name. Pure; the marker list is built once, thread-safely.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace norvex::daemon {

// ".arventatest", "~$$", "qt_temp.": a path holding one of them anywhere keeps its last component
// plain (temporary and probe files of applications). A '*' is an ordinary character of a name: it
// marks search patterns, which never reach the codec, and a plain name in storage would leak it.
const std::array<std::u16string, 3>& specialMarkers();
bool isSpecialPath(std::u16string_view path);

// ".", ".." and ".iv_list" are never translated.
bool isPassThroughComponent(std::string_view component);

// The name store's own files at the storage root: ".iv_list", the damaged bytes kept aside from
// it (".iv_list.damaged-..."), the conflict copies of it once merged (".iv_list.merged-..."), and
// a sync service's conflict copies of any of these. The volume never shows, opens or makes an item by these names
// at its root.
inline constexpr std::string_view nameListFileName = ".iv_list";
inline constexpr std::string_view keptAsidePrefix = ".iv_list.damaged-";
inline constexpr std::string_view mergedCopyPrefix = ".iv_list.merged-";
// A conflict copy of ".iv_list" that a file-sync service made (conflict_copy_name.h).
bool isNameListCopy(std::string_view component);
bool isReservedRootName(std::string_view component);
bool isReservedRootName(std::u16string_view component);

// Removes `root` from the front of `path` when the path starts with it (exact, case-sensitive).
bool stripStorageRoot(std::u16string& path, std::u16string_view root);

// Components between backslashes; empty ones (leading, trailing or repeated backslashes) are dropped.
std::vector<std::string> splitPath(std::string_view path);

// The translated path: the root (when it was stripped), a backslash when there are components and
// the root does not already end with one, then the components joined by backslashes.
std::u16string rootedPath(std::u16string_view root, bool hadRoot, const std::u16string& joinedComponents,
                          bool hasComponents);

} // namespace norvex::daemon
