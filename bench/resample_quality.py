#!/usr/bin/python3
"""Error and sharpness of glyphmint's small icons against Pillow's Lanczos.

  bench/resample_quality.py [--tool build/release/cli/glyphmint] IMAGE...

For each square input and each side 128, 32 and 16, three renditions of the
picture, all as premultiplied RGBA:
  ours      the icon glyphmint writes (it32 / il32 / is32 with their masks)
  lanczos   Pillow's Lanczos resize of the source straight to that side
  via512    Pillow's Lanczos to 512, then to that side: the road the icons take
  area      the exact area average of the source (Pillow's reduce)
Printed per rendition: the RMS error against the area average (0..255 levels)
and the sharpness, the RMS difference between neighbouring pixels across and
down (higher is sharper; the area average is the softest faithful result),
and the overshoot: the share of pixels in which some channel leaves the range
of the source pixels under it (ringing). Inputs are also made here: a line
drawing on transparency (--line-art) at 1024. Run with Debian's python3.
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops, ImageDraw, ImageStat

SIDES = (128, 32, 16)


def line_art(path):
    """Black and coloured strokes of 4 to 24 pixels on transparency, some text-like."""
    im = Image.new("RGBA", (1024, 1024), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.ellipse((112, 112, 912, 912), outline=(20, 20, 20, 255), width=24)
    d.rectangle((300, 300, 724, 724), outline=(200, 30, 30, 255), width=12)
    for i in range(12):
        x = 340 + i * 30
        d.line((x, 380, x + 40, 640), fill=(10, 60, 200, 255), width=4 + (i % 3) * 4)
    d.polygon([(512, 180), (560, 280), (464, 280)], fill=(0, 0, 0, 255))
    im.save(path)


def premultiplied(im):
    return im.convert("RGBA").convert("RGBa")


def rms_per_band(a, b):
    return ImageStat.Stat(ImageChops.difference(a, b)).rms


def rms_error(a, b):
    bands = rms_per_band(a, b)
    return math.sqrt(sum(v * v for v in bands) / len(bands))


def sharpness(im):
    w, h = im.size
    across = rms_per_band(im.crop((1, 0, w, h)), im.crop((0, 0, w - 1, h)))
    down = rms_per_band(im.crop((0, 1, w, h)), im.crop((0, 0, w, h - 1)))
    squares = [(x * x + y * y) / 2 for x, y in zip(across, down)]
    return math.sqrt(sum(squares) / len(squares))


def overshoot(im, source):
    """Share of pixels with a channel outside the range of the source pixels under it."""
    side = im.size[0]
    factor = source.size[0] // side
    src = source.load()
    px = im.load()
    out = 0
    for y in range(side):
        for x in range(side):
            p = px[x, y]
            mins, maxs = [255] * 4, [0] * 4
            for v in range(y * factor, (y + 1) * factor):
                for u in range(x * factor, (x + 1) * factor):
                    s = src[u, v]
                    for c in range(4):
                        if s[c] < mins[c]:
                            mins[c] = s[c]
                        if s[c] > maxs[c]:
                            maxs[c] = s[c]
            # One level of rounding either way is not ringing.
            if any(p[c] < mins[c] - 1 or p[c] > maxs[c] + 1 for c in range(4)):
                out += 1
    return out / (side * side)


def our_icons(tool, source, scratch):
    out = os.path.join(scratch, "ours.icns")
    subprocess.run([tool, source, out], check=True, stdout=subprocess.DEVNULL)
    icons = {}
    for side in SIDES:
        im = Image.open(out)
        im.size = (side, side, 1)
        im.load()
        icons[side] = premultiplied(im)
    return icons


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default=os.path.join(root, "build/release/cli/glyphmint"))
    parser.add_argument("--line-art", action="store_true", help="also measure a line drawing")
    parser.add_argument("--overshoot", action="store_true", help="count ringing pixels (slow)")
    parser.add_argument("images", nargs="*")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        inputs = list(args.images)
        if args.line_art or not inputs:
            inputs.append(os.path.join(scratch, "line-art.png"))
            line_art(inputs[-1])
        print(f"{'input':14} {'side':>4} {'rendition':9} {'error':>6} {'sharpness':>9}"
              + (f" {'overshoot':>9}" if args.overshoot else ""))
        for path in inputs:
            source = premultiplied(Image.open(path))
            if source.size[0] != source.size[1]:
                sys.exit(f"{path}: square inputs only")
            ours = our_icons(os.path.abspath(args.tool), path, scratch)
            for side in SIDES:
                area = source.reduce(source.size[0] // side)
                lanczos = source.resize((side, side), Image.Resampling.LANCZOS)
                # Through straight colour and back, as the icons store it.
                lanczos = premultiplied(lanczos.convert("RGBA"))
                via512 = source.resize((512, 512), Image.Resampling.LANCZOS)
                via512 = premultiplied(
                    via512.resize((side, side), Image.Resampling.LANCZOS).convert("RGBA"))
                for label, im in (("ours", ours[side]), ("lanczos", lanczos), ("via512", via512),
                                  ("area", area)):
                    line = (f"{os.path.basename(path):14} {side:4} {label:9} "
                            f"{rms_error(im, area):6.2f} {sharpness(im):9.2f}")
                    if args.overshoot:
                        line += f" {100 * overshoot(im, source):8.1f}%"
                    print(line)


if __name__ == "__main__":
    main()
