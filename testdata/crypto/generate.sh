#!/bin/sh
# Regenerates the golden storage files of the content format, independently of the daemon's
# code: the key text is decoded with the content digit table in Python, and the stored bytes
# come from the openssl command line in counter mode over the explicit counter block
# IV || 00 00 00 00 00 00 00 00. Each folder holds key.txt (the key text as the settings carry
# it), iv.hex, plain.bin and storage.bin (IV header followed by the ciphertext).
# Run from this folder; the committed files must never change.
set -eu

make_golden() { # folder cipher key-text iv-hex
  mkdir -p "$1"
  printf '%s' "$3" > "$1/key.txt"
  printf '%s' "$4" > "$1/iv.hex"
  python3 - "$1/plain.bin" <<'PY'
import sys
# 5,000 bytes: crosses many AES blocks and ends inside one.
data = bytes((i * 131 + (i >> 8) * 7 + 3) % 256 for i in range(5000))
open(sys.argv[1], "wb").write(data)
PY
  key_hex=$(python3 - "$3" <<'PY'
import sys
def digit(c):
    o = ord(c)
    if 0x30 <= o <= 0x39: return o - 0x30   # '0'-'9'
    if 0x61 <= o <= 0x66: return o - 0x61   # 'a'-'f' count from 0 in the content table
    if 0x41 <= o <= 0x60: return o - 0x41   # 'A' to '`' count from 0 as well
    raise SystemExit("not a content digit: " + c)
text = sys.argv[1]
print("".join("%02x" % ((digit(text[i]) * 16 + digit(text[i + 1])) % 256) for i in range(0, len(text) - 1, 2)))
PY
)
  printf '%s' "$4" | xxd -r -p > "$1/storage.bin"
  openssl enc "$2" -K "$key_hex" -iv "${4}0000000000000000" -in "$1/plain.bin" >> "$1/storage.bin"
}

make_golden aes_ctr_128 -aes-128-ctr 0123456789abcdefABCDEF9876543210 a1b2c3d4e5f60718
make_golden aes_ctr_256 -aes-256-ctr 00112233445566778899ABCDEFabcdef0f1e2d3c4b5a69788796A5B4C3D2E1F0 9f8e7d6c5b4a3928
