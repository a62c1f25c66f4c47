#include "platform/dokan/mount_options.h"

namespace norvex::daemon {

namespace {

// The access time options: libfuse takes noatime alone, so the outcome of them all is passed on
// as that or nothing.
bool keptHere(std::string_view option) {
  return option == "relatime" || option == "strictatime" || option == "nodiratime" || option == "diratime" ||
         option == "noatime" || option == "atime";
}

} // namespace

AccessTimeOptions accessTimeOptions(std::string_view options) {
  AccessTimeOptions result;
  bool never = false;
  bool strict = false;
  for (const std::string_view option : mountOptionList(options)) {
    if (option == "noatime") {
      never = true;
    } else if (option == "atime") {
      never = false;
    } else if (option == "strictatime") {
      strict = true;
    } else if (option == "relatime") {
      strict = false;
    } else if (option == "nodiratime") {
      result.folders = false;
    } else if (option == "diratime") {
      result.folders = true;
    }
  }
  result.rule = never ? AccessTimeRule::never : strict ? AccessTimeRule::strict : AccessTimeRule::relative;
  return result;
}

std::vector<std::string> fuseArguments(std::string_view extraOptions, bool writeProtect) {
  std::vector<std::string> args{"norvexd", "-o", "fsname=norvex", "-o", "subtype=norvex"};
  if (writeProtect) {
    args.insert(args.end(), {"-o", "ro"});
  }
  for (const std::string_view option : mountOptionList(extraOptions)) {
    if (keptHere(option)) {
      continue;
    }
    args.emplace_back("-o");
    args.emplace_back(option);
  }
  if (accessTimeOptions(extraOptions).rule == AccessTimeRule::never) {
    args.insert(args.end(), {"-o", "noatime"});
  }
  // The modes shown are the items' own, so the kernel checks them for every user; what the storage
  // folder holds never runs set-user-id or opens a device.
  args.insert(args.end(), {"-o", "default_permissions", "-o", "nosuid", "-o", "nodev"});
  return args;
}

} // namespace norvex::daemon
