// norvex: the controlling application of norvexd. It makes a drive's key, mounts an encrypted
// drive and steers the daemon over the control socket until the drive is unmounted.

#include "adopt_command.h"
#include "drive_commands.h"
#include "host/background.h"
#include "host/core_dumps.h"
#include "host/home_variable.h"
#include "mount_helper.h"
#include "mount_options.h"
#include "mount_plan.h"
#include "mount_session.h"
#include "platform/process/stop_signals.h"
#include "storage_check.h"
#include "storage_files.h"

#include <CLI/CLI.hpp>

#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#ifndef NORVEX_VERSION
// The version text is pasted into the --version string by literal concatenation, so a build
// without a definition prints "norvex unknown".
#define NORVEX_VERSION "unknown"
#endif

namespace {

// Help footer of the top-level command. Its exit code list must match what main returns: 1 from
// the catch blocks, CLI11's own codes for a parse failure, and codes passed through from the mount
// session or the background child.
const char* const footer =
    R"(Everyday use:
  norvex init                        make the default storage folder and its passphrase-protected key
  norvex mount                       mount it at ~/Norvex (asks for the passphrase)
  norvex status                      list your mounted drives
  norvex unmount                     unmount it (refused while in use; --lazy detaches at once)
  norvex passwd                      change the passphrase
  norvex check [--repair]            report (and settle) what a file-sync service left in the storage folder
  norvex ls STORAGE [PATH]           list a folder of the drive without mounting it (also cat, export, import)

Exit codes: 0 when the command did what it was asked; 1 when norvex itself could not do it (the
message says why); 105, 106 and 109 for a command line it could not read (with a message);
otherwise the exit code of norvexd:
  209 stopped before the drive was mounted   210 mount point could not be prepared
  211-216 the drive could not be mounted      217 the daemon stopped on an error (see its log)
  219 the storage folder is in use            220 its .iv_list is not a regular file
  221 the key does not open the storage       222 the cipher library failed its check
and 128 + N when signal N ended norvexd.)";

// Shown only under `norvex mount --help`, where it is set on the mount subcommand.
const char* const mountFooter = R"(Examples:
  norvex mount                       mount the default drive (first use without init makes a plain key)
  norvex mount ~/vault ~/Vault -k ~/.config/norvex/vault.key
                                     a storage folder of your own, mounted at ~/Vault
  norvex mount --passfile FILE       read the passphrase from a file instead of the terminal
  norvex mount -o allow_other        let other users in (needs user_allow_other in /etc/fuse.conf)
  norvex mount --foreground          stay in the foreground; Ctrl-C unmounts
  norvex mount --console             steer the daemon by typing commands

norvex goes to the background once the drive is ready; norvex unmount ends it. In the foreground the
first Ctrl-C (or SIGTERM, SIGHUP) unmounts the drive and stops norvexd once the files still open
there are closed; a second one sends it SIGTERM, which closes them at once, a third one kills it.

The key file holds the drive's only key: without it the stored files cannot be read. Keep a copy
somewhere safe. A storage folder that already holds files is never given a new key.

While the drive is mounted, norvex reports the storage folder's used size to norvexd whenever it
changes; the drive's free space is the quota minus that size, bounded by the disk.)";

// The option holds the exponent, not N: main later turns 17 into N = 1 << 17 = 131072. CLI::Range
// rejects anything outside 10 to 22 while parsing, so that shift always fits the 64-bit N.
// capture_default_str shows the caller's starting value (17) in the help.
void addScryptOption(CLI::App& command, unsigned& logN) {
  command
      .add_option("--scrypt-n", logN,
                  "scrypt cost as a power of two (N = 2^VALUE, 10 to 22): each step doubles the time and memory "
                  "the passphrase check takes (17: about 128 MiB)")
      ->check(CLI::Range(10u, 22u))
      ->capture_default_str();
}

// The storage folder and the key options of `mount`, for the commands that open a storage folder
// without mounting it.
void addStorageAccess(CLI::App& command, norvex::tool::StorageAccess& access) {
  using norvex::tool::addPassphraseOptions;
  // Uses the same names as the mount command, so ls, cat, export and import read like mount. Here
  // the storage folder is required, so these commands have no default folder.
  command.add_option("storage", access.storage, "The storage folder")->required();
  command.add_option("-k,--key-file", access.keyFile, "The key file. Default: $XDG_CONFIG_HOME/norvex/key");
  command.add_option("-m,--method", access.method, "Encryption method. Default: from the key's length")
      ->check(CLI::IsMember({"AES_CTR_128", "AES_CTR_256"}));
  // Fills the passphrase source inside `access`; giving both --passfile and --extpass is a parse
  // error.
  addPassphraseOptions(command, access.passphrase.file, access.passphrase.command);
}

