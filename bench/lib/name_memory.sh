# The daemon's memory with many names: the project's own PathEncryptor writes a name list of
# COUNT names into a fresh storage folder (no files), `norvex mount` mounts it, the root is
# listed, and norvexd's VmHWM and VmRSS are read. Also the seconds from start to mounted, which
# include loading the list. Records "norvex,0,names_COUNT_*". Sourced, not run.

measure_name_memory() {
  local count=$1 root=$WORK/names-$1 start end
  rm -rf "$root"
  mkdir -p "$root/storage"
  (umask 077 && head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$root/key")
  if [ "$count" -gt 0 ]; then
    "$NORVEX_BIN/bench_name_list" "$root/storage" "$root/key" "$count" >/dev/null || return 1
  fi
  start=$(now)
  norvex_start "$root" || return 1
  end=$(now)
  ls -la "$MNT" >/dev/null
  record norvex 0 "names_${count}_mount_seconds" "$(elapsed "$start" "$end")"
  record norvex 0 "names_${count}_peak_rss_kib" "$(awk '/^VmHWM:/ { print $2 }' "/proc/$FS_PID/status")"
  record norvex 0 "names_${count}_rss_kib" "$(awk '/^VmRSS:/ { print $2 }' "/proc/$FS_PID/status")"
  end_process "$NORVEX_PID"
  unmount_quietly "$MNT" || return 1
  end_process "$FS_PID"
  rm -rf "$root"
}
