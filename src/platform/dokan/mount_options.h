// The argument list given to libfuse for one mount, built from fixed options and the
// comma-separated extra options of DOKAN_OPTIONS::MountOptions. Never passed through a shell. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvex::daemon {

// The options of a comma-separated list, each trimmed of spaces and tabs, empty ones dropped.
inline std::vector<std::string_view> mountOptionList(std::string_view options) {
  std::vector<std::string_view> list;
  std::size_t pos = 0;
  while (pos <= options.size()) {
    std::size_t next = options.find(',', pos);
    if (next == std::string_view::npos) {
      next = options.size();
    }
    std::string_view option = options.substr(pos, next - pos);
    const auto first = option.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
      option = option.substr(first, option.find_last_not_of(" \t") - first + 1);
      list.push_back(option);
    }
    pos = next + 1;
  }
  return list;
}

// The first of `options` that would give whoever can write the storage folder a say over this
// system (set-user-id programs, device nodes that open devices); nullopt when there is none.
inline std::optional<std::string> refusedMountOption(std::string_view options) {
  for (const std::string_view option : mountOptionList(options)) {
    if (option == "suid" || option == "dev") {
      return std::string(option);
    }
  }
  return std::nullopt;
}

// The sentence for a refused option.
inline std::string refusedMountOptionMessage(const std::string& option) {
  return "The mount option " + option + " is refused: it would give whoever can write the storage folder a say " +
         "over this system";
}

// Whether `options` let other users than the mounting one in.
inline bool allowsOthers(std::string_view options) {
  for (const std::string_view option : mountOptionList(options)) {
    if (option == "allow_other") {
      return true;
    }
  }
  return false;
}

// {"norvexd", "-o", "fsname=norvex", "-o", "subtype=norvex", ...}: each extra option (trimmed,
// empty ones dropped) as its own "-o" pair; "default_permissions" always (the kernel checks the
// shown modes), "nosuid" and "nodev" always (refusedMountOption keeps them from being undone);
// "ro" for a write-protected volume.
std::vector<std::string> fuseArguments(std::string_view extraOptions, bool writeProtect);

} // namespace norvex::daemon
