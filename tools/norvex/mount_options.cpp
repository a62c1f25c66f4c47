/*
 * Declares the command line of `norvex mount` on a CLI::App, binding each option to a field of
 * MountOptions, and parses the byte counts that --quota takes. Values are checked while parsing:
 * the method against the daemon protocol's two names, the quota through parseByteCount, and -o
 * through the platform's refused-option test. prepareMount can therefore rely on them once parsing
 * has succeeded. addPassphraseOptions is also used by init, passwd, check, adopt and the commands
 * that open a storage folder directly, so all of them read a passphrase the same way.
 */
#include "mount_options.h"

#include "control/protocol.h"
#include "platform/dokan/mount_options.h"

#include <CLI/CLI.hpp>

namespace norvex::tool {

// Positional arguments are filled in order, so a single one sets only the storage folder and
// leaves the mount point at its default.
void addMountOptions(CLI::App& command, MountOptions& options) {
  command.add_option("storage", options.storage,
                     "Folder that holds the encrypted files (created at a drive's first mount, when the key file "
                     "does not exist yet; otherwise it must exist). "
                     "Default: $XDG_DATA_HOME/norvex/storage, that is ~/.local/share/norvex/storage");
  command.add_option("mountpoint", options.mount,
                     "Folder at which the drive appears; it is created for the mount and removed "
                     "afterwards. Default: ~/Norvex");
  command.add_option("-k,--key-file", options.keyFile,
                     "Key file: one made by norvex init (the key wrapped by a passphrase), or the key as 32 "
                     "or 64 hexadecimal digits. It must be a regular file only you can read (chmod 600). A "
                     "plain one is created with a new random key when it does not exist and the storage "
                     "folder is empty. "
                     "Default: $XDG_CONFIG_HOME/norvex/key, that is ~/.config/norvex/key");
  // Any text other than the two protocol names is rejected while parsing. An option that is not
  // given is never checked, and the method then comes from the key.
  command
      .add_option("-m,--method", options.method,
                  "Encryption method for the files. Default: from the key's length; AES_CTR_256 for a new key")
      ->check(CLI::IsMember({daemon::protocol::methodAesCtr128, daemon::protocol::methodAesCtr256}));
  // capture_default_str shows MountOptions' starting label, "Norvex", in the help.
  command.add_option("-l,--label", options.label, "Volume label the drive reports")->capture_default_str();
  command
      .add_option("-q,--quota", options.quota,
                  "Size of the drive in bytes; K, M, G or T may follow (powers of 1024). Free space "
                  "is the quota minus what the storage uses, bounded by the disk. "
                  "Default: the size of the disk that holds the storage folder")
      ->check([](const std::string& text) {
        // A CLI11 validator returns an empty string for valid input and a message otherwise.
        // Because this check rejects every text that parseByteCount refuses, prepareMount can
        // dereference parseByteCount's result without testing it.
        return parseByteCount(text) ? std::string() : std::string("expected a byte count such as 1048576 or 20G");
      });
  command
      .add_option("--log-level", options.logLevel,
                  "Daemon log level: FATAL, ERROR, WARNING, INFO, DEBUG or VERB (the first letter counts)")
      ->capture_default_str();
  command.add_option("--log-file", options.logFile, "Also write the daemon's log to this rolling file");
  command.add_flag("--log-console", options.logConsole,
                   "Show the daemon's log on this terminal (with --foreground) instead of writing it to "
                   "$XDG_STATE_HOME/norvex/logs/ (~/.local/state/norvex/logs/)");
  command.add_flag("-f,--foreground", options.foreground, "Stay in the foreground until Ctrl-C unmounts the drive");
  command.add_flag("-r,--read-only", options.readOnly, "Mount the drive read-only");
  command.add_flag("--allow-nonempty", options.allowNonEmpty,
                   "Mount over a folder that holds files (they are hidden while the drive is mounted)");
  // The mount helper's translation always adds this flag, so drives mounted by mount(8) keep their
  // mount point folder.
  command.add_flag("--keep-mountpoint", options.keepMountPoint,
                   "Leave the mount point folder in place after the unmount (as mount.fuse.norvex does for "
                   "/etc/fstab)");
  addPassphraseOptions(command, options.passFile, options.extpass);
  command
      .add_option("-o,--fuse-options", options.fuseOptions,
                  "Extra mount options, comma-separated, for example allow_other to let other users "
                  "in (that needs user_allow_other in /etc/fuse.conf); suid and dev are refused")
      ->check([](const std::string& text) {
        // An empty result lets the text through. Otherwise the parse fails with the platform's
        // message about the refused option.
        const auto refused = daemon::refusedMountOption(text);
        return refused ? daemon::refusedMountOptionMessage(*refused) : std::string();
      });
  // main runs the session in the foreground whenever this flag or --foreground is set.
  command.add_flag("-c,--console", options.console,
                   "Read commands from standard input: exit, exit clean, log LEVEL, size BYTES, help "
                   "(implies --foreground)");
  command.add_option("--daemon", options.daemonProgram, "The daemon program to run. Default: norvexd beside norvex");
}

void addPassphraseOptions(CLI::App& command, std::string& passFile, std::string& extpass) {
  auto* file = command.add_option("--passfile", passFile, "Read the passphrase from the first line of FILE");
  auto* program = command.add_option("--extpass", extpass,
                                     "Run COMMAND through /bin/sh -c and read the passphrase from the first line "
                                     "it prints");
  // Giving both options is a parse error. An empty string in either one means it was not given.
  file->excludes(program);
}

std::optional<std::uint64_t> parseByteCount(const std::string& text) {
  // Counts the leading digits first; the suffix check and the conversion both work from that
  // count.
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    ++digits;
  }
  // At most 19 digits always fits a std::uint64_t (its largest value has 20 digits), so
  // std::stoull cannot throw. At most one character may follow the digits. "", "G", "1.5G" and
  // "20GB" all fail here.
  if (digits == 0 || digits > 19 || text.size() > digits + 1) {
    return std::nullopt;
  }
  std::uint64_t value = std::stoull(text.substr(0, digits));
  int shift = 0;
  // The suffix may be upper or lower case; without one the number counts as bytes (shift 0).
  if (text.size() == digits + 1) {
    switch (text.back()) {
    case 'K':
    case 'k': shift = 10; break;
    case 'M':
    case 'm': shift = 20; break;
    case 'G':
    case 'g': shift = 30; break;
    case 'T':
    case 't': shift = 40; break;
    default: return std::nullopt;
    }
  }
  // The daemon holds the quota as a signed 64-bit number.
  if (value > (static_cast<std::uint64_t>(INT64_MAX) >> shift)) {
    return std::nullopt;
  }
  return value << shift;
}

} // namespace norvex::tool
