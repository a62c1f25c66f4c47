#!/bin/sh
# Builds golden.iv_list from golden_names.txt with the openssl command line tool only: SHA-256 of
# the name bytes, and the AES-256-GCM keystream as AES-256-CTR started at the counter block
# IV || 00000002 (where GCM starts its payload; no carry leaves the low 32 bits for short names).
# The name key is the key text read as plain hexadecimal.
set -eu
cd "$(dirname "$0")"
key=$(awk '$1 == "key" { print $2 }' golden_names.txt)
le32() { printf '%08x' "$1" | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/'; }
out=golden.iv_list
: > "$out"
awk '$1 == "record" { print $2, $3, $4 }' golden_names.txt | while read -r number iv name; do
  length=$(( ${#name} / 2 ))
  checksum=$(printf '%s' "$name" | xxd -r -p | openssl dgst -sha256 -binary | xxd -p -c 64)
  encrypted=$(printf '%s' "$name" | xxd -r -p |
    openssl enc -aes-256-ctr -K "$key" -iv "${iv}00000002" -nopad | xxd -p -c 1000)
  printf '%s%s%s%s%s' "$(le32 "$number")" "$checksum" "$iv" "$(le32 "$length")" "$encrypted" | xxd -r -p >> "$out"
done
