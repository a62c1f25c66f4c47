#include "platform/dokan/kernel_path.h"

#include "platform/utf.h"

namespace norvex::daemon {

std::optional<std::u16string> dokanPathFromKernel(const char* path) {
  if (path == nullptr) {
    return std::nullopt;
  }
  std::string_view text(path);
  if (text.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  std::optional<std::u16string> wide = utf8ToUtf16(text);
  if (!wide) {
    return std::nullopt;
  }
  for (char16_t& c : *wide) {
    if (c == u'/') {
      c = u'\\';
    }
  }
  if (wide->empty()) {
    wide->push_back(u'\\');
  }
  return wide;
}

std::optional<std::string> kernelNameFromFindData(const WCHAR (&name)[MAX_PATH]) {
  std::u16string_view view(name, MAX_PATH);
  const std::size_t end = view.find(u'\0');
  if (end == std::u16string_view::npos) {
    return std::nullopt;
  }
  view = view.substr(0, end);
  if (view.empty() || view.find(u'/') != std::u16string_view::npos) {
    return std::nullopt;
  }
  return utf16ToUtf8(view);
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
    if (!part.empty() && part != ".") {
      result.push_back('/');
      result.append(part);
    }
    pos = next + 1;
  }
  return result.empty() ? "/" : result;
}

} // namespace norvex::daemon
