#!/usr/bin/python3
"""Times Pillow's Lanczos resize of the work bench/ResampleBench.cpp times.

Run by hand with Debian's python3 (which has Pillow):
    /usr/bin/python3 bench/pillow_resize.py [repetitions]
Each figure is the fastest of the repetitions, in milliseconds. Images are
premultiplied RGBA (mode 'RGBa'), as the resampler works.
"""
import sys
import time

from PIL import Image


def source(side):
    # Content does not change Pillow's timing; a gradient keeps it realistic.
    gradient = Image.linear_gradient("L").resize((side, side))
    return Image.merge("RGBA", (gradient, gradient.transpose(Image.Transpose.ROTATE_90),
                                gradient, gradient)).convert("RGBa")


def fastest(work, repetitions):
    best = float("inf")
    for _ in range(repetitions):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best * 1000.0


def main():
    repetitions = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    lanczos = Image.Resampling.LANCZOS
    large = {side: source(side) for side in (1024, 4096)}
    square512 = source(512)
    print("Pillow %s, Lanczos, mode RGBa, fastest of %d" % (Image.__version__, repetitions))
    for side in (1024, 4096):
        ms = fastest(lambda: large[side].resize((512, 512), lanczos), repetitions)
        print("  %4d -> 512:            %7.2f ms" % (side, ms))
    ms = fastest(lambda: [square512.resize((s, s), lanczos) for s in (256, 128, 32, 16)],
                 repetitions)
    print("   512 -> 256,128,32,16:  %7.2f ms" % ms)


if __name__ == "__main__":
    main()
