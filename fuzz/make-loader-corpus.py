#!/usr/bin/python3
"""Writes the seed inputs of the loader fuzz target into fuzz/corpus/loader/:
a few small valid files of every format the loader reads. Run with Debian's
python3 (Pillow), with heif-enc (libheif-examples) on the PATH.

Inputs found by fuzzing are added beside them by hand, minimised:
  crash-bmp-palette-past-end.bmp  a BMP whose pixel offset lies past the end
                                  of the file (palette read out of bounds)
  avif-empty-av1-item.avif        an AVIF whose AV1 item is empty (libheif
                                  leaks dav1d's data block; suppressed)
"""
import os
import subprocess
import sys
import tempfile

from PIL import Image

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "loader")
os.makedirs(out, exist_ok=True)


def picture(mode, w, h):
    im = Image.new("RGBA", (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = (x * 255 // max(1, w - 1), y * 255 // max(1, h - 1),
                        200 if (x // 4 + y // 4) % 2 else 40, 255 if x < w // 2 else 96)
    return im.convert(mode)


def save(name, im, **options):
    im.save(os.path.join(out, name), **options)


save("rgba.png", picture("RGBA", 12, 8))
save("palette.png", picture("RGBA", 8, 8).convert("P"), transparency=0)
save("grey16.png", picture("L", 8, 6).convert("I;16"))
save("baseline.jpg", picture("RGB", 16, 8), quality=70)
save("progressive.jpg", picture("RGB", 16, 16), quality=60, progressive=True)
save("grey.jpg", picture("L", 8, 8))
save("progressive-grey.jpg", picture("L", 24, 16), quality=95, progressive=True)
save("progressive-444.jpg", picture("RGB", 16, 16), quality=100, subsampling=0, progressive=True)
save("cmyk.jpg", picture("RGB", 8, 8).convert("CMYK"))
save("frames.gif", picture("RGB", 8, 8).convert("P"), save_all=True,
     append_images=[picture("RGB", 8, 8).rotate(90).convert("P")], transparency=0)
save("lossy.webp", picture("RGB", 12, 8), quality=50)
save("lossless.webp", picture("RGBA", 8, 8), lossless=True)
save("lzw.tiff", picture("RGBA", 8, 8), compression="tiff_lzw")
save("grey.tiff", picture("L", 8, 4))
# Large enough to be read reduced (the target also decodes for a needed side of 4).
save("rgba-deflate-reduced.tiff", picture("RGBA", 40, 24), compression="tiff_adobe_deflate")
save("palette-packbits-reduced.tiff", picture("RGB", 24, 40).convert("P"), compression="packbits")
save("rgb.bmp", picture("RGB", 7, 5))
save("palette.bmp", picture("RGB", 8, 8).convert("P"))
save("icon.ico", picture("RGBA", 16, 16), sizes=[(16, 16)])


def dc_only_jpeg(side):
    """A grey progressive JPEG of one DC scan and no AC data, which libjpeg
    decodes with block smoothing: DC differences +1, -1, +1, ... each a '0'
    code and one bit."""
    def segment(marker, data):
        return (marker).to_bytes(2, "big") + (len(data) + 2).to_bytes(2, "big") + data
    blocks = (side // 8) ** 2
    return (b"\xff\xd8" + segment(0xFFDB, bytes([0]) + bytes([4] * 64)) +
            segment(0xFFC2, bytes([8]) + side.to_bytes(2, "big") * 2 + bytes([1, 1, 0x11, 0])) +
            segment(0xFFC4, bytes([0x00, 1] + [0] * 15 + [1])) +
            segment(0xFFDA, bytes([1, 1, 0x00, 0, 0, 0])) + b"\x44" * (blocks // 4) +
            b"\xff\xd9")


with open(os.path.join(out, "progressive-dc-only.jpg"), "wb") as f:
    f.write(dc_only_jpeg(32))


def icns(name, elements):
    """An icns file of (type, data) elements: 'icns', total length, then
    elements of type, length (header included) and data."""
    body = b"".join(t + (8 + len(d)).to_bytes(4, "big") + d for t, d in elements)
    with open(os.path.join(out, name), "wb") as f:
        f.write(b"icns" + (8 + len(body)).to_bytes(4, "big") + body)


def encoded(im, fmt):
    path = os.path.join(out, ".tmp")
    im.save(path, fmt)
    data = open(path, "rb").read()
    os.remove(path)
    return data


# 16 x 16 channels packed in runs: 130 and 126 repeats of one byte each.
def packed_channel(value):
    return bytes([0x80 + 130 - 3, value, 0x80 + 126 - 3, value])


icns("png-element.icns", [(b"icp4", encoded(picture("RGBA", 16, 16), "PNG"))])
icns("packed-elements.icns", [(b"is32", packed_channel(200) + packed_channel(100) + packed_channel(50)),
                              (b"s8mk", bytes(range(256)))])
icns("jpeg2000-element.icns", [(b"ic08", encoded(picture("RGBA", 16, 16), "JPEG2000"))])
save("rgba.jp2", picture("RGBA", 12, 8))
save("grey.j2k", picture("L", 8, 8))
save("rgb-lossy.jp2", picture("RGB", 16, 16), quality_mode="rates", quality_layers=[20])

with open(os.path.join(out, "logo.svg"), "w") as f:
    f.write('<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" '
            'xmlns:xlink="http://www.w3.org/1999/xlink" width="32" height="32">'
            '<defs><linearGradient id="g"><stop offset="0" stop-color="#f80"/>'
            '<stop offset="1" stop-color="#08f" stop-opacity="0.5"/></linearGradient></defs>'
            '<circle cx="16" cy="16" r="12" fill="url(#g)"/>'
            '<path d="M4 28 L16 4 L28 28 Z" stroke="#000" fill="none" stroke-width="1.5"/>'
            '<text x="8" y="20" font-size="8">Gm</text><use xlink:href="#g"/></svg>\n')
with open(os.path.join(out, "viewbox.svg"), "w") as f:
    f.write('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 5">'
            '<rect width="10" height="5" rx="1" fill="#204080" opacity="0.7"/>'
            '<g transform="rotate(10)"><ellipse cx="5" cy="2" rx="3" ry="1" fill="red"/></g>'
            '<filter id="b"><feGaussianBlur stdDeviation="0.5"/></filter>'
            '<rect x="2" y="1" width="3" height="2" filter="url(#b)"/></svg>\n')

with tempfile.TemporaryDirectory() as tmp:
    for name, mode in (("rgb", "RGB"), ("rgba", "RGBA")):
        png = os.path.join(tmp, name + ".png")
        picture(mode, 16, 8).save(png)
        subprocess.run(["heif-enc", "-q", "50", "-o", os.path.join(out, name + ".heic"), png],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["heif-enc", "-A", "-q", "50", "-o", os.path.join(out, name + ".avif"),
                        png], check=True, stdout=subprocess.DEVNULL)
