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

// When reads move the access times a mount shows: relatime (the default: when the access time
// is not after the write or change time, or is a day old), strictatime (at every read), noatime
// (never); nodiratime keeps listings from moving folders' access times under any of them.
enum class AccessTimeRule { relative, strict, never };
struct AccessTimeOptions {
  AccessTimeRule rule = AccessTimeRule::relative;
  bool folders = true; // listings move folders' access times (no nodiratime)
  bool operator==(const AccessTimeOptions&) const = default;
};

// The access time options among `options`, as mount(8) reads them: noatime wins over relatime and
// strictatime wherever it stands (atime undoes it), the later of relatime and strictatime counts,
// and diratime undoes nodiratime.
AccessTimeOptions accessTimeOptions(std::string_view options);

// {"norvexd", "-o", "fsname=norvex", "-o", "subtype=norvex", ...}: each extra option (trimmed,
// empty ones dropped) as its own "-o" pair; "default_permissions" always (the kernel checks the
// shown modes), "nosuid" and "nodev" always (refusedMountOption keeps them from being undone);
// "ro" for a write-protected volume. The access time options are this layer's to keep (the kernel
// never moves a FUSE item's access time itself; libfuse refuses all but noatime): "noatime" is
// passed on, for the mount table, when they come to noatime.
std::vector<std::string> fuseArguments(std::string_view extraOptions, bool writeProtect);

} // namespace norvex::daemon
