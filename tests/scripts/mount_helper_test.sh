#!/bin/bash
# mount(8), umount(8) and /etc/fstab with mount.fuse.norvex, as root. The test runs in a mount
# namespace of its own, where the helper link is added to /usr/sbin and a test fstab is used, so
# the machine's own /usr/sbin and /etc/fstab are never touched.
# Usage: mount_helper_test.sh BIN   (BIN holds norvex and norvexd)
set -euo pipefail
BIN=$(cd "$1" && pwd)
if [ "$(id -u)" != 0 ] || ! unshare -m true 2>/dev/null || [ ! -e /dev/fuse ]; then
  echo "SKIP: needs root, mount namespaces and /dev/fuse"
  exit 77
fi

if [ -z "${NORVEX_HELPER_TEST_INSIDE:-}" ]; then
  WORK=$(mktemp -d /tmp/norvex-helper-test.XXXXXX)
  export WORK BIN NORVEX_HELPER_TEST_INSIDE=1
  status=0
  timeout -k 10 240 unshare -m --propagation private "$0" "$BIN" || status=$?
  # Out here the namespace's bind mounts (the machine's /usr/sbin among them) are not seen; and
  # should one be, removing stays on this file system.
  rm -rf --one-file-system "$WORK"
  exit $status
fi

# --- inside the namespace ---
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
STORAGE=$WORK/storage MNT=$WORK/mnt KEY=$WORK/key PASS=$WORK/pass
mkdir -p "$MNT" "$WORK/sbin.real" "$WORK/sbin"
cleanup() {
  umount -l "$MNT" 2>/dev/null || true
  # $WORK/sbin.real is the machine's /usr/sbin: nothing may ever remove files through it.
  umount /usr/sbin 2>/dev/null || true
  umount "$WORK/sbin.real" 2>/dev/null || true
  umount -l "$WORK/ann/Vault" 2>/dev/null || true
  # The helper's HOME is root's own (mount(8) passes none): its drive logs are this test's.
  local logs
  logs=${WORK#/}
  rm -f "$(getent passwd root | cut -d: -f6)/.local/state/norvex/logs/${logs//\//-}"-mnt*.log
  local pid
  pid=$(daemon_pid 2>/dev/null || true)
  [ -z "$pid" ] || kill -9 "$pid" 2>/dev/null || true
}
trap cleanup EXIT

# mount(8) finds helpers in /sbin (a link to /usr/sbin): a copy of it with the helper added.
mount --bind /usr/sbin "$WORK/sbin.real"
for entry in "$WORK"/sbin.real/*; do ln -s "$entry" "$WORK/sbin/${entry##*/}"; done
ln -s "$BIN/norvex" "$WORK/sbin/mount.fuse.norvex"
mount --bind "$WORK/sbin" /usr/sbin

(umask 077 && printf 'correct horse\n' >"$PASS")
"$BIN/norvex" init "$STORAGE" -k "$KEY" --passfile "$PASS" --scrypt-n 10 >/dev/null

# mount(8) starts each drive with a fresh environment; the daemon's pid comes from what the helper
# printed when the drive was ready.
daemon_pid() { sed -n 's/.*(norvexd pid \([0-9]*\),.*/\1/p' "$WORK/mount.out" | tail -1; }
helper_mount() { mount "$@" >"$WORK/mount.out" 2>&1 || { cat "$WORK/mount.out" >&2; return 1; }; }
mounted_line() { grep " $MNT fuse" /proc/mounts || true; }
unmount_and_check() {
  local pid i
  pid=$(daemon_pid)
  [ -n "$pid" ] && kill -0 "$pid" || fail "no norvexd serves the drive: $(cat "$WORK/mount.out")"
  umount "$MNT" || fail "umount $MNT"
  [ -z "$(mounted_line)" ] || fail "still mounted after umount"
  for i in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then fail "norvexd still runs after umount"; fi
  [ -d "$MNT" ] || fail "the mount folder is gone after umount"
}

echo "== mount -t fuse.norvex, the source in the mount table, umount loses nothing"
helper_mount -t fuse.norvex "$STORAGE" "$MNT" -o "key-file=$KEY,passfile=$PASS,nosuid,nodev"
line=$(mounted_line)
[[ "$line" == "$STORAGE $MNT fuse.norvex "* ]] || fail "mount table line: '$line'"
[ "$(findmnt -n -o TARGET --source "$STORAGE")" = "$MNT" ] || fail "findmnt does not find the drive by its source"
head -c 3000000 /dev/urandom >"$WORK/big"
cp "$WORK/big" "$MNT/big"
mkdir "$MNT/folder" && echo "written through mount(8)" >"$MNT/folder/note"
ln -s folder/note "$MNT/link"
unmount_and_check

