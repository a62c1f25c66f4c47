#!/usr/bin/env bash
# A long random workload on a mounted drive, with the daemon's memory and open descriptors
# sampled. Reports every mismatch or error the workers see, and growth of memory or descriptors.
#   scripts/soak.sh [--minutes M] [--workers N] [--sample SECONDS] [--bin DIR] [--keep]
#                   [--log-level LEVEL]
# Defaults: 30 minutes, 2 workers, a sample every 10 s, build/bin. The samples are written to
# the work folder's samples.csv; --keep leaves the work folder (printed) in place, --log-level
# writes the daemon's log at that level to its daemon.log (with --keep, to read a mismatch).
# Exit status 0 when nothing was found, 1 otherwise. Not part of CI; run as root (FUSE).
set -euo pipefail
cd "$(dirname "$0")/.."

MINUTES=30
WORKERS=2
SAMPLE=10
BIN=$PWD/build/bin
KEEP=0
while [ $# -gt 0 ]; do
  case $1 in
  --minutes) MINUTES=$2; shift 2 ;;
  --workers) WORKERS=$2; shift 2 ;;
  --sample) SAMPLE=$2; shift 2 ;;
  --bin) BIN=$(realpath "$2"); shift 2 ;;
  --keep) KEEP=1; shift ;;
  --log-level) LOG_LEVEL=$2; shift 2 ;;
  *) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done

WORK=$(mktemp -d /tmp/norvex-soak.XXXXXX)
source scripts/drive_common.sh
WORKER_PIDS=()
cleanup() {
  for pid in "${WORKER_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  drive_unmount
  if [ "$KEEP" = 1 ]; then say "work folder kept: $WORK"; else rm -rf --one-file-system "$WORK"; fi
}
trap cleanup EXIT

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# The daemon's open descriptors of files, leaving out the name list (held open from the first new
# name on for the life of the mount: one handle, not growth) and folders (the Win32 layer keeps at
# most 16 recently resolved storage folders open for a second, and they close at the next lookup
# after that). A descriptor closed while it is counted is skipped.
fd_count() {
  local list=$WORK/storage/.iv_list
  [ -e "$list" ] || list=$WORK/key # not open in the daemon: leaves nothing out
  find -L "/proc/$1/fd" -mindepth 1 -maxdepth 1 ! -type d ! -samefile "$list" 2>/dev/null | wc -l
}

drive_prepare
drive_mount
BASE_FDS=$(fd_count "$DAEMON_PID")
say "mounted: norvexd pid $DAEMON_PID, $BASE_FDS descriptors; $WORKERS workers for $MINUTES minutes"

DURATION=$(awk -v m="$MINUTES" 'BEGIN { print int(m * 60) }')
for i in $(seq 1 "$WORKERS"); do
  mkdir -p "$WORK/mnt/w$i"
  python3 scripts/drive_workload.py run "$WORK/mnt/w$i" "$DURATION" "$RANDOM$i" "$WORK/state/w$i.json" \
    >"$WORK/w$i.out" 2>&1 &
  WORKER_PIDS+=($!)
done

echo "seconds,rss_kib,descriptors" >"$WORK/samples.csv"
START=$(date +%s)
while :; do
  running=0
  for pid in "${WORKER_PIDS[@]}"; do kill -0 "$pid" 2>/dev/null && running=1; done
  kill -0 "$DAEMON_PID" 2>/dev/null || { say "norvexd is gone"; break; }
  echo "$(($(date +%s) - START)),$(rss_kib "$DAEMON_PID"),$(fd_count "$DAEMON_PID")" >>"$WORK/samples.csv"
  [ "$running" = 1 ] || break
  sleep "$SAMPLE"
done

STATUS=0
for pid in "${WORKER_PIDS[@]}"; do wait "$pid" || STATUS=1; done
WORKER_PIDS=()
cat "$WORK"/w*.out
if ! kill -0 "$DAEMON_PID" 2>/dev/null; then
  say "FAIL: the daemon ended during the soak"
  STATUS=1
fi
sleep 2 # let the kernel release the last handles
END_FDS=$(fd_count "$DAEMON_PID" 2>/dev/null || echo 0)
END_RSS=$(rss_kib "$DAEMON_PID" 2>/dev/null || echo 0)

# Memory: the mean of the last quarter of the samples against the mean of the second quarter
# (the first quarter is warm-up: caches fill). Descriptors: back to the mounted count once the
# workers are done.
SUMMARY=$(awk -F, -v base_fds="$BASE_FDS" -v end_fds="$END_FDS" -v end_rss="$END_RSS" '
  NR > 1 { n++; rss[n] = $2; fds[n] = $3; if ($2 > maxrss) maxrss = $2; if ($3 > maxfds) maxfds = $3 }
  END {
    q = int(n / 4); if (q < 1) q = 1
    for (i = q + 1; i <= 2 * q && i <= n; i++) { early += rss[i]; ne++ }
    for (i = n - q + 1; i <= n; i++) { late += rss[i]; nl++ }
    early /= (ne ? ne : 1); late /= (nl ? nl : 1)
    grew = late > early * 1.2 + 4096
    printf "samples %d, rss first %d KiB, max %d KiB, second-quarter mean %.0f KiB, last-quarter mean %.0f KiB, at end %d KiB; descriptors mounted %d, max %d, at end %d\n", n, rss[1], maxrss, early, late, end_rss, base_fds, maxfds, end_fds
    if (grew) print "GROWTH memory"
    if (end_fds > base_fds) print "GROWTH descriptors"
  }' "$WORK/samples.csv")
echo "$SUMMARY"
grep -q GROWTH <<<"$SUMMARY" && STATUS=1
grep -hE "^(MISMATCH|ERROR)" "$WORK"/w*.out >/dev/null && STATUS=1
echo "damaged name lists kept aside: $(damaged_lists)"
[ "$(damaged_lists)" = 0 ] || STATUS=1
drive_unmount
echo "soak: $([ "$STATUS" = 0 ] && echo "nothing found" || echo "PROBLEMS FOUND") (work folder $WORK)"
exit "$STATUS"
