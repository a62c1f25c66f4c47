// norvex: the controlling application of norvexd. It mounts an encrypted drive and steers the
// daemon over the control socket until the drive is unmounted.

#include "mount_options.h"
#include "mount_plan.h"
#include "mount_session.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>

namespace {

const char* const footer =
    R"(Exit codes: 0 when the drive was mounted and unmounted normally; 1 when norvex itself could
not set up the mount (the message says why); otherwise the exit code of norvexd:
  209 stopped before the drive was mounted   210 mount point could not be prepared
  211-216 the drive could not be mounted      217 the daemon stopped on an error (see its log)
and 128 + N when signal N ended norvexd.

The first Ctrl-C (or SIGTERM, SIGHUP) unmounts the drive and stops norvexd; a second one sends it
SIGTERM, a third one kills it.)";

const char* const mountFooter = R"(Examples:
  norvex mount                       mount the default drive (first use creates its key)
  norvex mount ~/vault ~/Vault       a storage folder of your own, mounted at ~/Vault
  norvex mount -o allow_other        let other users in (needs user_allow_other in /etc/fuse.conf)
  norvex mount --console             steer the daemon by typing commands

The key file holds the drive's only key: without it the stored files cannot be read. Keep a copy
somewhere safe. A storage folder that already holds files is never given a new key.

While the drive is mounted, norvex reports the storage folder's used size to norvexd whenever it
changes; the drive's free space is the quota minus that size, bounded by the disk.)";

} // namespace

int main(int argc, char** argv) {
  CLI::App app{"norvex: mounts an encrypted storage folder as a drive, through the daemon norvexd"};
  app.footer(footer);
  app.require_subcommand(1);

  norvex::tool::MountOptions options;
  CLI::App* mount = app.add_subcommand("mount", "Mount a storage folder as an encrypted drive until Ctrl-C");
  mount->footer(mountFooter);
  norvex::tool::addMountOptions(*mount, options);

  CLI11_PARSE(app, argc, argv);

  try {
    const norvex::tool::MountPlan plan = norvex::tool::prepareMount(options);
    if (plan.keyCreated) {
      std::cout << "Created a new key in " << plan.keyFile << " (keep a copy: without it the drive cannot be read)."
                << std::endl;
    }
    return norvex::tool::runMountSession(plan, options.console);
  } catch (const std::exception& error) {
    std::cerr << "norvex: " << error.what() << std::endl;
    return 1;
  }
}
