#!/usr/bin/env python3
"""Writes the seed corpora under corpus/<target>/: a few small, valid or nearly valid inputs per
target, so each fuzzer starts from the shapes its parser expects. The output is committed; run
this again only to change the seeds. Crash inputs found later are added by hand beside them."""
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent
golden = (here / ".." / "testdata" / "names" / "golden.iv_list").read_bytes()


def write(target, name, data):
    folder = here / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data.encode() if isinstance(data, str) else data)


# Control channel: answers, split and joined lines, errors the daemon stops on.
write("fuzz_control_lines", "answer", '{"id":1,"body":{"ok":true}}\n')
write("fuzz_control_lines", "two_answers_crlf", '{"body":null,"id":2}\r\n{"id":3,"body":{"x":[1,2.5,"y"]}}\n')
write("fuzz_control_lines", "partial", '{"id":1,"body":{"path":"\\u00e9"}}\n{"id":3,"bo')
write("fuzz_control_lines", "unknown_id", '{"id":9,"body":0}\n')
write("fuzz_control_lines", "negative_id", '{"id":-1}\n')
write("fuzz_control_lines", "not_json", "request\n\n")

# .iv_list: the golden list, cut inside a record, a length field past the end, empty.
write("fuzz_iv_list_load", "golden", golden)
write("fuzz_iv_list_load", "cut_record", golden[: len(golden) - 7])
first_length = struct.unpack_from("<I", golden, 48)[0]
damaged = bytearray(golden)
struct.pack_into("<I", damaged, 48, 0xFFFFFF00 | first_length)
write("fuzz_iv_list_load", "huge_length", bytes(damaged))
write("fuzz_iv_list_load", "one_record", golden[: 52 + first_length])
write("fuzz_iv_list_load", "empty", b"")


# Stored paths: form byte (bit 0: under the storage root), then UTF-16LE units.
def path(form, text):
    return bytes([form]) + text.encode("utf-16-le")


write("fuzz_name_decode", "relative", path(0, "1\\2\\7"))
write("fuzz_name_decode", "rooted", path(1, "4\\3\\report.txt"))
write("fuzz_name_decode", "odd_numbers", path(0, " +4\\-1\\4294967296\\007x"))
write("fuzz_name_decode", "special", path(1, "1\\desktop.ini:stream"))
write("fuzz_name_decode", "surrogates", path(0, "1\\") + b"\x3d\xd8\x00\xde\x5c\x00\x00\xdc")

# Stored numbers.
for name, text in [("one", "1"), ("max", "4294967295"), ("over", "4294967296"), ("negative", "-1"),
                   ("spaces_sign_tail", " \t+0042.txt"), ("no_digits", "+x"), ("long_zeros", "0" * 40 + "7")]:
    write("fuzz_stored_number", name, text)

# Text: valid UTF-8, each-unit-on-its-own surrogates, overlong and cut sequences, UTF-16 pairs.
write("fuzz_utf", "accents", "Café €.txt")
write("fuzz_utf", "emoji", "\U0001F600.png")
write("fuzz_utf", "split_surrogates", b"\xed\xa0\xbd\xed\xb8\x80.png")
write("fuzz_utf", "overlong_and_cut", b"\xc0\x80a\xe2\x82")
write("fuzz_utf", "six_byte_and_ff", b"\xfc\x84\x80\x80\x80\x80\xff")
write("fuzz_utf", "utf16_pair_and_lone", b"\x3d\xd8\x00\xde\x00\xdc\x41\x00")


# Security descriptors: self-relative, owner S-1-22-1-1000, group S-1-22-2-1000, a DACL with
# one access-allowed entry; without parts; with a null DACL; with an offset outside.
def sid(kind, rid):
    return bytes([1, 2, 0, 0, 0, 0, 0, 22]) + struct.pack("<II", kind, rid)


def acl(entries):
    body = b"".join(struct.pack("<BBHI", 0, 0, 8 + len(s), mask) + s for mask, s in entries)
    return struct.pack("<BBHHH", 2, 0, 8 + len(body), len(entries), 0) + body


def descriptor(control, owner=b"", group=b"", sacl=b"", dacl=b""):
    out = bytearray(20)
    offsets = []
    for part in (owner, group, sacl, dacl):
        offsets.append(len(out) if part else 0)
        out += part
    struct.pack_into("<BBHIIII", out, 0, 1, 0, control | 0x8000, *offsets)
    return bytes(out)


owner, group = sid(1, 1000), sid(2, 1000)
write("fuzz_security_descriptor", "owner_group_dacl",
      descriptor(0x0004, owner, group, dacl=acl([(0x1F01FF, owner), (0x120089, group)])))
write("fuzz_security_descriptor", "empty", descriptor(0))
write("fuzz_security_descriptor", "null_dacl", descriptor(0x0004, owner))
bad = bytearray(descriptor(0x0004, owner, group))
struct.pack_into("<I", bad, 8, 4000)
write("fuzz_security_descriptor", "offset_outside", bytes(bad))

# Kernel names: a backslash; escaped bytes and a genuine U+F05C; UTF-16 units of escapes.
write("fuzz_kernel_name", "backslash", b"a\\b")
write("fuzz_kernel_name", "escapes", b"\xef\x81\x9c\xff\xc3")
write("fuzz_kernel_name", "utf16_escapes", "\udcc3\udca9".encode("utf-16-le", "surrogatepass"))

# POSIX metadata in a descriptor: every part of the form (a FIFO 0640 with set-group-id, a
# domain owner, a cut one.
def nt_sid(*subs):
    return bytes([1, len(subs), 0, 0, 0, 0, 0, 5]) + struct.pack("<%dI" % len(subs), *subs)


everyone = bytes([1, 1, 0, 0, 0, 0, 0, 1]) + struct.pack("<I", 0)
posix = descriptor(0x0004, owner, group, dacl=acl([(0x1E01BF, owner), (0x120089, group), (0, nt_sid(88, 3, 0o2640)),
                                                   (0, nt_sid(88, 4, 1, 0, 0))]))
write("fuzz_posix_descriptor", "fifo_2640", posix)
write("fuzz_posix_descriptor", "domain_owner",
      descriptor(0x0004, nt_sid(21, 1, 2, 3, 1001), dacl=acl([(0x10000000, nt_sid(21, 1, 2, 3, 1001)), (0x20000000, everyone)])))
write("fuzz_posix_descriptor", "cut", posix[: len(posix) - 9])
