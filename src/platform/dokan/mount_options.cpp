#include "platform/dokan/mount_options.h"

namespace norvex::daemon {
namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

} // namespace

std::vector<std::string> fuseArguments(std::string_view extraOptions, bool writeProtect) {
  std::vector<std::string> args{"norvexd", "-o", "fsname=norvex", "-o", "subtype=norvex"};
  if (writeProtect) {
    args.insert(args.end(), {"-o", "ro"});
  }
  std::size_t pos = 0;
  while (pos <= extraOptions.size()) {
    std::size_t next = extraOptions.find(',', pos);
    if (next == std::string_view::npos) {
      next = extraOptions.size();
    }
    const std::string_view option = trim(extraOptions.substr(pos, next - pos));
    if (!option.empty()) {
      args.emplace_back("-o");
      args.emplace_back(option);
    }
    pos = next + 1;
  }
  // The modes shown are the items' own, so the kernel checks them for every user.
  args.insert(args.end(), {"-o", "default_permissions"});
  return args;
}

} // namespace norvex::daemon
