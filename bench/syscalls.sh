#!/usr/bin/env bash
# Counts norvexd's system calls for one stat, chmod, create, rename and unlink of an item it
# already knows (bench/lib/system_calls.sh says how), and writes the table into its section of
# BENCHMARKS.md and into bench/results/syscalls.csv. bench/run.sh runs the same measurement.
# Needs root (strace attaches to the daemon) and /dev/fuse; installs strace from Debian if missing.
#   bench/syscalls.sh [--count N] [--out DIR] [--bin DIR]
# --count N: calls of each kind (1000); --out DIR writes the table and the report into DIR
# instead; --bin DIR takes norvex, norvexd and bench_metadata_ops from DIR instead of building
# them in build-bench/.
set -euo pipefail
REPO=$(cd "$(dirname "$0")/.." && pwd)
cd "$REPO"
source bench/lib/common.sh
source bench/lib/targets.sh
source bench/lib/system_calls.sh

COUNT=1000
OUT=
BIN=
while [ $# -gt 0 ]; do
  case $1 in
  --count) COUNT=$2; shift 2 ;;
  --out) OUT=$2; shift 2 ;;
  --bin) BIN=$2; shift 2 ;;
  -h | --help) sed -n '2,10p' "$0"; exit 0 ;;
  *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
choose_results "$OUT"

if ! command -v strace >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq strace >/dev/null
fi
if [ -z "$BIN" ]; then
  BUILD=$REPO/build-bench
  cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$BUILD" norvex norvexd bench_metadata_ops >/dev/null
  BIN=$BUILD/bin
fi
NORVEX_BIN=$(cd "$BIN" && pwd)

WORK=$(mktemp -d /var/tmp/norvex-syscalls.XXXXXX)
trap cleanup_everything EXIT
trap 'exit 130' INT TERM
mkdir -p "$RESULTS"

say "system calls of norvexd, $COUNT calls of each kind"
measure_system_calls "$COUNT" "$RESULTS/syscalls.csv"
/usr/bin/python3 bench/report.py --syscalls "$RESULTS" "$REPORT"
column -s, -t <"$RESULTS/syscalls.csv" | cut -c1-160
say "table written to $REPORT and $RESULTS/syscalls.csv"
