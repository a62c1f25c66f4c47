#!/usr/bin/env bash
# Counts norvexd's system calls per metadata operation on a mounted drive: stat (a lookup the
# kernel has to ask for, its caches dropped), ls -l of a folder (ditto), chmod, chown, utimens,
# create, rename and unlink of warm items, N of each (default 1000), each counted with
# `strace -f -c` attached to the daemon. Prints one line per operation: name, calls per operation, and the three commonest calls.
# SHOW_CALLS=1 prints strace's whole table for each operation as well.
# Needs root (strace, FUSE, dropping the dentry cache) and a build with bin/norvex and bin/norvexd.
#   bench/syscalls_per_op.sh BUILD_DIR [N]
set -euo pipefail
BUILD=$(cd "$1" && pwd)
N=${2:-1000}
WORK=$(mktemp -d /var/tmp/norvex-syscalls.XXXXXX)
MNT=$WORK/mnt
NORVEX_PID=
cleanup() {
  if grep -q " $MNT " /proc/mounts; then fusermount3 -u -z "$MNT" 2>/dev/null || true; fi
  if [ -n "$NORVEX_PID" ]; then kill "$NORVEX_PID" 2>/dev/null || true; wait "$NORVEX_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/storage"
(umask 077 && head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$WORK/key")
"$BUILD/bin/norvex" mount "$WORK/storage" "$MNT" --key-file "$WORK/key" --method AES_CTR_256 \
  --foreground --log-level WARN >"$WORK/log" 2>&1 &
NORVEX_PID=$!
DAEMON=
for _ in $(seq 1 100); do
  DAEMON=$(sed -n 's/.*(norvexd pid \([0-9]*\),.*/\1/p' "$WORK/log")
  [ -n "$DAEMON" ] && grep -q " $MNT " /proc/mounts && break
  sleep 0.1
done
[ -n "$DAEMON" ] || { cat "$WORK/log" >&2; exit 1; }
mkdir "$MNT/d"

# Runs the Python statements $2 (with `n` and `d` defined) under strace and prints the count.
measure() {
  local name=$1 code=$2
  if [ "${3:-}" = drop ]; then sync; echo 2 >/proc/sys/vm/drop_caches; fi
  timeout 600 strace -f -c -o "$WORK/$name.strace" -p "$DAEMON" 2>/dev/null &
  local tracer=$!
  sleep 1
  timeout 600 python3 -c "import os; n=$N; d='$MNT/d'
$code"
  sleep 0.5
  kill -INT "$tracer"
  wait "$tracer" || true
  awk -v name="$name" -v n="$N" '
    / total$/ { total = $4; next }
    /^ *[0-9.]+ +[0-9.]+ +[0-9]+ +[0-9]+/ { calls[$NF] = $4 }
    END {
      top = ""
      for (k = 0; k < 3; k++) { best = ""; for (c in calls) if (best == "" || calls[c] > calls[best]) best = c
        if (best != "") { top = top sprintf(" %s=%.1f", best, calls[best] / n); delete calls[best] } }
      printf "%-8s %6.1f calls/op  (%s )\n", name, total / n, top }' "$WORK/$name.strace"
  if [ -n "${SHOW_CALLS:-}" ]; then cat "$WORK/$name.strace"; fi
}

python3 -c "import os
for i in range($N): open('$MNT/d/f%d' % i, 'w').close()"
measure stat "for i in range(n): os.stat(d + '/f%d' % i)" drop
measure ls-l "[os.lstat(d + '/' + e) for e in os.listdir(d)]" drop
measure chmod "for i in range(n): os.chmod(d + '/f%d' % i, 0o640)"
measure chown "for i in range(n): os.chown(d + '/f%d' % i, 1234, 1234)"
measure utimens "for i in range(n): os.utime(d + '/f%d' % i, (1000000000, 1000000000))"
measure create "for i in range(n): os.close(os.open(d + '/g%d' % i, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644))"
measure rename "for i in range(n): os.rename(d + '/g%d' % i, d + '/h%d' % i)"
measure unlink "for i in range(n): os.unlink(d + '/h%d' % i)"
