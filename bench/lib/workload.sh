# One repetition of the mounted workload on a started target (MNT, BACKING, FS_PID from
# targets.sh; TREE_TAR, SQLITE_SQL, DOCS_SOURCE and GIT_SOURCE from run.sh). Every measurement is
# appended to $RESULTS_CSV as "target,rep,metric,value". Sourced, not run.

SEQ_MIB=512
RANDOM_FILE_MIB=64
SQLITE_ROWS=50000
SQLITE_TRANSACTIONS=100

record() { echo "$1,$2,$3,$4" >>"$RESULTS_CSV"; }

mib_per_second() { awk -v mib="$1" -v s="$2" 'BEGIN { printf "%.1f", mib / s }'; }

space_used() { du -s -B1 "$1" | cut -f1; }

# Random 4 KiB transfers over the whole file, each block once per job, synchronous calls; JOBS
# processes at once (1 when not given). Prints the operations per second that fio measured, the
# jobs' sum.
fio_iops() {
  local mode=$1 file=$2 jobs=${3:-1} json
  json=$(timeout --kill-after=10 "$STEP_LIMIT_SECONDS" fio --name=rand --filename="$file" --size="${RANDOM_FILE_MIB}m" \
    --bs=4k --rw="$mode" --ioengine=psync --fallocate=none --invalidate=0 --numjobs="$jobs" --group_reporting \
    --output-format=json) || return 1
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
  drop_caches
  iops=$(fio_iops randread "$MNT/random.dat" 4) || return 1
  record "$target" "$rep" rand_read_parallel "$iops"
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

  run_everyday_steps "$target" "$rep" || return 1
  return 0
}

# Four processes at once, each making the small-file set in a folder of its own and then stat-ing
# all of it; fails when any of them fails.
FOUR_AT_ONCE='bin=$1 root=$2 pids=() status=0
for i in 1 2 3 4; do
  { "$bin" create "$root/p$i" && "$bin" stat "$root/p$i"; } &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status'

# The SQL of the sqlite rows: SQLITE_ROWS rows of about 120 bytes with an indexed random name, in
# SQLITE_TRANSACTIONS transactions; written once into $1.
write_sqlite_rows() {
  local per=$((SQLITE_ROWS / SQLITE_TRANSACTIONS)) t
  for t in $(seq 1 "$SQLITE_TRANSACTIONS"); do
    echo "BEGIN;"
    echo "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $per)"
    echo "  INSERT INTO item(name, payload) SELECT hex(randomblob(8)), randomblob(100) FROM n;"
    echo "COMMIT;"
  done >"$1"
}

# One sqlite database with journal mode $3 (WAL or DELETE), filled by $SQLITE_SQL; the rows are
# counted afterwards, so a run that lost some fails.
sqlite_rows() {
  local target=$1 rep=$2 mode=$3 metric=$4 db=$MNT/rows.db s
  sqlite3 -bail "$db" "PRAGMA journal_mode=$mode; CREATE TABLE item(id INTEGER PRIMARY KEY, name TEXT, payload BLOB);
    CREATE INDEX item_name ON item(name);" >/dev/null || return 1
  s=$(timed sqlite3 -bail "$db" ".read $SQLITE_SQL") || return 1
  [ "$(sqlite3 "$db" 'SELECT count(*) FROM item')" = "$SQLITE_ROWS" ] || { say "$target: sqlite lost rows"; return 1; }
  record "$target" "$rep" "$metric" "$s"
  rm -f "$db" "$db-wal" "$db-shm" "$db-journal"
}

# What people do on a drive every day: many processes at once, a database, a copy of a
# documentation tree, a change of modes over it, a clone of a repository. Each step cleans up
# after itself outside the timing.
run_everyday_steps() {
  local target=$1 rep=$2 s
  mkdir "$MNT/parallel"
  s=$(timed bash -c "$FOUR_AT_ONCE" - "$NORVEX_BIN/bench_small_files" "$MNT/parallel") || return 1
  record "$target" "$rep" parallel_create_stat "$s"
  rm -rf "$MNT/parallel"
  sync

  sqlite_rows "$target" "$rep" WAL sqlite_wal || return 1
  sqlite_rows "$target" "$rep" DELETE sqlite_rollback || return 1
  sync

  # Owners, modes, times and symbolic links carried over (rsync as root).
  drop_caches
  s=$(timed rsync -a "$DOCS_SOURCE/" "$MNT/docs/") || return 1
  record "$target" "$rep" rsync_docs "$s"
  s=$(timed sh -c 'chmod -R go-rwx "$1" && chmod -R go+rX "$1"' - "$MNT/docs") || return 1
  record "$target" "$rep" chmod_docs "$s"
  rm -rf "$MNT/docs"
  sync

  s=$(timed git clone -q --no-hardlinks "$GIT_SOURCE" "$MNT/clone") || return 1
  record "$target" "$rep" git_clone "$s"
  rm -rf "$MNT/clone"
  sync
}
