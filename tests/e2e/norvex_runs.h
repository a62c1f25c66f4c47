// A person's runs of norvex in a test: its own folders and environment (XDG places under the test's
// root), a plain key file, norvex run to its end, and every process a ready message names ended
// when the test ends, with the mount point unmounted.
#pragma once

#include "mount_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace norvex::e2e {

class NorvexRuns : public ::testing::Test {
protected:
  void TearDown() override;

  std::map<std::string, std::string> environment() const;

  // Starts norvex and lets it run; the watchdog ends it if the test forgets to.
  std::unique_ptr<Program> startNorvex(const std::vector<std::string>& arguments);
  // Runs norvex to its end; the exit code and its output. The processes a ready message names are
  // remembered and watched.
  std::pair<int, std::string> norvex(std::vector<std::string> arguments);
  // Remembers and watches the daemon and the background norvex that a ready message names, in that
  // order.
  void track(const std::string& output);

  // norvex mount STORAGE MOUNTPOINT --key-file keyFile EXTRA...
  std::pair<int, std::string> mount(const std::string& storage, const std::string& mountPoint,
                                    std::vector<std::string> extra = {});

  // A drive with kept.txt ("kept") in it, mounted once and unmounted: its key file and storage exist.
  void makeDrive();

  // The daemon's log file that norvex keeps for `mountPoint`.
  std::string daemonLog(const std::string& mountPoint) const;

  TestFolders folders;
  Watchdog watchdog{folders.mount, std::chrono::seconds(200)};
  std::string keyFile = folders.root + "/drive.key";
  std::vector<int> started;
  int runs = 0;
};

} // namespace norvex::e2e
