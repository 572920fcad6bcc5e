#!/usr/bin/python3
"""Times whole runs of glyphmint against Pillow's icns writer on the same inputs.

  bench/end_to_end.py [--runs N] [--tool build/release/cli/glyphmint] [--inputs bench-inputs]

Prints, per input, the median wall time and peak memory of each, and the ratio.
Both write into a scratch folder; each run is a fresh process.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def timed(argv, cwd):
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"{argv} failed with {proc.returncode}: {proc.stderr.read().decode()}")
    return elapsed, usage.ru_maxrss / 1024.0  # MiB


def measure(argv, cwd, runs):
    timed(argv, cwd)  # warm the page cache
    samples = [timed(argv, cwd) for _ in range(runs)]
    return statistics.median(s[0] for s in samples), max(s[1] for s in samples)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--tool", default=os.path.join(ROOT, "build/release/cli/glyphmint"))
    parser.add_argument("--inputs", default=os.path.join(ROOT, "bench-inputs"))
    args = parser.parse_args()

    subprocess.run([sys.executable, os.path.join(HERE, "make_inputs.py"), args.inputs], check=True,
                   stdout=subprocess.DEVNULL)
    tool = os.path.abspath(args.tool)
    pillow = "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).save(sys.argv[2])"

    print(f"{'input':16} {'glyphmint':>10} {'peak':>8} {'Pillow':>10} {'peak':>8} {'ratio':>7}")
    with tempfile.TemporaryDirectory() as scratch:
        for name in ("icon-1024.png", "icon-4096.png", "photo-6000.jpg"):
            source = os.path.abspath(os.path.join(args.inputs, name))
            ours, our_peak = measure([tool, source, "ours"], scratch, args.runs)
            theirs, their_peak = measure(
                ["/usr/bin/python3", "-c", pillow, source, os.path.join(scratch, "pillow.icns")],
                scratch, args.runs)
            print(f"{name:16} {ours * 1000:8.1f}ms {our_peak:6.0f}MB {theirs * 1000:8.1f}ms "
                  f"{their_peak:6.0f}MB {theirs / ours:6.1f}x")


if __name__ == "__main__":
    main()
