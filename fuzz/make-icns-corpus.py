#!/usr/bin/python3
"""Writes the seed inputs of the icns fuzz target into fuzz/corpus/icns/: the
smallest real icns file of tests/data/samples (origin in its SOURCES.txt) and
small made icns files that reach each element encoding: packed RGB with and
without the zero prefix, packed ARGB, PNG of several colour types, masks,
indexed and 1-bit elements, a table of contents, JPEG 2000 that is not read,
and lengths that lie. Crashes found by fuzzing are added beside them by hand,
minimised, named crash-<what>. found/ holds inputs kept from fuzzing: a
coverage merge (libFuzzer -merge=1, inputs of at most 4 KiB) of what the
fuzzer reached, so that CTest replays those paths too.
"""
import os
import shutil
import struct
import sys
import zlib

here = os.path.dirname(os.path.abspath(__file__))
out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus", "icns")
samples = os.path.join(here, "..", "tests", "data", "samples", "icns")
os.makedirs(out, exist_ok=True)
shutil.copyfile(os.path.join(samples, "Resource file.icns"), os.path.join(out, "sample-resource-file.icns"))


def icnsData(elements):
    body = b"".join(struct.pack(">4sI", t, len(d) + 8) + d for t, d in elements)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def pack(channel):
    """Packs one channel: repeats of 3..130, literals of 1..128."""
    out, i, literal = bytearray(), 0, bytearray()

    def flush():
        for k in range(0, len(literal), 128):
            chunk = literal[k:k + 128]
            out.append(len(chunk) - 1)
            out.extend(chunk)
        literal.clear()

    while i < len(channel):
        run = 1
        while i + run < len(channel) and run < 130 and channel[i + run] == channel[i]:
            run += 1
        if run >= 3:
            flush()
            out.extend((0x80 + run - 3, channel[i]))
        else:
            literal.extend(channel[i:i + run])
        i += run
    flush()
    return bytes(out)


def disc(side):
    """ARGB rows of a small disc with a gradient."""
    pixels = []
    for y in range(side):
        for x in range(side):
            inside = (x - side / 2 + 0.5) ** 2 + (y - side / 2 + 0.5) ** 2 < (side * 0.4) ** 2
            pixels.append((255 if inside else 0, (40 + 10 * x) % 256, (90 + 7 * y) % 256, 200 if inside else 0))
    return pixels


def packed_rgb(side):
    px = disc(side)
    return b"".join(pack(bytes(p[c] for p in px)) for c in (1, 2, 3))


def packed_argb(side):
    px = disc(side)
    return b"ARGB" + b"".join(pack(bytes(p[c] for p in px)) for c in (0, 1, 2, 3))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(side, colour_type=6, depth=8, palette=None, trns=None):
    samples = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    rows = b""
    for y in range(side):
        row = bytes((x * 16 + y * 3 + s * 50) % 256 for x in range(side) for s in range(samples))
        if colour_type == 3:
            row = bytes((x + y) % len(palette) for x in range(side))
        rows += b"\x01" + row  # Sub filter
    ihdr = struct.pack(">IIBBBBB", side, side, depth, colour_type, 0, 0, 0)
    body = chunk(b"IHDR", ihdr)
    if palette:
        body += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if trns:
        body += chunk(b"tRNS", trns)
    return b"\x89PNG\r\n\x1a\n" + body + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


mask16 = bytes(range(256))
one_bit16 = bytes([0xF0, 0x0F] * 16) * 2
write("made-empty", b"")
write("made-header-only", icnsData([]))
write("made-small-classic", icnsData([
    (b"ics#", one_bit16), (b"ics4", bytes(range(128))), (b"ics8", bytes(range(256))),
    (b"is32", packed_rgb(16)), (b"s8mk", mask16)]))
write("made-it32-t8mk", icnsData([(b"it32", b"\0\0\0\0" + packed_rgb(128)), (b"t8mk", bytes(128 * 128))]))
write("made-il32-unpacked", icnsData([(b"il32", bytes(i % 256 for i in range(32 * 32 * 4)))]))
write("made-argb", icnsData([(b"ic04", packed_argb(16))]))
write("made-png-rgba", icnsData([(b"icp4", png(16)), (b"ic11", png(32))]))
write("made-png-palette", icnsData([(b"icp4", png(16, 3, 8, [(255, 0, 0), (0, 255, 0), (9, 9, 9)], b"\x00\x80"))]))
write("made-png-grey-alpha", icnsData([(b"icp4", png(16, 4))]))
write("made-argb-as-png", icnsData([(b"ic04", png(16, 2))]))
write("made-toc", icnsData([
    (b"TOC ", struct.pack(">4sI4sI", b"is32", len(packed_rgb(16)) + 8, b"info", 11)),
    (b"is32", packed_rgb(16)), (b"info", b"<?x")]))
write("made-jpeg2000", icnsData([(b"ic09", b"\0\0\0\x0cjP  \r\n\x87\n" + bytes(20))]))
lying = bytearray(icnsData([(b"s8mk", mask16), (b"ics#", one_bit16)]))
lying[12:16] = struct.pack(">I", 300)  # the first element claims to run past the second
write("made-lying-element-length", bytes(lying))
short = bytearray(icnsData([(b"is32", packed_rgb(16))]))
write("made-truncated", bytes(short[:-5]))
