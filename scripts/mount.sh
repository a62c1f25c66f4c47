#!/usr/bin/env bash
# Mounts an encrypted drive: installs what is missing, builds, and runs `norvex mount` with the
# arguments given (none: the default drive at ~/Norvex). The drive stays mounted in the background
# until `build/bin/norvex unmount`; with --foreground, Ctrl-C unmounts it.
#   scripts/mount.sh                      the default drive
#   scripts/mount.sh ~/vault ~/Vault      a storage folder of your own at a mount point of your own
#   scripts/mount.sh --help               every option (without installing or building anything)
set -euo pipefail
cd "$(dirname "$0")/.."

for argument in "$@"; do
  if [[ "$argument" == "-h" || "$argument" == "--help" ]]; then
    sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
    if [[ -x build/bin/norvex ]]; then
      echo
      build/bin/norvex mount --help
    else
      echo
      echo "Every option of norvex mount is listed by: man norvex, or build/bin/norvex mount --help once built."
    fi
    exit 0
  fi
done

scripts/bootstrap.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target norvex norvexd

exec build/bin/norvex mount "$@"
