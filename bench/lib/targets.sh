# Starting and stopping the five file systems under test, each in its own folder $WORK/TARGET:
#   norvex    this project, started with `norvex mount` (AES_CTR_256)
#   gocryptfs encrypted peer (Debian package, default options)
#   securefs  encrypted peer (Debian package, default format, default options)
#   bindfs    FUSE pass-through without encryption (Debian package, default options)
#   plain     a plain folder on the same disk
# target_start sets MNT (where the workload runs), BACKING (what holds the stored data) and
# FS_PID (the file system process, empty for plain). Sourced, not run.

BENCH_PASSWORD=bench-password-not-secret

wait_for_mount() {
  local mnt=$1 pid=$2 i
  for i in $(seq 1 300); do
    is_mounted "$mnt" && return 0
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
      return 1
    fi
    sleep 0.1
  done
  return 1
}

# Starts `norvex mount` on $1/storage at $1/mnt with the key in $1/key (made when missing); sets
# MNT, BACKING, NORVEX_PID (the controlling application) and FS_PID (norvexd).
norvex_start() {
  local root=$1 i
  MNT=$root/mnt
  BACKING=$root/storage
  FS_LOG=$root.log
  # norvex refuses key files that other users can read.
  [ -f "$root/key" ] || (umask 077 && head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$root/key")
  "$NORVEX_BIN/norvex" mount "$BACKING" "$MNT" --key-file "$root/key" --method AES_CTR_256 \
    --foreground --log-level WARN >"$FS_LOG" 2>&1 &
  NORVEX_PID=$!
  register_pid "$NORVEX_PID"
  register_mount "$MNT"
  wait_for_mount "$MNT" "$NORVEX_PID" || { cat "$FS_LOG" >&2; return 1; }
  FS_PID=
  for i in $(seq 1 100); do
    FS_PID=$(sed -n 's/.*(norvexd pid \([0-9]*\),.*/\1/p' "$FS_LOG")
    [ -n "$FS_PID" ] && return 0
    sleep 0.1
  done
  say "norvex did not report the daemon's pid"
  return 1
}

target_start() {
  local target=$1 root=$WORK/$1
  rm -rf "$root"
  mkdir -p "$root/storage"
  MNT=$root/mnt
  BACKING=$root/storage
  FS_PID=
  FS_LOG=$root.log
  case $target in
  plain)
    MNT=$BACKING
    return 0
    ;;
  norvex)
    norvex_start "$root" || return 1
    ;;
  gocryptfs)
    mkdir -p "$MNT"
    gocryptfs -init -q -extpass "echo $BENCH_PASSWORD" -scryptn 10 "$BACKING" >"$FS_LOG" 2>&1
    gocryptfs -fg -q -extpass "echo $BENCH_PASSWORD" "$BACKING" "$MNT" >>"$FS_LOG" 2>&1 &
    FS_PID=$!
    register_pid "$FS_PID"
    register_mount "$MNT"
    wait_for_mount "$MNT" "$FS_PID" || { cat "$FS_LOG" >&2; return 1; }
    ;;
  securefs)
    mkdir -p "$MNT"
    securefs create --pass "$BENCH_PASSWORD" --pbkdf pkcs5-pbkdf2-hmac-sha256 --rounds 10000 "$BACKING" \
      >"$FS_LOG" 2>&1
    securefs mount --pass "$BENCH_PASSWORD" "$BACKING" "$MNT" >>"$FS_LOG" 2>&1 &
    FS_PID=$!
    register_pid "$FS_PID"
    register_mount "$MNT"
    wait_for_mount "$MNT" "$FS_PID" || { cat "$FS_LOG" >&2; return 1; }
    ;;
  bindfs)
    mkdir -p "$MNT"
    bindfs -f "$BACKING" "$MNT" >"$FS_LOG" 2>&1 &
    FS_PID=$!
    register_pid "$FS_PID"
    register_mount "$MNT"
    wait_for_mount "$MNT" "$FS_PID" || { cat "$FS_LOG" >&2; return 1; }
    ;;
  *)
    say "unknown target $target"
    return 1
    ;;
  esac
}

# Peak resident memory (VmHWM, KiB) of the file system process so far; empty for plain.
target_peak_kib() {
  [ -n "$FS_PID" ] && awk '/^VmHWM:/ { print $2 }' "/proc/$FS_PID/status" 2>/dev/null
}

target_stop() {
  local target=$1
  if [ "$target" = plain ]; then
    rm -rf "$WORK/$target"
    return 0
  fi
  if [ "$target" = norvex ]; then
    end_process "$NORVEX_PID" # norvex stops the daemon, which unmounts
  fi
  unmount_quietly "$MNT" || { say "could not unmount $MNT"; return 1; }
  [ -n "$FS_PID" ] && end_process "$FS_PID"
  rm -rf "$WORK/$target"
}
