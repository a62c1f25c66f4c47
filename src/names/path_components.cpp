/*
 * Cuts volume paths into the components the name codec translates and sorts out which components
 * pass through unchanged. Callers strip the storage root, split what is left at backslashes, and
 * translate each component unless it passes through or is the last one of a special path. They
 * then rejoin the result with rootedPath, telling it whether the root was stripped. The
 * reserved-name checks keep the name store's own files at the root out of reach.
 */
#include "names/path_components.h"

#include "names/conflict_copy_name.h"

namespace norvex::daemon {

const std::array<std::u16string, 3>& specialMarkers() {
  static const std::array<std::u16string, 3> markers{u".arventatest", u"~$$", u"qt_temp."};
  return markers;
}

bool isSpecialPath(std::u16string_view path) {
  for (const auto& marker : specialMarkers()) {
    // A marker counts anywhere in the path, even in a folder component, yet only the last
    // component is kept plain.
    if (path.find(marker) != std::u16string_view::npos) {
      return true;
    }
  }
  return false;
}

bool isPassThroughComponent(std::string_view component) {
  // Exact byte comparison, so ".IV_LIST" is translated like any other name.
  return component == "." || component == ".." || component == ".iv_list";
}

bool isNameListCopy(std::string_view component) {
  const auto copy = parseConflictCopyName(component);
  return copy && copy->original == nameListFileName;
}

bool isReservedRootName(std::string_view component) {
  if (component == nameListFileName || component.starts_with(keptAsidePrefix) ||
      component.starts_with(mergedCopyPrefix)) {
    return true;
  }
  // A sync service's copy of any of them (of the list, or of a copy kept aside).
  const auto copy = parseConflictCopyName(component);
  // The inequality stops endless recursion when parsing a name gives back that same name as its
  // original.
  return copy && copy->original != component && isReservedRootName(copy->original);
}

bool isReservedRootName(std::u16string_view component) {
  std::string narrow;
  for (const char16_t c : component) {
    // The fixed parts of reserved names are ASCII; a device name in a conflict copy may not be,
    // and any character stands for itself there.
    narrow += c > 0x7f ? '?' : static_cast<char>(c);
  }
  return isReservedRootName(std::string_view(narrow));
}

bool stripStorageRoot(std::u16string& path, std::u16string_view root) {
  if (!path.starts_with(root)) {
    return false;
  }
  path.erase(0, root.size());
  return true;
}

std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> components;
  std::string current;
  for (const char c : path) {
    if (c == '\\') {
      // Empty components are dropped: "\a\\b\" gives {"a", "b"}.
      if (!current.empty()) {
        components.push_back(std::move(current));
        current.clear();
      }
    } else {
      current += c;
    }
  }
  if (!current.empty()) {
    components.push_back(std::move(current));
  }
  return components;
}

std::u16string rootedPath(std::u16string_view root, bool hadRoot, const std::u16string& joinedComponents,
                          bool hasComponents) {
  if (!hadRoot) {
    return joinedComponents;
  }
  std::u16string outcome(root);
  // With root "C:\s" and "a\b" this gives "C:\s\a\b"; with root "C:\" it gives "C:\a\b". With no
  // components, only the root is returned.
  if (hasComponents && !root.ends_with(u'\\')) {
    outcome += u'\\';
  }
  outcome += joinedComponents;
  return outcome;
}

} // namespace norvex::daemon
