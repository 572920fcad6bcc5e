#!/usr/bin/python3
"""Writes the seed inputs of the scrap fuzz target into fuzz/corpus/scrap/:
small clipboard store files (empty, one icns flavour, several flavours, a
flavour with flag bits, sizes that lie, a count past the last record) and
selection target names of each kind (named, hexadecimal, an application's
own). Crashes found by fuzzing are added beside them by hand, minimised,
named crash-<what>. found/ holds inputs kept from fuzzing: a
set-cover merge (-set_cover_merge=1) of a run's corpus into these seeds.
"""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus", "scrap")
os.makedirs(out, exist_ok=True)


def store(records, count=None):
    body = b"".join(struct.pack(">III", t, flags, len(data)) + data for t, flags, data in records)
    return b"GMSCRAP1" + struct.pack(">I", len(records) if count is None else count) + body


icns = b"icns" + struct.pack(">I", 8)
seeds = {
    "store-empty": store([]),
    "store-icns": store([(0x69636E73, 0, icns)]),
    "store-several": store([(0x69636E73, 0, icns), (0x75746638, 0, b"hello"),
                            (0x00123456, 0, b"")]),
    "store-flags": store([(0x54455854, 1, b"text")]),
    "store-size-lies": store([(0x54455854, 0, b"text")])[:-2],
    "store-count-lies": store([(0x54455854, 0, b"text")], count=2),
    "name-icns": b"image/x-icns",
    "name-hex": b"application/x-mac-flavor-0a1b2c3d",
    "name-hex-upper": b"application/x-mac-flavor-0A1B2C3D",
    "name-own": b"text/x-moz-url",
    "name-targets": b"TARGETS",
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
