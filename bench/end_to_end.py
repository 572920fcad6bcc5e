#!/usr/bin/python3
"""Times whole runs of glyphmint against the other icns makers that are installed.

  bench/end_to_end.py [--runs N] [--tool build/release/cli/glyphmint]
                      [--inputs bench-inputs] [--peers DIR] [--cpus 0,1]

Peers, each used when found:
  Pillow        Image.open(input).save(output.icns) with Debian's python3-pil
  icon-gen      the npm tool, DIR/node_modules/.bin/icon-gen or on PATH
  app-builder   the npm package app-builder-bin's binary, in DIR/node_modules

npm tools are installed outside the repository for measuring, e.g.
  mkdir /tmp/peers && cd /tmp/peers && npm install icon-gen app-builder-bin
(app-builder-bin ships its binary without the executable bit: chmod +x it).

Each run is a fresh process writing into a scratch folder. Runs are paired:
round after round, every tool runs once on the input, in turn, so that a
slow moment of the machine falls on all of them alike. Printed per input and
tool: the median wall time, the peak memory, and the median of the per-round
ratios peer time / glyphmint time. A tool that fails on an input (the npm
tools read no JPEG) is shown as failing. --cpus pins every run to those CPUs.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
INPUTS = ("icon-1024.png", "icon-4096.png", "photo-6000.jpg")
PILLOW = "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).save(sys.argv[2])"


def timed(argv, cwd, cpus):
    if cpus:
        argv = ["taskset", "-c", cpus] + argv
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        return None
    return elapsed, usage.ru_maxrss / 1024.0  # MiB


def find_peers(peers_dir, scratch):
    """(name, argv maker) of every peer that is installed."""
    found = []
    try:
        subprocess.run(["/usr/bin/python3", "-c", "import PIL"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        found.append(("Pillow", lambda src: ["/usr/bin/python3", "-c", PILLOW, src,
                                             os.path.join(scratch, "pillow.icns")]))
    except (OSError, subprocess.CalledProcessError):
        pass
    modules = os.path.join(peers_dir, "node_modules") if peers_dir else ""
    icon_gen = os.path.join(modules, ".bin", "icon-gen") if modules else ""
    if not (icon_gen and os.access(icon_gen, os.X_OK)):
        icon_gen = shutil.which("icon-gen") or ""
    if icon_gen:
        out = os.path.join(scratch, "icon-gen")
        os.makedirs(out, exist_ok=True)
        found.append(("icon-gen", lambda src: [icon_gen, "-i", src, "-o", out, "--icns"]))
    app_builder = os.path.join(modules, "app-builder-bin", "linux", "x64", "app-builder")
    if modules and os.access(app_builder, os.X_OK):
        out = os.path.join(scratch, "app-builder")
        found.append(("app-builder", lambda src: [app_builder, "icon", "--format", "icns",
                                                  "--input", src, "--out", out]))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--tool", default=os.path.join(ROOT, "build/release/cli/glyphmint"))
    parser.add_argument("--inputs", default=os.path.join(ROOT, "bench-inputs"))
    parser.add_argument("--peers", default="", help="folder holding node_modules of npm peers")
    parser.add_argument("--cpus", default="", help="taskset CPU list for every run, e.g. 0,1")
    args = parser.parse_args()

    if not all(os.path.exists(os.path.join(args.inputs, name)) for name in INPUTS):
        subprocess.run([sys.executable, os.path.join(HERE, "make_inputs.py"), args.inputs],
                       check=True, stdout=subprocess.DEVNULL)
    tool = os.path.abspath(args.tool)

    with tempfile.TemporaryDirectory() as scratch:
        tools = [("glyphmint", lambda src: [tool, src, os.path.join(scratch, "ours.icns")])]
        tools += find_peers(os.path.abspath(args.peers) if args.peers else "", scratch)
        print(f"{'input':16} {'tool':12} {'median':>9} {'peak':>7} {'ratio':>7}")
        for name in INPUTS:
            source = os.path.abspath(os.path.join(args.inputs, name))
            samples = {label: [] for label, _ in tools}
            failed = set()
            for label, make in tools:  # one unrecorded round warms the page cache
                if timed(make(source), scratch, args.cpus) is None:
                    failed.add(label)
            for _ in range(args.runs):
                for label, make in tools:
                    if label in failed:
                        continue
                    sample = timed(make(source), scratch, args.cpus)
                    if sample is None:
                        failed.add(label)
                    else:
                        samples[label].append(sample)
            ours = samples["glyphmint"]
            for label, _ in tools:
                if label in failed or not samples[label]:
                    print(f"{name:16} {label:12} {'fails':>9}")
                    continue
                theirs = samples[label]
                median = statistics.median(s[0] for s in theirs)
                peak = max(s[1] for s in theirs)
                ratio = ""
                if label != "glyphmint" and len(ours) == len(theirs):
                    ratio = f"{statistics.median(t[0] / o[0] for t, o in zip(theirs, ours)):6.1f}x"
                print(f"{name:16} {label:12} {median * 1000:7.1f}ms {peak:5.0f}MB {ratio:>7}")


if __name__ == "__main__":
    main()
