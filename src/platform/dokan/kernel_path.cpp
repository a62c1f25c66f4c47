/*
 * Converts whole paths between the kernel's slash-separated UTF-8 form and the callbacks'
 * backslash-separated UTF-16 form by splitting at separators and mapping each name through
 * kernelNameFromVolume or volumeNameFromKernel. Alongside, it places an item after a move, checks
 * a new name's byte length, converts a listed name and normalizes a mount point's text. It keeps
 * no state.
 */
#include "platform/dokan/kernel_path.h"

#include "platform/dokan/kernel_name.h"

namespace norvex::daemon {

std::optional<std::u16string> dokanPathFromKernel(const char* path) {
  if (path == nullptr) {
    return std::nullopt;
  }
  const std::string_view text(path);
  std::u16string wide;
  wide.reserve(text.size());
  std::size_t pos = 0;
  // The loop also visits the empty part after a final separator, so "/a/" becomes u"\\a\\" with
  // its trailing separator kept, while "" yields nothing and falls to the root below.
  while (pos <= text.size()) {
    std::size_t next = text.find('/', pos);
    if (next == std::string_view::npos) {
      next = text.size();
    }
    wide += volumeNameFromKernel(text.substr(pos, next - pos));
    if (next < text.size()) {
      wide.push_back(u'\\');
    }
    pos = next + 1;
  }
  if (wide.empty()) {
    wide.push_back(u'\\');
  }
  return wide;
}

std::optional<std::string> kernelPathFromVolume(std::u16string_view path) {
  std::string kernel;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t next = path.find(u'\\', pos);
    if (next == std::u16string_view::npos) {
      next = path.size();
    }
    // Empty parts from leading, doubled or trailing backslashes are skipped: u"\\a\\\\b\\" gives
    // "/a/b".
    if (next > pos) {
      auto name = kernelNameFromVolume(path.substr(pos, next - pos));
      if (!name) {
        return std::nullopt;
      }
      kernel.push_back('/');
      kernel += *name;
    }
    pos = next + 1;
  }
  return kernel.empty() ? std::string("/") : kernel;
}

std::optional<std::u16string> movedPath(std::u16string_view path, std::u16string_view from, std::u16string_view to) {
  if (path == from) {
    return std::u16string(to);
  }
  // Beneath `from` only at a separator: \ab is not beneath \a.
  if (path.size() > from.size() && path.substr(0, from.size()) == from && path[from.size()] == u'\\') {
    std::u16string moved(to);
    moved += path.substr(from.size());
    return moved;
  }
  return std::nullopt;
}

bool newNameFits(const char* path) {
  if (path == nullptr) {
    return true;
  }
  std::string_view text(path);
  // Trailing slashes are dropped first, so "/d/name/" measures "name" (4 bytes) rather than an
  // empty name.
  while (!text.empty() && text.back() == '/') {
    text.remove_suffix(1);
  }
  const std::size_t slash = text.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  return name.size() <= kernelNameMax;
}

std::optional<std::string> kernelNameFromFindData(const WCHAR (&name)[MAX_PATH]) {
  // The view spans the whole array, so a name filling all MAX_PATH units with no terminator is
  // refused instead of read past the member.
  std::u16string_view view(name, MAX_PATH);
  const std::size_t end = view.find(u'\0');
  if (end == std::u16string_view::npos) {
    return std::nullopt;
  }
  return kernelNameFromVolume(view.substr(0, end));
}

std::string normalizeMountPoint(std::string_view path, std::string_view cwd) {
  std::string joined;
  if (path.empty() || path.front() != '/') {
    joined.append(cwd);
    joined.push_back('/');
  }
  joined.append(path);

  std::string result;
  std::size_t pos = 0;
  while (pos <= joined.size()) {
    std::size_t next = joined.find('/', pos);
    if (next == std::string::npos) {
      next = joined.size();
    }
    std::string_view part(joined.data() + pos, next - pos);
    // With cwd "/x", "a/./b//" joins to "/x/a/./b//" and comes out "/x/a/b".
    if (!part.empty() && part != ".") {
      result.push_back('/');
      result.append(part);
    }
    pos = next + 1;
  }
  return result.empty() ? "/" : result;
}

} // namespace norvex::daemon
