#!/usr/bin/python3
"""Times whole runs of glyphmint and emblem against the other icns tools that are installed.

  bench/end_to_end.py [--runs N] [--build build/release] [--inputs bench-inputs]
                      [--peers DIR] [--cpus 0,1] [--only default,retina,extract]

Comparisons, each on the benchmark inputs:
  default   glyphmint IN OUT.icns (the twelve classic elements) against the peers
  retina    emblem make --retina IN OUT.icns (ic07 .. ic14 too, as the peers
            write) against the peers
  extract   emblem extract of an 18-element Retina set against icns2png -x

Peers, each used when found:
  Pillow        Image.open(input).save(output.icns) with Debian's python3-pil
  app-builder   the npm package app-builder-bin's binary, in DIR/node_modules
  icon-gen      the npm tool, DIR/node_modules/.bin/icon-gen or on PATH
  png2icons     the npm tool, DIR/node_modules/.bin/png2icons or on PATH
  icns2png      from Debian's icnsutils (extraction only)

npm tools are installed outside the repository for measuring, e.g.
  mkdir /tmp/peers && cd /tmp/peers && npm install app-builder-bin icon-gen png2icons
(app-builder-bin may ship its binary without the executable bit: chmod +x it).

Each run is a fresh process writing into a scratch folder. Runs are paired:
round after round, every tool runs once on the input, in turn, so that a
slow moment of the machine falls on all of them alike. Printed per input and
tool: the median wall time, the peak memory, and the median of the per-round
ratios peer time / our time. A tool that fails on an input (the npm tools
read no JPEG) is shown as failing. --cpus pins every run, ours and the
peers', to those CPUs (taskset).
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


def timed(command, cwd, cpus):
    """(seconds, peak MiB) of one run, or None when it fails or writes nothing."""
    argv, output = command
    if os.path.isdir(output):
        shutil.rmtree(output)
    elif os.path.exists(output):
        os.unlink(output)
    if cpus:
        argv = ["taskset", "-c", cpus] + argv
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0 or not os.path.exists(output):
        return None
    return elapsed, usage.ru_maxrss / 1024.0  # MiB


def npm_tool(modules, name):
    path = os.path.join(modules, ".bin", name) if modules else ""
    if path and os.access(path, os.X_OK):
        return path
    return shutil.which(name) or ""


def find_makers(peers_dir, scratch):
    """(name, maker of (argv, output)) of every icns maker that is installed."""
    found = []
    try:
        subprocess.run(["/usr/bin/python3", "-c", "import PIL"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        out = os.path.join(scratch, "pillow.icns")
        found.append(("Pillow", lambda src, out=out: (["/usr/bin/python3", "-c", PILLOW, src, out], out)))
    except (OSError, subprocess.CalledProcessError):
        pass
    modules = os.path.join(peers_dir, "node_modules") if peers_dir else ""
    app_builder = os.path.join(modules, "app-builder-bin", "linux", "x64", "app-builder")
    if modules and os.access(app_builder, os.X_OK):
        out = os.path.join(scratch, "app-builder")
        # app-builder wants an absolute input; given a relative one it writes nothing.
        found.append(("app-builder", lambda src, out=out: ([app_builder, "icon", "--format", "icns",
                                                   "--input", src, "--out", out],
                                                  os.path.join(out, "icon.icns"))))
    icon_gen = npm_tool(modules, "icon-gen")
    if icon_gen:
        out = os.path.join(scratch, "icon-gen")
        os.makedirs(out, exist_ok=True)  # icon-gen writes into a folder that is there
        found.append(("icon-gen", lambda src, out=out: ([icon_gen, "-i", src, "-o", out, "--icns"],
                                               os.path.join(out, "app.icns"))))
    png2icons = npm_tool(modules, "png2icons")
    if png2icons:
        out = os.path.join(scratch, "png2icons")
        found.append(("png2icons", lambda src, out=out: ([png2icons, src, out, "-icns"], out + ".icns")))
    return found


def compare(title, tools, sources, scratch, runs, cpus):
    """Paired runs of `tools` (ours first) on each of `sources`; prints a table."""
    print(f"\n{title}")
    print(f"{'input':16} {'tool':12} {'median':>9} {'peak':>7} {'ratio':>7}")
    for name, source in sources:
        samples = {label: [] for label, _ in tools}
        failed = set()
        for label, make in tools:  # one unrecorded round warms the page cache
            if timed(make(source), scratch, cpus) is None:
                failed.add(label)
        for _ in range(runs):
            for label, make in tools:
                if label in failed:
                    continue
                sample = timed(make(source), scratch, cpus)
                if sample is None:
                    failed.add(label)
                else:
                    samples[label].append(sample)
        ours_label = tools[0][0]
        ours = samples[ours_label]
        for label, _ in tools:
            if label in failed or not samples[label]:
                print(f"{name:16} {label:12} {'fails':>9}")
                continue
            theirs = samples[label]
            median = statistics.median(s[0] for s in theirs)
            peak = max(s[1] for s in theirs)
            ratio = ""
            if label != ours_label and len(ours) == len(theirs):
                ratio = f"{statistics.median(t[0] / o[0] for t, o in zip(theirs, ours)):6.1f}x"
            print(f"{name:16} {label:12} {median * 1000:7.1f}ms {peak:5.0f}MB {ratio:>7}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--build", default=os.path.join(ROOT, "build/release"))
    parser.add_argument("--inputs", default=os.path.join(ROOT, "bench-inputs"))
    parser.add_argument("--peers", default="", help="folder holding node_modules of npm peers")
    parser.add_argument("--cpus", default="", help="taskset CPU list for every run, e.g. 0,1")
    parser.add_argument("--only", default="default,retina,extract")
    args = parser.parse_args()
    only = set(args.only.split(","))

    if not all(os.path.exists(os.path.join(args.inputs, name)) for name in INPUTS):
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_inputs.py"), args.inputs],
                       check=True, stdout=subprocess.DEVNULL)
    glyphmint = os.path.abspath(os.path.join(args.build, "cli", "glyphmint"))
    emblem = os.path.abspath(os.path.join(args.build, "cli", "emblem"))
    sources = [(name, os.path.abspath(os.path.join(args.inputs, name))) for name in INPUTS]
    load = os.getloadavg()
    print(f"load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}; "
          f"cpus {args.cpus or 'all'}; {args.runs} paired rounds")

    with tempfile.TemporaryDirectory() as scratch:
        makers = find_makers(os.path.abspath(args.peers) if args.peers else "", scratch)
        ours_icns = os.path.join(scratch, "ours.icns")
        if "default" in only:
            tools = [("glyphmint", lambda src: ([glyphmint, src, ours_icns], ours_icns))] + makers
            compare("Default set (glyphmint) against the peers' sets", tools, sources, scratch,
                    args.runs, args.cpus)
        if "retina" in only:
            tools = [("emblem", lambda src: ([emblem, "make", "-f", "--retina", src, ours_icns],
                                             ours_icns))]
            compare("Retina set (emblem make --retina) against the peers' sets",
                    tools + makers, sources, scratch, args.runs, args.cpus)
        icns2png = shutil.which("icns2png")
        if "extract" in only and icns2png:
            sets = []
            for name, source in sources:
                made = os.path.join(scratch, name + ".icns")
                subprocess.run([emblem, "make", "-f", "--retina", source, made], check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                sets.append((name + ".icns", made))
            ours_out = os.path.join(scratch, "extracted")
            theirs_out = os.path.join(scratch, "icns2png")
            tools = [("emblem", lambda src: ([emblem, "extract", "-f", "-o", ours_out, src],
                                             ours_out)),
                     ("icns2png", lambda src: (["sh", "-c", 'mkdir -p "$1" && exec "$2" -x -o "$1" "$3"',
                                                "sh", theirs_out, icns2png, src], theirs_out))]
            compare("Extraction (emblem extract) against icns2png -x", tools, sets, scratch,
                    args.runs, args.cpus)


if __name__ == "__main__":
    main()
