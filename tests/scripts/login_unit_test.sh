#!/bin/bash
# The login service norvex@.service, without a user manager: its ExecStart and ExecStop lines, with
# systemd's specifiers and variables put in, run as the manager would run them. Once with the
# passphrase from a file, once asked through systemd-ask-password (played by a script here).
# Usage: login_unit_test.sh UNIT BIN INSTALLED_BINDIR
set -euo pipefail
UNIT=$1 BIN=$(cd "$2" && pwd) INSTALLED_BIN=$3
if [ ! -e /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "SKIP: needs /dev/fuse and fusermount3"
  exit 77
fi
WORK=$(mktemp -d /tmp/norvex-unit-test.XXXXXX)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
cleanup() {
  fusermount3 -uz "$WORK/Vault" 2>/dev/null || true
  [ -z "${DAEMON:-}" ] || kill -9 "$DAEMON" 2>/dev/null || true
  rm -rf --one-file-system "$WORK"
}
trap cleanup EXIT

export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config XDG_RUNTIME_DIR=$WORK/run
mkdir -p "$XDG_CONFIG_HOME/norvex/drives" "$XDG_RUNTIME_DIR" "$WORK/bin"
chmod 700 "$XDG_RUNTIME_DIR"
(umask 077 && printf 'unit passphrase\n' >"$WORK/pass")
"$BIN/norvex" init "$WORK/vault" -k "$WORK/vault.key" --passfile "$WORK/pass" --scrypt-n 10 >/dev/null

# The line of `key` in the unit, as systemd runs it: %i and %E replaced, ${NAME} from the
# drive's file, $$ as $, and the installed norvex as the one built here.
unit_line() {
  local line
  line=$(sed -n "s/^$1=//p" "$UNIT")
  line=${line//%i/vault}
  line=${line//%E/$XDG_CONFIG_HOME}
  line=${line//$INSTALLED_BIN\/norvex/$BIN/norvex}
  line=$(perl -pe 's/(?<!\$)\$\{(\w+)\}/$ENV{$1}/g; s/\$\$/\$/g' <<<"$line")
  printf '%s' "$line"
}
run_unit_line() {
  # The drive's variables as EnvironmentFile= sets them.
  set -a
  # shellcheck disable=SC1090
  . "$XDG_CONFIG_HOME/norvex/drives/vault.conf"
  set +a
  eval "$(unit_line "$1")"
}

ready_pid() { sed -n 's/.*(norvexd pid \([0-9]*\),.*/\1/p' "$WORK/start.out" | tail -1; }
start_and_stop() {
  (run_unit_line ExecStart) >"$WORK/start.out" 2>&1 || fail "ExecStart: $(cat "$WORK/start.out")"
  DAEMON=$(ready_pid)
  grep -qs " $WORK/Vault fuse.norvex " /proc/mounts || fail "not mounted after ExecStart"
  echo "$1" >"$WORK/Vault/note"
  (run_unit_line ExecStop) >"$WORK/stop.out" 2>&1 || fail "ExecStop: $(cat "$WORK/stop.out")"
  if grep -qs " $WORK/Vault fuse" /proc/mounts; then fail "still mounted after ExecStop"; fi
  for _ in $(seq 1 100); do kill -0 "$DAEMON" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$DAEMON" 2>/dev/null; then fail "norvexd still runs after ExecStop"; fi
  DAEMON=
}

echo "== the passphrase from NORVEX_PASSFILE"
cat >"$XDG_CONFIG_HOME/norvex/drives/vault.conf" <<CONF
NORVEX_STORAGE=$WORK/vault
NORVEX_MOUNTPOINT=$WORK/Vault
NORVEX_KEY_FILE=$WORK/vault.key
NORVEX_PASSFILE=$WORK/pass
CONF
start_and_stop "first login"

echo "== the passphrase asked for with systemd-ask-password"
sed -i '/NORVEX_PASSFILE/d' "$XDG_CONFIG_HOME/norvex/drives/vault.conf"
cat >"$WORK/bin/systemd-ask-password" <<ASK
#!/bin/sh
printf '%s\n' "\$*" >"$WORK/asked"
echo 'unit passphrase'
ASK
chmod +x "$WORK/bin/systemd-ask-password"
export PATH=$WORK/bin:$PATH
start_and_stop "second login"
[ "$(cat "$WORK/asked")" = "--id=norvex:vault Passphrase for the Norvex drive vault:" ] ||
  fail "systemd-ask-password was asked: $(cat "$WORK/asked")"

# What the drive held is in the storage folder after both logouts.
(run_unit_line ExecStart) >"$WORK/start.out" 2>&1 || fail "ExecStart: $(cat "$WORK/start.out")"
DAEMON=$(ready_pid)
[ "$(cat "$WORK/Vault/note")" = "second login" ] || fail "the note: $(cat "$WORK/Vault/note")"
(run_unit_line ExecStop) >/dev/null 2>&1 || fail "ExecStop"
echo PASS
