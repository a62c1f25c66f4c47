#!/usr/bin/env bash
# Mounts an encrypted drive: installs the Debian packages the build needs that are missing or older
# than it needs, builds norvex and norvexd in build/, and runs `norvex mount` with the arguments
# given (none: the default drive at ~/Norvex). The drive stays mounted in the background until
# `build/bin/norvex unmount`; with --foreground, Ctrl-C unmounts it. Says what it does as it goes.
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

say() { echo "mount.sh: $*" >&2; }

# What building and running the drive needs, each with the least version where one matters
# (CMake 3.25 for the build files, OpenSSL 3 for the cipher library). The development tools of
# scripts/bootstrap.sh (formatting, fuzzing, benchmarks) are not needed here.
needed=(
  build-essential "cmake 3.25" ninja-build pkg-config "libssl-dev 3" libfuse3-dev fuse3 libspdlog-dev libfmt-dev
  picojson-dev libcli11-dev libgtest-dev libgmock-dev
)
missing=()
for entry in "${needed[@]}"; do
  read -r name least <<<"$entry"
  version=$(dpkg-query -W -f='${Status} ${Version}' "$name" 2>/dev/null | awk '$3 == "installed" {print $4}')
  if [[ -z "$version" ]] || { [[ -n "${least:-}" ]] && dpkg --compare-versions "$version" lt "$least"; }; then
    missing+=("$name")
  fi
done

if [[ ${#missing[@]} -gt 0 ]]; then
  if [[ "$(id -u)" -ne 0 ]]; then
    say "missing or too old: ${missing[*]}"
    say "install them as root, then run this again: apt-get install -y --no-install-recommends ${missing[*]}"
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # Waits for another apt that holds the lock instead of failing at once.
  apt_get=(apt-get -o DPkg::Lock::Timeout=120)
  say "installing ${missing[*]}"
  if ! "${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
    # The package lists may be missing or old: read them once, then try again.
    say "reading the package lists (apt-get update)"
    "${apt_get[@]}" update -qq
    "${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi

if [[ ! -f build/build.ninja ]]; then
  say "configuring the build in build/"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVEX_BENCH=OFF >/dev/null
fi
say "building norvex and norvexd (build/bin/)"
cmake --build build -j "$(nproc)" --target norvex norvexd
if ! command -v norvex >/dev/null; then
  say "norvex is not on your PATH: run it as $(pwd)/build/bin/norvex (for example build/bin/norvex status),"
  say "or install it for yourself with: cmake --install build --prefix ~/.local"
fi

say "mounting: norvex mount $*"
exec build/bin/norvex mount "$@"
