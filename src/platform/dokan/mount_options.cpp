#include "platform/dokan/mount_options.h"

namespace norvex::daemon {

std::vector<std::string> fuseArguments(std::string_view extraOptions, bool writeProtect) {
  std::vector<std::string> args{"norvexd", "-o", "fsname=norvex", "-o", "subtype=norvex"};
  if (writeProtect) {
    args.insert(args.end(), {"-o", "ro"});
  }
  for (const std::string_view option : mountOptionList(extraOptions)) {
    args.emplace_back("-o");
    args.emplace_back(option);
  }
  // The modes shown are the items' own, so the kernel checks them for every user; what the storage
  // folder holds never runs set-user-id or opens a device.
  args.insert(args.end(), {"-o", "default_permissions", "-o", "nosuid", "-o", "nodev"});
  return args;
}

} // namespace norvex::daemon