echo "== an fstab line as people write it, mounted by its mount point"
cat >"$WORK/fstab" <<FSTAB
# a test fstab
$STORAGE  $MNT  fuse.norvex  noauto,nofail,_netdev,x-systemd.automount,defaults,key-file=$KEY,passfile=$PASS,ro  0  0
FSTAB
helper_mount -T "$WORK/fstab" "$MNT"
[[ "$(mounted_line)" == *" fuse.norvex ro,"* ]] || fail "not mounted read-only: '$(mounted_line)'"
cmp "$WORK/big" "$MNT/big" || fail "the big file differs after umount and mount"
[ "$(cat "$MNT/folder/note")" = "written through mount(8)" ] || fail "note"
[ "$(readlink "$MNT/link")" = "folder/note" ] || fail "link"
if touch "$MNT/new" 2>/dev/null; then fail "a read-only drive took a new file"; fi

echo "== umount refuses a drive in use, as norvex unmount does"
(cd "$MNT/folder" && exec sleep 60) &
holder=$!
sleep 0.3
if umount "$MNT" 2>"$WORK/busy"; then fail "umount took off a drive in use"; fi
grep -qi busy "$WORK/busy" || fail "umount said: $(cat "$WORK/busy")"
[ -n "$(mounted_line)" ] || fail "the busy drive was taken off"
kill "$holder" && wait "$holder" 2>/dev/null || true
unmount_and_check

echo "== options the helper does not know are refused by name"
if mount -t fuse.norvex "$STORAGE" "$MNT" -o "key-file=$KEY,passfile=$PASS,uid=5" 2>"$WORK/refused"; then
  fail "an unknown option was taken"
fi
grep -q "mount.fuse.norvex: unknown option 'uid=5'" "$WORK/refused" || fail "refusal: $(cat "$WORK/refused")"
[ -z "$(mounted_line)" ] || fail "mounted despite the refusal"

echo "== fsname= names the drive in the mount table; a second mount of the storage folder is refused"
helper_mount -t fuse.norvex "$STORAGE" "$MNT" -o "key-file=$KEY,passfile=$PASS,fsname=vault"
[[ "$(mounted_line)" == "vault $MNT fuse.norvex "* ]] || fail "fsname: '$(mounted_line)'"
mkdir -p "$WORK/mnt2"
if mount -t fuse.norvex "$STORAGE" "$WORK/mnt2" -o "key-file=$KEY,passfile=$PASS" >/dev/null 2>&1; then
  umount "$WORK/mnt2"
  fail "the storage folder was mounted twice"
fi
[ -n "$(mounted_line)" ] || fail "the first drive went away"
unmount_and_check

echo "== a user mounts and unmounts the drive of an fstab line with 'user'"
# A test user of this namespace alone (its own /etc/passwd and /etc/group), a /dev/fuse node
# users may open (the machine's may be root's only) and the line in /etc/fstab, all bound over
# the machine's files inside this namespace only.
if mknod "$WORK/fuse" c 10 229 2>/dev/null; then
  chmod 666 "$WORK/fuse"
  mount --bind "$WORK/fuse" /dev/fuse
  USER_HOME=$WORK/ann
  cp /etc/passwd "$WORK/passwd" && echo "norvextest:x:4242:4242::$USER_HOME:/bin/sh" >>"$WORK/passwd"
  cp /etc/group "$WORK/group" && echo "norvextest:x:4242:" >>"$WORK/group"
  mount --bind "$WORK/passwd" /etc/passwd
  mount --bind "$WORK/group" /etc/group
  mkdir -p "$USER_HOME/Vault"
  cp "$KEY" "$PASS" "$USER_HOME/"
  cp -a "$STORAGE" "$USER_HOME/vault"
  chown -R 4242:4242 "$USER_HOME"
  chmod 711 "$WORK"
  echo "$USER_HOME/vault $USER_HOME/Vault fuse.norvex noauto,user,key-file=$USER_HOME/key,passfile=$USER_HOME/pass 0 0" \
    >"$WORK/fstab"
  mount --bind "$WORK/fstab" /etc/fstab
  as_user() { HOME=$USER_HOME setpriv --reuid=4242 --regid=4242 --clear-groups "$@"; }
  as_user mount "$USER_HOME/Vault" >"$WORK/mount.out" 2>&1 || fail "user mount: $(cat "$WORK/mount.out")"
  line=$(grep " $USER_HOME/Vault fuse" /proc/mounts || true)
  [[ "$line" == "$USER_HOME/vault $USER_HOME/Vault fuse.norvex "*user_id=4242* ]] || fail "user mount line: '$line'"
  pid=$(daemon_pid)
  [ "$(stat -c %u "/proc/$pid")" = 4242 ] || fail "norvexd does not run as the user"
  [ "$(as_user cat "$USER_HOME/Vault/folder/note")" = "written through mount(8)" ] || fail "user read"
  as_user umount "$USER_HOME/Vault" || fail "user umount"
  if grep -qs " $USER_HOME/Vault fuse" /proc/mounts; then fail "still mounted after the user's umount"; fi
  [ -d "$USER_HOME/Vault" ] || fail "the user's mount folder is gone"
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then fail "norvexd still runs after the user's umount"; fi
else
  echo "skipped: no device node can be made here for a user's /dev/fuse"
fi
echo "PASS"
