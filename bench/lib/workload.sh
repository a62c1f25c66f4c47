# One repetition of the mounted workload on a started target (MNT, BACKING, FS_PID from
# targets.sh). Every measurement is appended to $RESULTS_CSV as "target,rep,metric,value".
# Sourced, not run.

SEQ_MIB=512
RANDOM_FILE_MIB=64

record() { echo "$1,$2,$3,$4" >>"$RESULTS_CSV"; }

mib_per_second() { awk -v mib="$1" -v s="$2" 'BEGIN { printf "%.1f", mib / s }'; }

space_used() { du -s -B1 "$1" | cut -f1; }

# Random 4 KiB transfers over the whole file, each block once, one job, synchronous calls.
# Prints the operations per second that fio measured.
fio_iops() {
  local mode=$1 file=$2 json
  json=$(timeout --kill-after=10 "$STEP_LIMIT_SECONDS" fio --name=rand --filename="$file" --size="${RANDOM_FILE_MIB}m" \
    --bs=4k --rw="$mode" --ioengine=psync --fallocate=none --invalidate=0 --output-format=json) || return 1
  if [ "$mode" = randread ]; then
    jq -r '.jobs[0].read.iops' <<<"$json"
  else
    jq -r '.jobs[0].write.iops' <<<"$json"
  fi
}

run_workload() {
  local target=$1 rep=$2 s base iops
  base=$(space_used "$BACKING")

  # Sequential transfers of 512 MiB in 1 MiB calls. Writes are timed up to the close (no fsync);
  # the dirty data is written back outside the timing before the next step.
  drop_caches
  s=$(timed dd if=/dev/zero of="$MNT/big" bs=1M count=$SEQ_MIB status=none) || return 1
  record "$target" "$rep" seq_write_cold "$(mib_per_second $SEQ_MIB "$s")"
  sync
  s=$(timed dd if=/dev/zero of="$MNT/big" bs=1M count=$SEQ_MIB conv=notrunc status=none) || return 1
  record "$target" "$rep" seq_write_warm "$(mib_per_second $SEQ_MIB "$s")"
  sync
  record "$target" "$rep" space_big_file "$(($(space_used "$BACKING") - base))"
  drop_caches
  s=$(timed dd if="$MNT/big" of=/dev/null bs=1M status=none) || return 1
  record "$target" "$rep" seq_read_cold "$(mib_per_second $SEQ_MIB "$s")"
  s=$(timed dd if="$MNT/big" of=/dev/null bs=1M status=none) || return 1
  record "$target" "$rep" seq_read_warm "$(mib_per_second $SEQ_MIB "$s")"
  rm -f "$MNT/big"

  # Random 4 KiB reads and writes on a 64 MiB file.
  dd if=/dev/urandom of="$MNT/random.dat" bs=1M count=$RANDOM_FILE_MIB status=none || return 1
  drop_caches
  iops=$(fio_iops randread "$MNT/random.dat") || return 1
  record "$target" "$rep" rand_read_cold "$iops"
  iops=$(fio_iops randread "$MNT/random.dat") || return 1
  record "$target" "$rep" rand_read_warm "$iops"
  iops=$(fio_iops randwrite "$MNT/random.dat") || return 1
  record "$target" "$rep" rand_write "$iops"
  rm -f "$MNT/random.dat"
  sync

  # 5,000 files of 1 KiB in 50 folders: create, list (cold caches), stat, rename, delete.
  base=$(space_used "$BACKING")
  s=$(timed "$NORVEX_BIN/bench_small_files" create "$MNT/small") || return 1
  record "$target" "$rep" small_create "$s"
  drop_caches
  record "$target" "$rep" space_small_files "$(($(space_used "$BACKING") - base))"
  s=$(timed sh -c 'ls -lR "$1" >/dev/null' - "$MNT/small") || return 1
  record "$target" "$rep" small_ls_lR "$s"
  s=$(timed "$NORVEX_BIN/bench_small_files" stat "$MNT/small") || return 1
  record "$target" "$rep" small_stat "$s"
  s=$(timed "$NORVEX_BIN/bench_small_files" rename "$MNT/small") || return 1
  record "$target" "$rep" small_rename "$s"
  s=$(timed "$NORVEX_BIN/bench_small_files" delete "$MNT/small") || return 1
  record "$target" "$rep" small_delete "$s"
  sync

  # A source tree: extract the tar (owner, mode bits and times as tar's defaults for a
  # non-preserving extract), then delete the tree.
  base=$(space_used "$BACKING")
  mkdir "$MNT/tree"
  s=$(timed tar -xf "$TREE_TAR" -C "$MNT/tree" --no-same-owner --no-same-permissions --touch) || return 1
  record "$target" "$rep" tree_extract "$s"
  sync
  record "$target" "$rep" space_tree "$(($(space_used "$BACKING") - base))"
  s=$(timed rm -rf "$MNT/tree") || return 1
  record "$target" "$rep" tree_delete "$s"

  return 0
}
