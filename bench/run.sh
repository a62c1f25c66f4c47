#!/usr/bin/env bash
# Runs every benchmark on this machine and writes the tables into BENCHMARKS.md (repository root),
# with every measurement in bench/results/:
#   1. in process: bench_encrypted_file and bench_names (Google Benchmark, JSON), raw OpenSSL
#      AES-CTR as the limit;
#   2. mounted: the same workload on norvex, gocryptfs, securefs, bindfs and a plain folder,
#      interleaved, repeated (median reported), plus norvexd's memory with 100,000 names and its
#      system calls for one stat, chmod, create, rename and unlink (bench/lib/system_calls.sh).
# Needs root (package installs, dropping caches, FUSE, strace). Takes about 15 minutes, after
# waiting up to 10 minutes for the load average to fall below 1.5.
#   bench/run.sh [--reps N] [--targets "norvex plain ..."] [--max-wait SECONDS] [--out DIR] [--quick]
#                [--build DIR]
# --out DIR writes results and the report into DIR instead; --quick shrinks the workload for a
# trial run of the script itself (its numbers are not comparable); --build DIR builds the
# programs in that CMake tree instead of build-bench/ (a Release or RelWithDebInfo one).
set -euo pipefail
REPO=$(cd "$(dirname "$0")/.." && pwd)
cd "$REPO"
source bench/lib/common.sh
source bench/lib/targets.sh
source bench/lib/workload.sh
source bench/lib/name_memory.sh
source bench/lib/system_calls.sh

REPS=3
TARGETS="norvex gocryptfs securefs bindfs plain"
MAX_WAIT=600
OUT=
QUICK=no
BUILD=$REPO/build-bench
NAME_COUNT=100000
SYSCALL_COUNT=1000
DOCS_SOURCE=/usr/share/doc
while [ $# -gt 0 ]; do
  case $1 in
  --reps) REPS=$2; shift 2 ;;
  --targets) TARGETS=$2; shift 2 ;;
  --max-wait) MAX_WAIT=$2; shift 2 ;;
  --out) OUT=$2; shift 2 ;;
  --quick) QUICK=yes; shift ;;
  --build) BUILD=$2; shift 2 ;;
  -h | --help) sed -n '2,16p' "$0"; exit 0 ;;
  *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
choose_results "$OUT"
if [ "$QUICK" = yes ]; then
  SEQ_MIB=64 NAME_COUNT=10000 SQLITE_ROWS=5000 SQLITE_TRANSACTIONS=10 SYSCALL_COUNT=100
  DOCS_SOURCE=/usr/share/doc/dpkg
fi

# Packages: the peers and the tools of the workload, from Debian; a peer Debian does not have is
# left out.
NOTES=()
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >/dev/null || say "apt-get update failed; using the package lists as they are"
TOOLS="fio jq sqlite3 rsync git strace"
for package in $TOOLS gocryptfs securefs bindfs; do
  dpkg -s "$package" >/dev/null 2>&1 && continue
  if [ -n "$(apt-cache policy "$package" | sed -n 's/^ *Candidate: //p' | grep -v '(none)')" ]; then
    apt-get install -y -qq "$package" >/dev/null
  else
    if grep -qw "$package" <<<"$TOOLS"; then
      echo "$package is not available from Debian here" >&2
      exit 1
    fi
    NOTES+=("$package is not available from Debian's packages on this machine: its column is left out.")
    TARGETS=$(tr ' ' '\n' <<<"$TARGETS" | grep -vx "$package" | tr '\n' ' ')
  fi
done

