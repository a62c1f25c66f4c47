// mount.fuse.norvex: how a call of mount(8), from the command line or an /etc/fstab line, becomes
// the norvex mount command.
#include "mount_helper.h"
#include "support/thrown_message.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace norvex::tool {
namespace {

using Arguments = std::vector<std::string>;

TEST(MountHelper, AnswersToItsNameOnly) {
  EXPECT_TRUE(isMountHelper("/sbin/mount.fuse.norvex"));
  EXPECT_TRUE(isMountHelper("mount.fuse.norvex"));
  EXPECT_FALSE(isMountHelper("/usr/bin/norvex"));
  EXPECT_FALSE(isMountHelper("/sbin/mount.fuse.norvex.old"));
}

TEST(MountHelper, TranslatesTheOptionsOfAnFstabLine) {
  struct Case {
    Arguments call;
    Arguments expected; // after "mount STORAGE MOUNTPOINT --keep-mountpoint"
  };
  const Case cases[] = {
      // A typical line: the system's options are skipped, norvex's become its own, the mount table
      // names the storage folder.
      {{"/srv/vault", "/mnt/vault", "-o",
        "rw,noauto,user,nofail,_netdev,x-systemd.automount,x-systemd.idle-timeout=60,defaults,key-file=/etc/"
        "norvex/vault.key,passfile=/etc/norvex/vault.pass"},
       {"--key-file", "/etc/norvex/vault.key", "--passfile", "/etc/norvex/vault.pass", "-o", "fsname=/srv/vault"}},
      // Mount flags and FUSE's options pass on; ro and nonempty are norvex's own flags.
      {{"/srv/vault", "/mnt/vault", "-n", "-o", "ro,allow_other,nosuid,nodev,noatime,nonempty,quota=20G,label=Box"},
       {"--read-only", "--allow-nonempty", "--quota", "20G", "--label", "Box", "-o",
        "allow_other,nosuid,nodev,noatime,fsname=/srv/vault"}},
      // The access time options reach the daemon, which keeps them.
      {{"/srv/vault", "/mnt/vault", "-o", "strictatime,nodiratime,relatime,diratime,atime"},
       {"-o", "strictatime,nodiratime,relatime,diratime,atime,fsname=/srv/vault"}},
      // A name of its own in the mount table; source= and subtype= as FUSE tooling passes them.
      {{"none", "/mnt/vault", "-t", "fuse.norvex", "-o", "source=/srv/vault,subtype=norvex,fsname=vault"},
       {"-o", "fsname=vault"}},
      // A comma in the folder's name would split the option: the default name stays.
      {{"/srv/a,b", "/mnt/vault", "-o", "user=ann,comment=x"}, {}},
      // -s: an option the helper does not know is skipped, not refused.
      {{"-sv", "/srv/vault", "/mnt/vault", "-o", "uid=1000"}, {"-o", "fsname=/srv/vault"}},
  };
  for (const auto& c : cases) {
    const MountHelperCall call = translateMountHelperCall(c.call);
    Arguments expected{"mount", c.call[0] == "none" ? "/srv/vault" : (c.call[0] == "-sv" ? c.call[1] : c.call[0]),
                       "/mnt/vault", "--keep-mountpoint"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(call.norvexArguments, expected) << c.call.back();
    EXPECT_FALSE(call.fake);
  }
  EXPECT_TRUE(translateMountHelperCall({"/srv/vault", "/mnt/vault", "-f"}).fake);
}

TEST(MountHelper, RefusesWhatItDoesNotKnowByName) {
  struct Case {
    Arguments call;
    std::string message;
  };
  const Case cases[] = {
      {{"/srv/v", "/mnt/v", "-o", "key-file=/k,uid=1000"}, "unknown option 'uid=1000'"},
      {{"/srv/v", "/mnt/v", "-o", "passfile"}, "unknown option 'passfile'"},
      {{"/srv/v", "/mnt/v", "-o", "lazytime"}, "unknown option 'lazytime'"}, // libfuse would refuse it later
      {{"/srv/v", "/mnt/v", "-o", "subtype=other"}, "subtype=other: a norvex drive's subtype is norvex"},
      {{"/srv/v", "/mnt/v", "-o", "source=/srv/w"}, "source=/srv/w differs from the storage folder /srv/v"},
      {{"/srv/v", "/mnt/v", "-t", "fuse.sshfs"}, "the type 'fuse.sshfs' is not fuse.norvex"},
      {{"/srv/v", "/mnt/v", "-x"}, "unknown flag -x"},
      {{"/srv/v", "/mnt/v", "-o"}, "-o needs a value"},
      {{"/srv/v"}, "expected STORAGE MOUNTPOINT [-o OPTIONS], as mount(8) passes them"},
      {{"/srv/v", "/mnt/v", "-N", "1234"}, "-N (another mount namespace) is not supported"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(daemon::test::thrownMessage<std::runtime_error>([&] { translateMountHelperCall(c.call); }), c.message);
  }
}

} // namespace
} // namespace norvex::tool
