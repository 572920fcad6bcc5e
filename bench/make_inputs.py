#!/usr/bin/python3
"""Makes the inputs of the end-to-end benchmark in a folder:

  icon-1024.png   1024 x 1024 RGBA, a disc with a soft alpha edge over gradients
  icon-4096.png   4096 x 4096, the same picture
  photo-6000.jpg  6000 x 4000 photo-like JPEG (smooth shapes, texture, noise)
  photo-16384-progressive.jpg
                  the same picture at 16384 x 16384 (2^28 pixels), progressive:
                  its coefficients are kept packed (about a minute to make;
                  time it by hand: /usr/bin/time -v glyphmint IN OUT.icns)

Run with Debian's python3 (python3-pil): bench/make_inputs.py OUTDIR
"""
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFilter


def icon(side):
    # Gradients in every channel, then a disc mask with a soft edge.
    gx = Image.linear_gradient("L").rotate(90).resize((side, side))
    gy = Image.linear_gradient("L").resize((side, side))
    blue = Image.new("L", (side, side), 180)
    rgb = Image.merge("RGB", (gx, gy, blue))
    draw = ImageDraw.Draw(rgb)
    draw.ellipse((side * 0.3, side * 0.3, side * 0.7, side * 0.7), fill=(250, 240, 40))
    mask = Image.new("L", (side, side), 0)
    ImageDraw.Draw(mask).ellipse((side * 0.06, side * 0.06, side * 0.94, side * 0.94), fill=255)
    mask = mask.filter(ImageFilter.GaussianBlur(side / 96))
    rgb.putalpha(mask)
    return rgb


def photo(width, height):
    random.seed(7)
    small = Image.new("RGB", (width // 8, height // 8))
    draw = ImageDraw.Draw(small)
    for y in range(small.height):
        t = y / small.height
        draw.line((0, y, small.width, y), fill=(int(90 + 120 * t), int(140 + 60 * t), int(220 - 120 * t)))
    for _ in range(60):
        x, y = random.randrange(small.width), random.randrange(small.height)
        r = random.randrange(10, 120)
        colour = tuple(random.randrange(40, 255) for _ in range(3))
        draw.ellipse((x - r, y - r, x + r, y + r), fill=colour)
    img = small.resize((width, height), Image.BICUBIC).filter(ImageFilter.GaussianBlur(3))
    noise = Image.effect_noise((width, height), 24).convert("RGB")
    return Image.blend(img, noise, 0.12)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "bench-inputs"
    os.makedirs(out, exist_ok=True)
    targets = {
        "icon-1024.png": lambda p: icon(1024).save(p, "PNG"),
        "icon-4096.png": lambda p: icon(4096).save(p, "PNG"),
        "photo-6000.jpg": lambda p: photo(6000, 4000).save(p, "JPEG", quality=90),
        "photo-16384-progressive.jpg":
            lambda p: photo(16384, 16384).save(p, "JPEG", quality=90, progressive=True),
    }
    for name, make in targets.items():
        path = os.path.join(out, name)
        if not os.path.exists(path):
            make(path)
        print(path)


if __name__ == "__main__":
    main()