# Build (own build folder unless --build, only what is run).
if [ -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$REPO" -B "$BUILD" >/dev/null
else
  cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$BUILD" norvex norvexd bench_encrypted_file bench_names bench_small_files bench_name_list bench_metadata_ops >/dev/null
NORVEX_BIN=$BUILD/bin

WORK=$(mktemp -d /var/tmp/norvex-bench.XXXXXX)
trap cleanup_everything EXIT
trap 'exit 130' INT TERM
mkdir -p "$RESULTS"
RESULTS_CSV=$RESULTS/mounted_runs.csv
echo "target,rep,metric,value" >"$RESULTS_CSV"
: >"$RESULTS/failures.txt"

# Wait for a quiet machine: load average below 1.5, at most MAX_WAIT seconds.
waited=0
while awk '{ exit !($1 >= 1.5) }' /proc/loadavg && [ "$waited" -lt "$MAX_WAIT" ]; do
  [ $((waited % 60)) -eq 0 ] && say "load $(load_average): waiting for it to fall below 1.5"
  sleep 15
  waited=$((waited + 15))
done
LOAD_START=$(load_average)
QUIET=yes
awk '{ exit !($1 >= 1.5) }' /proc/loadavg && QUIET=no
STARTED=$(date -u +%Y-%m-%dT%H:%M:%SZ)
say "start, load $LOAD_START"

# 1. In process.
say "in-process benchmarks"
IN_PROCESS_REPS=3
[ "$QUICK" = yes ] && IN_PROCESS_REPS=1
"$NORVEX_BIN/bench_encrypted_file" --benchmark_repetitions=$IN_PROCESS_REPS --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out_format=json \
  --benchmark_out="$RESULTS/in_process_encrypted_file.json" >/dev/null
"$NORVEX_BIN/bench_names" --benchmark_repetitions=$IN_PROCESS_REPS --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out_format=json \
  --benchmark_out="$RESULTS/in_process_names.json" >/dev/null

# 2. Mounted.
say "daemon memory with 0 and $NAME_COUNT names"
for count in 0 "$NAME_COUNT"; do
  measure_name_memory "$count" || echo "name memory with $count names: failed" >>"$RESULTS/failures.txt"
done

# Symbolic and hard links stored as plain copies: the drive has neither.
TREE_TAR=$WORK/tree.tar
if [ "$QUICK" = yes ]; then
  tar -chf "$TREE_TAR" --hard-dereference -C /usr/include linux
else
  tar -chf "$TREE_TAR" --hard-dereference -C /usr include
fi
TREE_FILES=$(tar -tf "$TREE_TAR" | grep -vc '/$')
TREE_BYTES=$(stat -c %s "$TREE_TAR")

# The everyday steps' inputs: the SQL of the sqlite rows, a bare copy of this repository to
# clone (its own folder, so a checkout in progress changes nothing), the documentation tree.
SQLITE_SQL=$WORK/rows.sql
write_sqlite_rows "$SQLITE_SQL"
GIT_SOURCE=$WORK/source.git
git -c safe.directory='*' clone -q --bare --no-hardlinks "$REPO" "$GIT_SOURCE"
CLONE_FILES=$(git -C "$GIT_SOURCE" ls-tree -r HEAD | wc -l)
CLONE_COMMIT=$(git -C "$GIT_SOURCE" rev-parse --short HEAD)
CLONE_BYTES=$(du -sb "$GIT_SOURCE" | cut -f1)
DOCS_FILES=$(find "$DOCS_SOURCE" -type f | wc -l)
DOCS_LINKS=$(find "$DOCS_SOURCE" -type l | wc -l)
DOCS_BYTES=$(du -sb "$DOCS_SOURCE" | cut -f1)

for rep in $(seq 1 "$REPS"); do
  for target in $TARGETS; do
    say "repetition $rep/$REPS: $target"
    if target_start "$target"; then
      run_workload "$target" "$rep" || echo "$target repetition $rep: workload failed" >>"$RESULTS/failures.txt"
      peak=$(target_peak_kib) && [ -n "$peak" ] && record "$target" "$rep" peak_rss_kib "$peak"
    else
      echo "$target repetition $rep: could not be mounted" >>"$RESULTS/failures.txt"
    fi
    target_stop "$target" || echo "$target repetition $rep: could not be unmounted" >>"$RESULTS/failures.txt"
  done
done

say "system calls of norvexd, $SYSCALL_COUNT calls of each kind"
if measure_system_calls "$SYSCALL_COUNT" "$RESULTS/syscalls.csv"; then
  /usr/bin/python3 bench/report.py --syscalls "$RESULTS" "$REPORT"
else
  echo "system calls per operation: failed" >>"$RESULTS/failures.txt"
fi

LOAD_END=$(load_average)
FINISHED=$(date -u +%Y-%m-%dT%H:%M:%SZ)
say "end, load $LOAD_END"

# Machine and run description for the report.
notes_json=$(printf '%s\n' "${NOTES[@]+"${NOTES[@]}"}" | jq -R . | jq -s 'map(select(length > 0))')
versions_json=$(dpkg-query -W -f='${Package}\t${Version}\n' gocryptfs securefs bindfs fio fuse3 libssl3 sqlite3 rsync git strace 2>/dev/null |
  jq -R 'split("\t") | {(.[0]): .[1]}' | jq -s add)
jq -n \
  --arg started "$STARTED" --arg finished "$FINISHED" \
  --arg load_start "$LOAD_START" --arg load_end "$LOAD_END" --arg quiet "$QUIET" --arg waited "$waited" \
  --arg cpu "$(lscpu | sed -n 's/^Model name: *//p' | head -1)" --arg cores "$(nproc)" \
  --arg memory "$(free -g | awk '/^Mem:/ { print $2 " GiB" }')" --arg kernel "$(uname -r)" \
  --arg debian "$(cat /etc/debian_version)" --arg virt "$(lscpu | sed -n 's/^Hypervisor vendor: *//p')" \
  --arg disk "$(df -T "$WORK" | awk 'NR == 2 { print $1 " (" $2 ")" }')" \
  --arg commit "$(git -C "$REPO" describe --always --dirty)" --arg cold "$CAN_DROP_CACHES" \
  --arg reps "$REPS" --arg in_reps "$IN_PROCESS_REPS" --arg quick "$QUICK" --arg seq_mib "$SEQ_MIB" --arg names "$NAME_COUNT" \
  --arg tree_files "$TREE_FILES" --arg tree_bytes "$TREE_BYTES" --arg targets "$TARGETS" \
  --arg sqlite_rows "$SQLITE_ROWS" --arg sqlite_transactions "$SQLITE_TRANSACTIONS" \
  --arg docs "$DOCS_SOURCE" --arg docs_files "$DOCS_FILES" --arg docs_links "$DOCS_LINKS" --arg docs_bytes "$DOCS_BYTES" \
  --arg clone_files "$CLONE_FILES" --arg clone_commit "$CLONE_COMMIT" --arg clone_bytes "$CLONE_BYTES" \
  --argjson notes "$notes_json" --argjson versions "${versions_json:-{\}}" \
  '{started: $started, finished: $finished, load_start: $load_start, load_end: $load_end,
    quiet_at_start: ($quiet == "yes"), waited_seconds: ($waited | tonumber),
    machine: {cpu: $cpu, cores: ($cores | tonumber), memory: $memory, kernel: $kernel,
              debian: $debian, hypervisor: $virt, disk: $disk},
    commit: $commit, cold_cache_dropped: ($cold == "yes"), repetitions: ($reps | tonumber), in_process_repetitions: ($in_reps | tonumber),
    quick: ($quick == "yes"), sequential_mib: ($seq_mib | tonumber), name_count: ($names | tonumber),
    tree: {files: ($tree_files | tonumber), tar_bytes: ($tree_bytes | tonumber)},
    sqlite_rows: ($sqlite_rows | tonumber), sqlite_transactions: ($sqlite_transactions | tonumber),
    docs: {source: $docs, files: ($docs_files | tonumber), links: ($docs_links | tonumber), bytes: ($docs_bytes | tonumber)},
    clone: {files: ($clone_files | tonumber), commit: $clone_commit, bytes: ($clone_bytes | tonumber)},
    targets: ($targets | split(" ") | map(select(length > 0))), notes: $notes, versions: $versions}' \
  >"$RESULTS/run.json"

/usr/bin/python3 bench/report.py "$RESULTS" "$REPORT"
say "report written to $REPORT"

cleanup_everything
trap - EXIT
if grep -q "$WORK" /proc/mounts; then
  say "a mount of this run is still there"
  exit 1
fi
