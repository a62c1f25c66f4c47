#!/bin/bash
# Builds the Debian package (cpack -G DEB), installs it into a clean Debian 12 root
# (../shared/tools/fresh-machine.sh), mounts and unmounts a drive there with the package's files
# alone (mount -t fuse.norvex, umount, norvex mount and unmount), reads it without a mount (norvex
# ls, cat and export), and purges it, checking that none of its files stays. Needs root; the first run bootstraps the clean root (several minutes).
# Usage: scripts/package-test.sh [BUILD_DIR]     (default: build-package, configured for /usr)
set -euo pipefail

say() { echo "[package-test $(date -u +%H:%M:%S)] $*" >&2; }

if [ "${1:-}" = --inside ]; then
  # --- in the clean root: only the package and Debian's own packages ---
  deb=$2
  say "installing $deb"
  apt-get update -qq
  apt-get install -y -qq "$deb" >/dev/null
  dpkg -L norvex >/tmp/norvex.files
  for file in /usr/bin/norvex /usr/bin/norvexd /usr/sbin/mount.fuse.norvex /usr/lib/systemd/user/norvex@.service \
    /usr/share/man/man1/norvex.1 /usr/share/man/man8/norvexd.8 /usr/share/man/man8/mount.fuse.norvex.8 \
    /usr/share/bash-completion/completions/norvex; do
    grep -qx "$file" /tmp/norvex.files || { say "the package lacks $file"; exit 1; }
  done
  dpkg -s norvex | grep '^Depends:'
  work=$(mktemp -d /tmp/drive.XXXXXX)
  cd "$work"
  (umask 077 && echo 'package passphrase' >pass)
  norvex init "$work/storage" -k "$work/key" --passfile "$work/pass" --scrypt-n 10 >/dev/null
  mkdir mnt
  say "mount -t fuse.norvex, umount"
  mount -t fuse.norvex "$work/storage" "$work/mnt" -o "key-file=$work/key,passfile=$work/pass" | tee mount.out
  grep -q "^$work/storage $work/mnt fuse.norvex " /proc/mounts
  echo "through the package" >mnt/note
  daemon=$(sed -n 's/.*(norvexd pid \([0-9]*\),.*/\1/p' mount.out)
  umount "$work/mnt"
  for _ in $(seq 1 100); do kill -0 "$daemon" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$daemon" 2>/dev/null; then say "norvexd still runs after umount"; exit 1; fi
  [ -d mnt ]
  say "norvex mount, norvex unmount"
  norvex mount "$work/storage" "$work/drive" -k "$work/key" --passfile "$work/pass"
  [ "$(cat drive/note)" = "through the package" ]
  norvex unmount "$work/drive"
  say "norvex ls, cat and export without a mount (export's tar stream through the package's libarchive)"
  norvex ls "$work/storage" -k "$work/key" --passfile "$work/pass" | grep -q ' note$'
  [ "$(norvex cat "$work/storage" note -k "$work/key" --passfile "$work/pass")" = "through the package" ]
  norvex export "$work/storage" - -k "$work/key" --passfile "$work/pass" 2>/dev/null | tar -xOf - note |
    grep -qx "through the package"
  say "purging"
  apt-get purge -y -qq norvex >/dev/null
  if dpkg -s norvex >/dev/null 2>&1; then say "norvex is still installed"; exit 1; fi
  left=0
  while read -r path; do
    if [ -f "$path" ] || [ -L "$path" ]; then
      say "left behind: $path"
      left=1
    fi
  done </tmp/norvex.files
  [ $left = 0 ]
  say "PASS: installed, mounted, unmounted and purged"
  exit 0
fi

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build-package}
FRESH=${NORVEX_FRESH_MACHINE:-$ROOT/../shared/tools/fresh-machine.sh}
[ "$(id -u)" = 0 ] || { say "needs root (the clean root is made with debootstrap and chroot)"; exit 1; }
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
say "building the package in $BUILD"
# Only the installed programs are built: cpack then installs without building everything else.
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DNORVEX_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "${launcher[@]}" >/dev/null
cmake --build "$BUILD" --target norvex norvexd
rm -f "$BUILD"/norvex_*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null)
deb=$(ls "$BUILD"/norvex_*.deb)
dpkg-deb --info "$deb" | sed -n '/Depends/p'
dpkg-deb --contents "$deb"

shared=$(mktemp -d /tmp/norvex-package.XXXXXX)
trap 'rm -rf "$shared"' EXIT
cp "$deb" "$shared/"
say "installing, using and purging it in a clean Debian 12 root"
"$FRESH" --timeout 1200 "$ROOT" "$shared" -- bash scripts/package-test.sh --inside "/ci/shared/$(basename "$deb")"
