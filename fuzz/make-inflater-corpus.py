#!/usr/bin/python3
"""Writes the seed inputs of the inflater fuzz target into fuzz/corpus/inflater/:
zlib streams of filtered-row-like data made with every zlib strategy (stored,
fixed and dynamic Huffman blocks, runs, matches at every short distance), each
behind the five bytes that pick the chunk size, the piece size and the image's
size; some with the image's size one short or one long of the stream's, and
one cut short. found/ holds inputs kept from fuzzing: a coverage merge
(libFuzzer -merge=1, inputs of at most 4 KiB) of what the fuzzer reached.
"""
import os
import random
import struct
import sys
import zlib

here = os.path.dirname(os.path.abspath(__file__))
out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus", "inflater")
os.makedirs(out, exist_ok=True)
rng = random.Random(1)


def rows(width, height):
    data = bytearray()
    for y in range(height):
        data.append(y % 5)
        data.extend((x * 3 + y) % 256 if (x // 7) % 2 else 0 for x in range(width))
    return bytes(data)


def seed(name, chunk, piece, image, stream):
    header = bytes([chunk, piece]) + struct.pack(">I", image)[1:]
    with open(os.path.join(out, name), "wb") as f:
        f.write(header + stream)


data = rows(97, 40)
noise = bytes(rng.randrange(256) for _ in range(3000))
for level, strategy, label in ((0, zlib.Z_DEFAULT_STRATEGY, "stored"),
                               (1, zlib.Z_FIXED, "fixed"),
                               (6, zlib.Z_DEFAULT_STRATEGY, "dynamic"),
                               (9, zlib.Z_RLE, "runs"),
                               (6, zlib.Z_HUFFMAN_ONLY, "literals")):
    c = zlib.compressobj(level, zlib.DEFLATED, 15, 9, strategy)
    stream = c.compress(data) + c.flush()
    seed(f"{label}", 0, 0, len(data), stream)
    seed(f"{label}-small-chunks", 7, 13, len(data), stream)
seed("noise", 3, 1, len(noise), zlib.compress(noise, 6))
stream = zlib.compress(data, 6)
seed("image-one-short", 0, 0, len(data) - 1, stream)
seed("image-one-long", 0, 0, len(data) + 1, stream)
seed("cut-short", 0, 0, len(data), stream[: len(stream) // 2])
