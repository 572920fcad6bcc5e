#!/usr/bin/python3
"""Writes the seed inputs of the files fuzz target into fuzz/corpus/files/:
the real sidecars and forks of tests/data/samples (origins in its
SOURCES.txt), and a few small made ones that reach the rarer paths (a fork
entry that is not last, a sidecar without one, an attribute block that has to
move, named and protected resources). Crashes found by fuzzing are added
beside them by hand, minimised, named crash-<what>. found/ holds inputs kept
from fuzzing: a set-cover merge (-set_cover_merge=1) of a run's corpus into
these seeds.
"""
import os
import shutil
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus", "files")
samples = os.path.join(here, "..", "tests", "data", "samples")
os.makedirs(out, exist_ok=True)

for folder in ("ad-kernel", "ad-pack", "cp2", "rsrc"):
    for name in sorted(os.listdir(os.path.join(samples, folder))):
        target = folder + "-" + name.lstrip(".").replace(" ", "_")
        shutil.copyfile(os.path.join(samples, folder, name), os.path.join(out, target))


def sidecar(entries, filler=b"Mac OS X        "):
    head = struct.pack(">II16sH", 0x00051607, 0x00020000, filler, len(entries))
    offset = len(head) + 12 * len(entries)
    table, data = b"", b""
    for entry_id, payload in entries:
        table += struct.pack(">III", entry_id, offset + len(data), len(payload))
        data += payload
    return head + table + data


def fork(resources):
    """resources: (type, id, data, name or None, attributes)"""
    types = []
    for r in resources:
        if r[0] not in types:
            types.append(r[0])
    data, names, refs, type_list = b"", b"", [], b""
    ref_offset = 2 + 8 * len(types)
    ref_lists = b""
    for t in types:
        mine = [r for r in resources if r[0] == t]
        type_list += struct.pack(">4sHH", t, len(mine) - 1, ref_offset + len(ref_lists))
        for _, rid, payload, name, attrs in mine:
            name_offset = 0xFFFF
            if name is not None:
                name_offset = len(names)
                names += bytes([len(name)]) + name
            ref_lists += struct.pack(">hHI I", rid, name_offset, (attrs << 24) | len(data), 0)
            data += struct.pack(">I", len(payload)) + payload
    type_list = struct.pack(">H", (len(types) - 1) & 0xFFFF) + type_list
    map_length = 28 + len(type_list) + len(ref_lists) + len(names)
    header = struct.pack(">IIII", 256, 256 + len(data), len(data), map_length)
    mp = header + struct.pack(">IHHHH", 0, 0, 0, 28, 28 + len(type_list) + len(ref_lists))
    return header + bytes(240) + data + mp + type_list + ref_lists + names


finder = b"TEXTttxt" + struct.pack(">H", 0x0100) + bytes(22)
rich = fork([(b"icns", -16455, b"icns\0\0\0\x08", None, 0),
             (b"STR ", 128, b"\x05hello", b"greeting", 0x20),
             (b"STR ", 129, b"", b"", 0x08)])


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


write("made-two-entries", sidecar([(9, finder), (2, rich)]))
write("made-fork-not-last", sidecar([(9, finder), (2, rich), (3, b"real name")]))
write("made-no-fork-entry", sidecar([(3, b"name"), (9, finder)]))
# Header (36 bytes), one attribute "a.b" (11 + 4 bytes, padded to 16), 4 bytes of data.
attr_size = 36 + 16 + 4
base = 26 + 12 + 34
attr = struct.pack(">4sIIII12sHH", b"ATTR", 0, base + attr_size, base + 36 + 16, 4, bytes(12), 0, 1)
attr += struct.pack(">IIHB", base + 36 + 16, 4, 0, 4) + b"a.b\0" + b"\0" + b"DATA"
write("made-attributes-must-move", sidecar([(9, finder + b"\0\0" + attr)]))
write("made-raw-fork", rich)
write("made-empty-fork", fork([]))
# Sidecars Samba wrote that end early: a bare header, a fork never written.
samba = sidecar([(9, finder), (2, b"")], filler=b"Netatalk        ")
write("made-samba-header-only", samba[:0x32])
write("made-samba-fork-past-end", samba[:0x2E] + struct.pack(">I", 286) + samba[0x32:])
# netatalk's copy of Finder information, and Samba's AFP_AfpInfo stream.
write("made-netatalk-metadata", sidecar([(4, b""), (8, b"\0" * 16), (9, finder), (14, b"\0" * 4)],
                                        filler=b"\0" * 16))
write("made-afpinfo-stream", b"AFP\0" + struct.pack(">I", 0x100) + b"\0" * 8 + finder[:32] +
      b"\0" * 13)
