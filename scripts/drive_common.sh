# Mounting and unmounting a drive for scripts/soak.sh and scripts/kill-test.sh. Sourced, not run.
# Needs BIN (the folder holding norvex and norvexd) and WORK (a folder of the script's own).

say() { echo "[$(date -u +%H:%M:%S)] $*" >&2; }

is_mounted() { grep -qs " $1 fuse" /proc/mounts; }

# A fresh key (norvex refuses key files that others can read) and storage folder under $WORK.
drive_prepare() {
  mkdir -p "$WORK/storage" "$WORK/mnt" "$WORK/state"
  [ -f "$WORK/key" ] || (umask 077 && head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$WORK/key")
}

# Mounts $WORK/storage at $WORK/mnt in the foreground of a background norvex; sets NORVEX_PID and
# DAEMON_PID. The log of each mount goes to $WORK/mount.log (appended); with LOG_LEVEL set (say
# DEBUG), the daemon also writes its log at that level to $WORK/daemon.log.
drive_mount() {
  local i log=$WORK/mount-current.log
  : >"$log"
  local logging=(--log-level WARN)
  [ -z "${LOG_LEVEL:-}" ] || logging=(--log-level "$LOG_LEVEL" --log-file "$WORK/daemon.log")
  "$BIN/norvex" mount "$WORK/storage" "$WORK/mnt" --key-file "$WORK/key" --method AES_CTR_256 \
    --foreground "${logging[@]}" >"$log" 2>&1 &
  NORVEX_PID=$!
  DAEMON_PID=
  for i in $(seq 1 300); do
    if is_mounted "$WORK/mnt"; then
      DAEMON_PID=$(sed -n 's/.*(norvexd pid \([0-9]*\),.*/\1/p' "$log" | head -1)
      [ -n "$DAEMON_PID" ] && break
    fi
    if ! kill -0 "$NORVEX_PID" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  cat "$log" >>"$WORK/mount.log"
  if [ -z "$DAEMON_PID" ]; then
    say "the drive did not mount:"
    cat "$log" >&2
    return 1
  fi
}

# Stops norvex (which stops the daemon and unmounts); whatever is left is ended and detached.
drive_unmount() {
  local i
  if [ -n "${NORVEX_PID:-}" ] && kill -0 "$NORVEX_PID" 2>/dev/null; then
    kill -TERM "$NORVEX_PID" 2>/dev/null || true
    for i in $(seq 1 100); do
      kill -0 "$NORVEX_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$NORVEX_PID" 2>/dev/null || true
    wait "$NORVEX_PID" 2>/dev/null || true
  fi
  if [ -n "${DAEMON_PID:-}" ] && kill -0 "$DAEMON_PID" 2>/dev/null; then
    kill -KILL "$DAEMON_PID" 2>/dev/null || true
  fi
  if is_mounted "$WORK/mnt"; then
    fusermount3 -uz "$WORK/mnt" 2>/dev/null || umount -l "$WORK/mnt" 2>/dev/null || true
  fi
  NORVEX_PID=
  DAEMON_PID=
}

# Damaged-list copies the loader kept aside: a torn record was found on some load.
damaged_lists() { find "$WORK/storage" -maxdepth 1 -name '.iv_list.damaged-*' | wc -l; }
