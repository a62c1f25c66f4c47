#!/usr/bin/env bash
# Installs the Debian packages the project needs and, as root, brings each of them up to the
# version the package source offers now: a new machine gets today's security releases (a new
# OpenSSL, say), so the build and the tests must see them too, not what an older machine kept.
# Without root it lists what is missing or out of date and the commands to run.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libssl-dev libssl3 libfuse3-dev libfuse3-3 fuse3 libspdlog-dev libfmt-dev picojson-dev libcli11-dev
  libarchive-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  attr psmisc python3 git
)

export DEBIAN_FRONTEND=noninteractive

if [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq
  # install brings listed packages that are already there up to the candidate version as well.
  apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
  exit 0
fi

# Without root: compare with the package lists as the last 'apt-get update' left them.
wanted=()
for p in "${packages[@]}"; do
  installed=$(dpkg-query -W -f='${Status} ${Version}' "$p" 2>/dev/null | awk '$3 == "installed" {print $4}')
  candidate=$(apt-cache policy "$p" 2>/dev/null | awk '/Candidate:/ {print $2}')
  if [ -z "$installed" ] || { [ -n "$candidate" ] && [ "$candidate" != "(none)" ] && [ "$candidate" != "$installed" ]; }; then
    wanted+=("$p")
  fi
done
[ ${#wanted[@]} -eq 0 ] && exit 0

echo "Missing or out of date: ${wanted[*]}" >&2
echo "Run as root: apt-get update && apt-get install -y --no-install-recommends ${wanted[*]}" >&2
exit 1
