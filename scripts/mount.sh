#!/usr/bin/env bash
# Mounts an encrypted drive: installs what is missing, builds, and runs `norvex mount` with the
# arguments given (none: the default drive at ~/Norvex). Ctrl-C unmounts it.
#   scripts/mount.sh                      the default drive
#   scripts/mount.sh ~/vault ~/Vault      a storage folder of your own at a mount point of your own
#   scripts/mount.sh --help               every option
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target norvex norvexd

exec build/bin/norvex mount "$@"