// Used as it stands by ls and cat, and as the first part of the export and import footers.
const char* const directFooter =
    "Reads and writes the storage folder without mounting it, through the same code a mounted drive uses. "
    "The storage folder is locked meanwhile: it cannot be mounted, and these commands refuse it while it is mounted.";

} // namespace

int main(int argc, char** argv) {
  using namespace norvex::tool;
  // Run by mount(8) as mount.fuse.norvex: the same mount command, spelled as a mount helper's call.
  std::vector<std::string> helperArguments;
  // helperArgv points into the strings of helperArguments, so both vectors live at function scope
  // and stay alive until parsing has finished with them.
  std::vector<char*> helperArgv;
  // The argc check keeps argv[0] from being read when argc is zero.
  if (argc > 0 && isMountHelper(argv[0])) {
    try {
      // Skips the program name. Any refusal from the translation (unknown option, wrong type,
      // misplaced argument) is printed under the helper's name and ends with exit code 1.
      const MountHelperCall call = translateMountHelperCall(std::vector<std::string>(argv + 1, argv + argc));
      // mount -f only asks whether the call would work, so a translation that succeeds is reported
      // as success and nothing is mounted.
      if (call.fake) {
        return 0;
      }
      helperArguments = call.norvexArguments;
    } catch (const std::exception& error) {
      std::cerr << mountHelperName << ": " << error.what() << std::endl;
      return 1;
    }
    ensureHomeVariable();
    // Keeps the original program name, then appends the translated words ("mount", STORAGE,
    // MOUNTPOINT, "--keep-mountpoint", ...). From here on, parsing sees just what a typed `norvex
    // mount` call would give it.
    helperArgv.push_back(argv[0]);
    for (auto& argument : helperArguments) {
      // std::string::data() returns a writable char* since C++17, which is the element type argv
      // needs.
      helperArgv.push_back(argument.data());
    }
    argc = static_cast<int>(helperArgv.size());
    argv = helperArgv.data();
  }

  CLI::App app{"norvex: mounts an encrypted storage folder as a drive, through the daemon norvexd"};
  app.footer(footer);
  app.set_version_flag("-V,--version", "norvex " NORVEX_VERSION);
  // With the value 1, CLI11 demands exactly one subcommand. So when none of the other commands was
  // parsed, mount was, and the dispatch below falls through to mount on that basis.
  app.require_subcommand(1);

  // Filled in by CLI11 during parsing; only read once every other subcommand has been ruled out.
  MountOptions options;
  CLI::App* mount = app.add_subcommand("mount", "Mount a storage folder as an encrypted drive");
  mount->footer(mountFooter);
  addMountOptions(*mount, options);

  InitOptions init;
  // The exponent; the default of 17 shows in the help and becomes N only after parsing.
  unsigned initLogN = 17;
  CLI::App* initCommand =
      app.add_subcommand("init", "Make a storage folder and a new key for it, protected by a passphrase");
  initCommand->add_option("storage", init.storage,
                          "The storage folder to make (it must be missing or empty). Default: "
                          "$XDG_DATA_HOME/norvex/storage, that is ~/.local/share/norvex/storage");
  initCommand->add_option("-k,--key-file", init.keyFile,
                          "Where to write the key file (it must not exist). Default: $XDG_CONFIG_HOME/norvex/key");
  initCommand->add_option("-m,--method", init.method, "Encryption method for the files. Default: AES_CTR_256")
      ->check(CLI::IsMember({"AES_CTR_128", "AES_CTR_256"}));
  addPassphraseOptions(*initCommand, init.passphrase.file, init.passphrase.command);
  addScryptOption(*initCommand, initLogN);

  PasswdOptions passwd;
  // Kept apart from the init exponent because each subcommand binds its own variable.
  unsigned passwdLogN = 17;
  CLI::App* passwdCommand =
      app.add_subcommand("passwd", "Change the passphrase of a key file (a plain key file gets its first passphrase)");
  passwdCommand->add_option("-k,--key-file", passwd.keyFile, "The key file. Default: $XDG_CONFIG_HOME/norvex/key");
  addPassphraseOptions(*passwdCommand, passwd.oldPassphrase.file, passwd.oldPassphrase.command);
  passwdCommand->add_option("--new-passfile", passwd.newPassphrase.file,
                            "Read the new passphrase from the first line of FILE");
  addScryptOption(*passwdCommand, passwdLogN);

  // Stays empty when no mount point is given; runUnmount receives the empty string as it is.
  std::string unmountPoint;
  CLI::App* unmountCommand = app.add_subcommand("unmount", "Unmount a drive that norvex mounted");
  unmountCommand->alias("umount");
  unmountCommand->add_option("mountpoint", unmountPoint, "The drive's mount point. Default: your only mounted drive");
  bool unmountLazy = false;
  unmountCommand->add_flag("-z,--lazy", unmountLazy,
                           "Detach the drive now even while it is in use; files still open are served until closed");

  CLI::App* statusCommand = app.add_subcommand("status", "List your mounted drives");

  CheckOptions check;
  CLI::App* checkCommand = app.add_subcommand(
      "check", "Report what a storage folder holds and the conflicts a file-sync service left in it (read-only)");
  checkCommand->add_option("storage", check.storage, "The storage folder. Default: $XDG_DATA_HOME/norvex/storage");
  checkCommand->add_option("-k,--key-file", check.keyFile, "The key file. Default: $XDG_CONFIG_HOME/norvex/key");
  addPassphraseOptions(*checkCommand, check.passphrase.file, check.passphrase.command);
  checkCommand->add_flag("--repair", check.repair,
                         "Merge conflict copies of the name list and make conflict copies of files ordinary files "
                         "under the names the drive shows them by, where that is unambiguous");

  AdoptOptions adopt;
  CLI::App* adoptCommand = app.add_subcommand(
      "adopt", "Trust the links, modes and owners a storage folder made before this version holds (once, right after "
               "upgrading, before the folder syncs again)");
  adoptCommand->add_option("storage", adopt.storage,
                           "The storage folder. Default: $XDG_DATA_HOME/norvex/storage, that is "
                           "~/.local/share/norvex/storage");
  adoptCommand->add_option("-k,--key-file", adopt.keyFile, "The key file. Default: $XDG_CONFIG_HOME/norvex/key");
  adoptCommand->add_option("-m,--method", adopt.method, "Encryption method. Default: from the key's length")
      ->check(CLI::IsMember({"AES_CTR_128", "AES_CTR_256"}));
  addPassphraseOptions(*adoptCommand, adopt.passphrase.file, adopt.passphrase.command);

  StorageAccess lsAccess;
  std::string lsPath;
  CLI::App* lsCommand = app.add_subcommand("ls", "List a folder (or one item) of a drive without mounting it");
  lsCommand->footer(directFooter);
  addStorageAccess(*lsCommand, lsAccess);
  lsCommand->add_option("path", lsPath, "The folder or item in the drive. Default: its top folder");

  StorageAccess catAccess;
  std::string catPath;
  CLI::App* catCommand =
      app.add_subcommand("cat", "Write a file of a drive to the standard output without mounting it");
  catCommand->footer(directFooter);
  addStorageAccess(*catCommand, catAccess);
  catCommand->add_option("path", catPath, "The file in the drive")->required();

  StorageAccess exportAccess;
  // One or two words, "[PATH] DEST". required and expected(1, 2) make sure the list holds one or
  // two entries when the export branch reads it.
  std::vector<std::string> exportPlaces;
  CLI::App* exportCommand = app.add_subcommand(
      "export", "Copy a drive's files (everything, or PATH) to a plain folder, or as a tar stream to the standard "
                "output when DEST is -, without mounting it");
  exportCommand->footer(std::string(directFooter) +
                        "\nA file already at DEST with the same size and modification time is skipped; any other is "
                        "overwritten, so running it again brings DEST up to date. Modes, link targets and "
                        "modification times are carried over, owners too when run as root.");
  addStorageAccess(*exportCommand, exportAccess);
  exportCommand->add_option("places", exportPlaces, "[PATH] DEST: the item in the drive (default: all), where to")
      ->required()
      ->expected(1, 2);

  StorageAccess importAccess;
  std::string importSource;
  std::string importPath;
  CLI::App* importCommand = app.add_subcommand(
      "import", "Copy a plain file or folder into a drive (its top folder, or PATH) without mounting it");
  importCommand->footer(std::string(directFooter) +
                        "\nA file already in the drive with the same size and modification time is skipped; any "
                        "other is overwritten. Links are stored as links, never followed.");
  addStorageAccess(*importCommand, importAccess);
  importCommand->add_option("source", importSource, "The plain file or folder")->required();
  importCommand->add_option("path", importPath, "Where in the drive. Default: its top folder");

  // On a parse error, --help or --version, the macro returns from main with CLI11's exit code.
  // This happens before any key or passphrase has been touched.
  CLI11_PARSE(app, argc, argv);

  // Before any key or passphrase is read: no core file may ever hold them, in the background
  // process that serves a drive least of all.
  if (const int error = keepOutOfCoreDumps(); error != 0) {
    std::cerr << "norvex: warning: could not keep the key out of core dumps: " << std::strerror(error) << std::endl;
  }

  // Every command runs inside this try, so an exception from any of them becomes the "norvex: ..."
  // message and exit code 1, as the footer promises.
  try {
    if (initCommand->parsed()) {
      // Example: initLogN 17 gives 1 << 17 = 131072. std::uint64_t{1} makes the shift 64-bit, and
      // the range check caps the exponent at 22.
      init.scrypt.n = std::uint64_t{1} << initLogN;
      return runInit(init, std::cout);
    }
    if (passwdCommand->parsed()) {
      passwd.scrypt.n = std::uint64_t{1} << passwdLogN;
      return runPasswd(passwd, std::cout);
    }
    if (unmountCommand->parsed()) {
      return runUnmount(unmountPoint, unmountLazy, std::cout);
    }
    if (statusCommand->parsed()) {
      return runStatus(std::cout);
    }
    if (checkCommand->parsed()) {
      return runCheck(check, std::cout);
    }
    if (adoptCommand->parsed()) {
      return runAdopt(adopt, std::cout);
    }
    if (lsCommand->parsed()) {
      return runList(lsAccess, lsPath, std::cout);
    }
    if (catCommand->parsed()) {
      return runCat(catAccess, catPath, std::cout);
    }
    if (exportCommand->parsed()) {
      // Two words mean PATH then DEST; one word is DEST alone, and the empty path stands for the
      // whole drive. Example: `export S docs out` gives path "docs" and destination "out"; `export
      // S -` gives path "" and a tar stream.
      const std::string path = exportPlaces.size() == 2 ? exportPlaces[0] : "";
      // A tar stream owns the standard output: the closing count goes to standard error.
      const bool toTar = exportPlaces.back() == "-";
      // Whichever stream takes the report, error output always goes to standard error.
      return runExport(exportAccess, path, exportPlaces.back(), toTar ? std::cerr : std::cout, std::cerr);
    }
    if (importCommand->parsed()) {
      return runImport(importAccess, importSource, importPath, std::cout, std::cerr);
    }

    // Only mount reaches here. Places, the mount point check, the key (which may ask for a
    // passphrase or create a key) and the quota are all settled in this process, before anything
    // runs in the background, so prompts and refusals reach the terminal.
    const MountPlan plan = prepareMount(options);
    if (!plan.mountNotice.empty()) {
      std::cout << plan.mountNotice << std::endl;
    }
    // adoptionNotice gives an optional text; it is printed only when it holds one.
    if (const auto notice = adoptionNotice(plan.storage)) {
      std::cout << *notice << std::endl;
    }
    if (plan.keyCreated) {
      std::cout << "Created a new key in " << plan.keyFile << " (keep a copy: without it the drive cannot be read)."
                << std::endl;
    }
    // --console implies the foreground. The session runs in this process with no Background, so
    // the pointer is nullptr.
    if (options.foreground || options.console) {
      return runMountSession(plan, SessionOptions{options.console, nullptr});
    }
    // The stop signal handlers are installed only on the background path, before
    // Background::start.
    norvex::daemon::installStopSignalHandlers();
    Background background = Background::start();
    // The child runs the session and is handed &background so that it can report readiness. Its
    // exceptions are caught here, printed, and turned into exit code 1.
    if (background.isChild()) {
      try {
        return runMountSession(plan, SessionOptions{false, &background});
      } catch (const std::exception& error) {
        std::cerr << "norvex: " << error.what() << std::endl;
        return 1;
      }
    }
    // The parent's exit code starts at 1 and is returned as it stands if awaitReady does not set
    // another.
    int exitCode = 1;
    // When awaitReady returns a message, the drive is ready: the parent prints it and exits 0,
    // leaving the child to serve the drive. Otherwise the parent exits with the code awaitReady
    // gave back.
    if (const auto message = background.awaitReady(exitCode)) {
      std::cout << *message << std::flush;
      return 0;
    }
    return exitCode;
  } catch (const std::exception& error) {
    // Turns every failure in a command into exit code 1, the footer's "norvex itself could not do
    // it".
    std::cerr << "norvex: " << error.what() << std::endl;
    return 1;
  }
}
