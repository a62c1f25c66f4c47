#include "mount_helper.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace norvex::tool {
namespace {

// Options of mount(8), systemd and fstab tooling: they decide when and by whom a drive is mounted,
// and are settled before the helper runs.
constexpr std::array<std::string_view, 11> systemOptions{"defaults", "auto",  "noauto", "user",    "nouser", "users",
                                                         "owner",    "group", "nofail", "_netdev", "rw"};

// Options the kernel or FUSE takes for the mount itself, passed on as they are (libfuse refuses
// the others). The access time options are the daemon's to keep (relatime and strictatime never
// reach libfuse, which refuses them).
constexpr std::array<std::string_view, 18> mountFlags{
    "allow_other", "allow_root", "auto_unmount", "nosuid",      "suid",       "nodev",    "dev",  "noexec", "exec",
    "noatime",     "atime",      "relatime",     "strictatime", "nodiratime", "diratime", "sync", "async",  "dirsync"};

// Options of the form name=VALUE passed on to FUSE as they are.
constexpr std::array<std::string_view, 2> mountValues{"fsname", "max_read"};

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

template <std::size_t N> bool isOneOf(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

std::vector<std::string> splitOptions(std::string_view text) {
  std::vector<std::string> options;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t next = text.find(',', pos);
    if (next == std::string_view::npos) {
      next = text.size();
    }
    if (next > pos) {
      options.emplace_back(text.substr(pos, next - pos));
    }
    pos = next + 1;
  }
  return options;
}

} // namespace

bool isMountHelper(std::string_view programPath) {
  const auto slash = programPath.rfind('/');
  return programPath.substr(slash == std::string_view::npos ? 0 : slash + 1) == mountHelperName;
}

MountHelperCall translateMountHelperCall(const std::vector<std::string>& arguments) {
  std::vector<std::string> positional;
  std::vector<std::string> options;
  bool sloppy = false;
  MountHelperCall call;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const auto value = [&]() -> const std::string& {
      if (i + 1 == arguments.size()) {
        throw std::runtime_error(argument + " needs a value");
      }
      return arguments[++i];
    };
    if (argument == "-o") {
      for (auto& option : splitOptions(value())) {
        options.push_back(std::move(option));
      }
    } else if (argument == "-t") {
      const std::string& type = value();
      if (type != "fuse.norvex" && type != "norvex") {
        throw std::runtime_error("the type '" + type + "' is not fuse.norvex");
      }
    } else if (argument == "-N") {
      throw std::runtime_error("-N (another mount namespace) is not supported");
    } else if (argument.size() > 1 && argument[0] == '-') {
      for (const char flag : argument.substr(1)) {
        switch (flag) {
        case 's': sloppy = true; break;
        case 'f': call.fake = true; break;
        case 'n': break; // no /etc/mtab to write
        case 'v': break;
        default: throw std::runtime_error(std::string("unknown flag -") + flag);
        }
      }
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.size() != 2) {
    throw std::runtime_error("expected STORAGE MOUNTPOINT [-o OPTIONS], as mount(8) passes them");
  }

  std::string storage = positional[0];
  std::vector<std::string> norvex;
  std::string mountOptions;
  bool fsnameGiven = false;
  const auto passOn = [&](const std::string& option) { mountOptions += (mountOptions.empty() ? "" : ",") + option; };
  for (const auto& option : options) {
    const auto equals = option.find('=');
    const std::string name = option.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : option.substr(equals + 1);
    const bool hasValue = equals != std::string::npos;
    if (isOneOf(option, systemOptions) || startsWith(option, "x-") || startsWith(option, "comment=") ||
        startsWith(option, "user=")) {
      continue;
    }
    if (name == "key-file" && hasValue) {
      norvex.insert(norvex.end(), {"--key-file", value});
    } else if (name == "passfile" && hasValue) {
      norvex.insert(norvex.end(), {"--passfile", value});
    } else if (name == "label" && hasValue) {
      norvex.insert(norvex.end(), {"--label", value});
    } else if (name == "quota" && hasValue) {
      norvex.insert(norvex.end(), {"--quota", value});
    } else if (name == "log-level" && hasValue) {
      norvex.insert(norvex.end(), {"--log-level", value});
    } else if (name == "log-file" && hasValue) {
      norvex.insert(norvex.end(), {"--log-file", value});
    } else if (option == "ro") {
      norvex.emplace_back("--read-only");
    } else if (option == "nonempty") {
      norvex.emplace_back("--allow-nonempty");
    } else if (name == "source" && hasValue) {
      // FUSE tooling names the source this way; it is the storage folder.
      if (value != storage && storage != "none" && !storage.empty()) {
        throw std::runtime_error("source=" + value + " differs from the storage folder " + storage);
      }
      storage = value;
    } else if (name == "subtype" && hasValue) {
      // norvex status and norvex unmount know a drive by its type, fuse.norvex.
      if (value != "norvex") {
        throw std::runtime_error("subtype=" + value + ": a norvex drive's subtype is norvex");
      }
    } else if (isOneOf(option, mountFlags) || (hasValue && isOneOf(std::string_view(name), mountValues))) {
      fsnameGiven = fsnameGiven || name == "fsname";
      passOn(option);
    } else if (!sloppy) {
      throw std::runtime_error("unknown option '" + option + "'");
    }
  }
  // As with other FUSE file systems, the mount table names the source, so that tools looking a
  // drive up by its storage folder find it. A comma would end the option, so such a folder keeps
  // the default name.
  if (!fsnameGiven && storage.find(',') == std::string::npos) {
    passOn("fsname=" + storage);
  }

  call.norvexArguments = {"mount", storage, positional[1], "--keep-mountpoint"};
  call.norvexArguments.insert(call.norvexArguments.end(), norvex.begin(), norvex.end());
  if (!mountOptions.empty()) {
    call.norvexArguments.insert(call.norvexArguments.end(), {"-o", mountOptions});
  }
  return call;
}

} // namespace norvex::tool
