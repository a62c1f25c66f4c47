#!/usr/bin/env bash
# The daemon killed with SIGKILL at random moments of the random workload, many times. After each
# kill the drive is detached and mounted again (which loads the name list), and each worker's
# tree is checked against what it had finished: no name lost, no name nobody finished making,
# every fsynced file reads back exactly. The next round goes on from what the drive holds.
#   scripts/kill-test.sh [--kills N] [--workers N] [--most-seconds S] [--bin DIR] [--keep]
# Defaults: 50 kills, 2 workers, a kill within 4 s of the workers starting, build/bin.
# Exit status 0 when nothing was lost, 1 otherwise. Not part of CI; run as root (FUSE).
set -euo pipefail
cd "$(dirname "$0")/.."

KILLS=50
WORKERS=2
MOST_SECONDS=4
BIN=$PWD/build/bin
KEEP=0
while [ $# -gt 0 ]; do
  case $1 in
  --kills) KILLS=$2; shift 2 ;;
  --workers) WORKERS=$2; shift 2 ;;
  --most-seconds) MOST_SECONDS=$2; shift 2 ;;
  --bin) BIN=$(realpath "$2"); shift 2 ;;
  --keep) KEEP=1; shift ;;
  *) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done

WORK=$(mktemp -d /tmp/norvex-kill.XXXXXX)
source scripts/drive_common.sh
WORKER_PIDS=()
cleanup() {
  for pid in "${WORKER_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  drive_unmount
  if [ "$KEEP" = 1 ]; then say "work folder kept: $WORK"; else rm -rf --one-file-system "$WORK"; fi
}
trap cleanup EXIT

# Checks every worker's tree against the state it left; counts into PROBLEMS, NAMES, SYNCED.
PROBLEMS=0
NAMES=0
SYNCED=0
check_round() {
  local i out
  for i in $(seq 1 "$WORKERS"); do
    [ -f "$WORK/state/w$i.json" ] || continue
    if ! out=$(python3 scripts/drive_workload.py check "$WORK/mnt/w$i" "$WORK/state/w$i.json"); then
      PROBLEMS=$((PROBLEMS + $(grep -cE "^(LOST|EXTRA)" <<<"$out")))
      grep -E "^(LOST|EXTRA)" <<<"$out" >&2
    fi
    NAMES=$((NAMES + $(sed -n 's/.*: \([0-9]*\) names,.*/\1/p' <<<"$out")))
    SYNCED=$((SYNCED + $(sed -n 's/.* \([0-9]*\) synced files,.*/\1/p' <<<"$out")))
  done
}

drive_prepare
OPERATIONS=0
WORKER_PROBLEMS=0
START=$(date +%s)
for round in $(seq 1 "$KILLS"); do
  drive_mount || { say "FAIL: mount $round did not come up (the name list did not load?)"; exit 1; }
  check_round
  for i in $(seq 1 "$WORKERS"); do
    mkdir -p "$WORK/mnt/w$i"
    python3 scripts/drive_workload.py run "$WORK/mnt/w$i" 600 "$round$i$RANDOM" "$WORK/state/w$i.json" \
      >"$WORK/w$i.out" 2>&1 &
    WORKER_PIDS+=($!)
  done
  sleep "$(awk -v most="$MOST_SECONDS" -v seed="$RANDOM" 'BEGIN { srand(seed); printf "%.2f", 0.5 + rand() * (most - 0.5) }')"
  kill -KILL "$DAEMON_PID"
  for pid in "${WORKER_PIDS[@]}"; do wait "$pid" || true; done
  WORKER_PIDS=()
  for i in $(seq 1 "$WORKERS"); do
    if ! grep -q "operations" "$WORK/w$i.out"; then
      say "FAIL: worker $i did not finish its round $round"
      cat "$WORK/w$i.out" >&2
      exit 1
    fi
    OPERATIONS=$((OPERATIONS + $(sed -n 's/.*: \([0-9]*\) operations.*/\1/p' "$WORK/w$i.out" | head -1)))
    if grep -qE "^(MISMATCH|ERROR)" "$WORK/w$i.out"; then
      WORKER_PROBLEMS=$((WORKER_PROBLEMS + 1))
      grep -E "^(MISMATCH|ERROR)" "$WORK/w$i.out" >&2
    fi
  done
  drive_unmount
  [ $((round % 10)) = 0 ] && say "$round kills, $OPERATIONS operations, $PROBLEMS lost"
done
drive_mount || { say "FAIL: the last mount did not come up"; exit 1; }
check_round
drive_unmount

DAMAGED=$(damaged_lists)
echo "kill test: $KILLS kills in $(($(date +%s) - START)) s, $OPERATIONS operations between them;" \
  "checked after the remounts: $NAMES names, $SYNCED fsynced files; $PROBLEMS lost or extra," \
  "$WORKER_PROBLEMS rounds with worker errors, $DAMAGED damaged name lists kept aside"
[ "$PROBLEMS" = 0 ] && [ "$WORKER_PROBLEMS" = 0 ] && [ "$DAMAGED" = 0 ]
