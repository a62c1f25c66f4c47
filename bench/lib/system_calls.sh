# norvexd's system calls for one metadata call on an item it already knows: a fresh drive is
# mounted, `bench_metadata_ops` makes a folder and a file in it and stats it, then, for each kind
# of call, strace counts the system calls of the daemon while the helper makes that call COUNT
# times; the count divided by COUNT is the figure. Counted twice: every thread but the main one
# (`strace -c -p TID ...`: the threads that serve requests), which the goals are for, and the
# whole process (`strace -f -c -p PID`), which adds the main thread's control loop: it wakes every
# 40 ms whatever the drive does. The calls of one idle second show that part. Needs WORK,
# NORVEX_BIN and the functions of common.sh and targets.sh. Sourced, not run.

# operation:most calls per operation
SYSCALL_GOALS="stat:4 chmod:6 create:20 unlink:12 rename:12"

# strace's options that select what is counted: "-f -p PID" for the whole process $2, or one
# "-p TID" for each thread of it but the main one when $1 is "serving".
traced_threads() {
  if [ "$1" = serving ]; then
    find "/proc/$2/task" -mindepth 1 -maxdepth 1 -printf '%f\n' | grep -vx "$2" | sed 's/^/-p /' | tr '\n' ' '
  else
    echo "-f -p $2"
  fi
}

# Runs the rest of the arguments while strace counts the system calls of the threads $1 (as
# traced_threads gives them) into $2 (strace's -c table); fails when the command fails or strace
# cannot attach.
count_calls_during() {
  local threads=$1 table=$2 tracer i expected
  shift 2
  # strace says "Process N attached" once for each -p (with -f: for all the process's threads).
  expected=$(grep -o -- '-p' <<<"$threads" | wc -l)
  # shellcheck disable=SC2086 # one word an option
  strace -c $threads -o "$table" 2>"$table.log" &
  tracer=$!
  register_pid "$tracer"
  for i in $(seq 1 200); do
    [ "$(grep -s attached "$table.log" | wc -l)" -ge "$expected" ] && break
    kill -0 "$tracer" 2>/dev/null || { cat "$table.log" >&2; return 1; }
    sleep 0.05
  done
  [ "$(grep -s attached "$table.log" | wc -l)" -ge "$expected" ] || { say "strace did not attach to $threads"; return 1; }
  sleep 0.2
  "$@" || { kill -INT "$tracer"; wait "$tracer" || true; return 1; }
  kill -INT "$tracer"
  wait "$tracer" || true
  # No table at all: none of the threads made a call.
  touch "$table"
}

# strace's -c table to "name count" lines, most calls first. The columns are % time, seconds,
# usecs/call, calls, errors (empty when none) and the name.
calls_by_name() {
  awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { print $NF, $4 }' "$1" | sort -k2,2nr
}

# "total,name count/ops; name count/ops; ..." for strace's table $1 over $2 operations; names
# below 0.005 an operation count in the total only.
per_operation() {
  calls_by_name "$1" | awk -v ops="$2" '
    { total += $2 }
    $2 / ops >= 0.005 { parts = parts (parts == "" ? "" : "; ") sprintf("%s %.2f", $1, $2 / ops) }
    END { printf "%.2f,%s\n", total / ops, parts }'
}

# Writes the table to $2 (CSV: operation, calls per operation of the serving threads and of the
# whole process, goal, operations, the serving threads' calls by name).
measure_system_calls() {
  local count=$1 csv=$2 root=$WORK/syscalls op goal table serving whole which threads first ops serving_row whole_row
  rm -rf "$root"
  mkdir -p "$root/storage"
  norvex_start "$root" || return 1
  "$NORVEX_BIN/bench_metadata_ops" prepare "$MNT/ops.serving" || return 1
  "$NORVEX_BIN/bench_metadata_ops" prepare "$MNT/ops.whole" || return 1
  serving=$(traced_threads serving "$FS_PID")
  whole=$(traced_threads whole "$FS_PID")
  echo "operation,serving_threads,whole_process,goal,operations,calls_by_name" >"$csv"
  for op in idle stat chmod create rename unlink; do
    goal=$(tr ' ' '\n' <<<"$SYSCALL_GOALS" | sed -n "s/^$op://p")
    for which in serving whole; do
      table=$root.$op.$which
      # The whole-process count takes names of its own: a name stored before is cheaper to create.
      threads=$whole first=$count
      [ "$which" = serving ] && threads=$serving first=0
      if [ "$op" = idle ]; then
        count_calls_during "$threads" "$table" sleep 1 || return 1
      else
        count_calls_during "$threads" "$table" "$NORVEX_BIN/bench_metadata_ops" "$op" "$MNT/ops.$which" "$count" \
          "$first" || return 1
      fi
    done
    [ "$op" = idle ] && ops=1 || ops=$count
    serving_row=$(per_operation "$root.$op.serving" "$ops")
    whole_row=$(per_operation "$root.$op.whole" "$ops")
    echo "$op,${serving_row%%,*},${whole_row%%,*},$goal,$ops,\"${serving_row#*,}\"" >>"$csv"
  done
  end_process "$NORVEX_PID"
  unmount_quietly "$MNT" || return 1
  end_process "$FS_PID"
  rm -rf "$root" "$root".*
}
