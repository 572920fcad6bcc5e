#!/usr/bin/python3
"""Writes the seed inputs of the plist fuzz target into fuzz/corpus/plist/:
binary property lists as plistlib writes them (a dictionary of every kind of
value, nested arrays, UTF-16 strings, a large count) and an XML one, as the
info element of icns files holds them. Crashes found by fuzzing are added
beside them by hand, minimised, named crash-<what>.
"""
import datetime
import os
import plistlib
import sys

here = os.path.dirname(os.path.abspath(__file__))
out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus", "plist")
os.makedirs(out, exist_ok=True)

binary = plistlib.FMT_BINARY
seeds = {
    "bplist-kinds": plistlib.dumps({"name": "Icon", "count": -7, "big": 2**40, "ok": True,
                                    "no": False, "ratio": 0.5, "blob": b"\x00\xff",
                                    "when": datetime.datetime(2024, 2, 29, 12, 30, 5)},
                                   fmt=binary),
    "bplist-nested": plistlib.dumps([["a", ["b", ["c"]]], {"k": [1, 2, 3]}], fmt=binary),
    "bplist-utf16": plistlib.dumps({"name": "Ic\u00f4ne \U0001F600"}, fmt=binary),
    "bplist-long": plistlib.dumps(["x" * 20] * 40, fmt=binary),
    "xml": plistlib.dumps({"name": "Icon"}),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
