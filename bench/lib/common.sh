# Shared by the benchmark scripts: messages, clocks, cache dropping, and the registry of mounts
# and processes that the exit trap cleans up. Sourced, not run.

say() { printf '[bench %s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }

now() { date +%s.%N; }

# Seconds between two `now` readings.
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }

# Runs a command under a time limit and prints its wall-clock seconds; fails when it fails.
STEP_LIMIT_SECONDS=${STEP_LIMIT_SECONDS:-600}
timed() {
  local start end
  start=$(now)
  timeout --kill-after=10 "$STEP_LIMIT_SECONDS" "$@" || return 1
  end=$(now)
  elapsed "$start" "$end"
}

# Writes dirty data back and drops the page, dentry and inode caches when the kernel lets us.
CAN_DROP_CACHES=no
if [ -w /proc/sys/vm/drop_caches ] && sync && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; then
  CAN_DROP_CACHES=yes
fi
drop_caches() {
  sync
  if [ "$CAN_DROP_CACHES" = yes ]; then
    echo 3 >/proc/sys/vm/drop_caches
  fi
}

load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# Sets RESULTS (where measurements go) and REPORT (the report to write): the repository's own
# bench/results and BENCHMARKS.md, or the folder $1 (made when missing) for both. Needs REPO.
choose_results() {
  if [ -z "$1" ]; then
    RESULTS=$REPO/bench/results
    REPORT=$REPO/BENCHMARKS.md
  else
    mkdir -p "$1"
    RESULTS=$(cd "$1" && pwd)
    REPORT=$RESULTS/BENCHMARKS.md
  fi
}

# Mount points and process ids this run started; the exit trap unmounts and ends exactly these.
REGISTERED_MOUNTS=()
REGISTERED_PIDS=()
register_mount() { REGISTERED_MOUNTS+=("$1"); }
register_pid() { REGISTERED_PIDS+=("$1"); }

is_mounted() { awk -v m="$1" '$2 == m { found = 1 } END { exit !found }' /proc/mounts; }

unmount_quietly() {
  local mnt=$1
  is_mounted "$mnt" || return 0
  fusermount3 -u "$mnt" 2>/dev/null || fusermount -u "$mnt" 2>/dev/null || true
  is_mounted "$mnt" && umount -l "$mnt" 2>/dev/null
  ! is_mounted "$mnt"
}

# Ends one process this run started: TERM, up to 20 s to go, then KILL.
end_process() {
  local pid=$1 i
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

cleanup_everything() {
  local mnt pid
  for mnt in "${REGISTERED_MOUNTS[@]}"; do
    unmount_quietly "$mnt" || say "could not unmount $mnt"
  done
  for pid in "${REGISTERED_PIDS[@]}"; do
    end_process "$pid"
  done
  if [ -n "${WORK:-}" ] && [ -d "$WORK" ]; then
    rm -rf --one-file-system "$WORK"
  fi
}
