#!/usr/bin/env python3
"""pcx2png's PNG sizes and times against netpbm's pcxtoppm | pnmtopng, on
drawings: the pictures a user renders to look at.

The pictures, made in the work folder:

  test cards     testcard at 320 x 240, 640 x 480 and 1600 x 1200
  ImageMagick    its built-in logo, wizard, rose, granite and netscape
                 pictures reduced to 16 colours (ppmtopcx -planes 4) and to
                 256 (ppmtopcx -8bit)
  real           the pictures of other programs in tests/data/real/
  black/white    kam's result of every 16-colour picture above (halftones)
  big            the 64-megapixel camouflage and noise pictures of bench.py

Every picture is rendered once by each (after one run to warm the caches);
the table gives each one's PNG size and the totals with the wall time of
the whole set, and the processor time of each (user and system, netpbm's
two programs together). Sizes are deterministic; times are one run each.
On the big pictures, the peak memory of each is the maximum resident set
size that `/usr/bin/time -v` reports for one more run (for netpbm: the
larger of pcxtoppm's and pnmtopng's), and the goals are checked: pcx2png
at most 4 MiB, and at least 4 times as fast as netpbm on the big pictures.
"""

import argparse
import glob
import os
import re
import resource
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import make_pictures, run  # noqa: E402

IMAGEMAGICK = ["logo", "wizard", "rose", "granite", "netscape"]
CARDS = [(320, 240), (640, 480), (1600, 1200)]
BIG = ["camo-8192x8192", "noise-16000x2048"]


def make(build, work, source):
    pictures = []
    for width, height in CARDS:
        path = os.path.join(work, f"card-{width}x{height}.pcx")
        run([os.path.join(build, "testcard"), path, str(width), str(height)])
        pictures.append(path)
    for name in IMAGEMAGICK:
        for colours, option in ((16, "-planes 4"), (256, "-8bit")):
            path = os.path.join(work, f"im-{name}-{colours}.pcx")
            run(["bash", "-o", "pipefail", "-c",
                 f"convert {name}: -colors {colours} ppm:- | ppmtopcx {option} > {path}"],
                stderr=subprocess.DEVNULL)
            pictures.append(path)
    for path in sorted(glob.glob(os.path.join(source, "tests/data/real/*.pcx"))):
        copy = os.path.join(work, "real-" + os.path.basename(path))
        shutil.copyfile(path, copy)
        pictures.append(copy)
    for path in [p for p in pictures if "card-" in p or p.endswith("-16.pcx")]:
        bw = os.path.join(work, "bw-" + os.path.basename(path))
        run([os.path.join(build, "kam"), path, bw], stdout=subprocess.DEVNULL)
        pictures.append(bw)
    make_pictures(work)
    return pictures, [os.path.join(work, name + ".pcx") for name in BIG]


def render(build, picture, ours, theirs):
    run([os.path.join(build, "pcx2png"), picture, ours])
    run(["bash", "-o", "pipefail", "-c", f"pcxtoppm {picture} | pnmtopng > {theirs}"],
        stderr=subprocess.DEVNULL)


def timed(command):
    """The wall time and the processor time (user and system, the command's
    processes together) of one run, in seconds."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    run(command, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def peak_kib(command):
    """The peak memory of a command, or of the last one of a shell pipeline
    given as ["bash", "-c", "a | TIME b"], TIME standing for /usr/bin/time -v."""
    if command[0] != "bash":
        command = ["/usr/bin/time", "-v"] + command
    else:
        command = command[:-1] + [command[-1].replace("TIME", "/usr/bin/time -v")]
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    return int(match.group(1)) if match else None


def netpbm_peak_kib(picture, png):
    """The larger of pcxtoppm's and pnmtopng's peaks (not the shell's)."""
    return max(peak_kib(["pcxtoppm", picture]),
               peak_kib(["bash", "-o", "pipefail", "-c",
                         f"pcxtoppm {picture} 2>/dev/null | TIME pnmtopng > {png}"]))


PEAK_GOAL_KIB = 4 * 1024
SPEED_GOAL = 4


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="directory with the tools")
    parser.add_argument("--work", default="build/bench", help="directory for the pictures")
    parser.add_argument("--source", default=".", help="the source tree")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    small, big = make(args.build, args.work, args.source)
    ours = os.path.join(args.work, "pngsize-ours.png")
    theirs = os.path.join(args.work, "pngsize-netpbm.png")
    lines = ["| picture | pcx2png bytes | pnmtopng bytes | ratio |", "|---|---:|---:|---:|"]
    totals = {}
    for group, pictures in (("drawings", small), ("big", big)):
        mine = others = larger = 0
        time_mine = time_others = cpu_mine = cpu_others = 0.0
        for picture in pictures:
            render(args.build, picture, ours, theirs)
            a, b = os.path.getsize(ours), os.path.getsize(theirs)
            mine, others = mine + a, others + b
            larger += a > b
            lines.append(f"| {os.path.basename(picture)} | {a} | {b} | {a / b:.2f} |")
            wall, cpu = timed([os.path.join(args.build, "pcx2png"), picture, ours])
            time_mine, cpu_mine = time_mine + wall, cpu_mine + cpu
            wall, cpu = timed(["bash", "-o", "pipefail", "-c",
                               f"pcxtoppm {picture} | pnmtopng > {theirs}"])
            time_others, cpu_others = time_others + wall, cpu_others + cpu
        totals[group] = (len(pictures), mine, others, larger, time_mine, time_others, cpu_mine,
                         cpu_others)
    lines += ["", "| set | pictures | pcx2png bytes | pnmtopng bytes | larger than pnmtopng's |"
              " pcx2png s | netpbm s | pcx2png processor s | netpbm processor s |",
              "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for group, (n, mine, others, larger, tm, to, cm, co) in totals.items():
        lines.append(f"| {group} | {n} | {mine} | {others} | {larger} | {tm:.2f} | {to:.2f} |"
                     f" {cm:.2f} | {co:.2f} |")
    lines += ["", "| picture | pcx2png peak | netpbm peak (the larger of pcxtoppm and pnmtopng) |", "|---|---:|---:|"]
    peaks = []
    for picture in big:
        a = peak_kib([os.path.join(args.build, "pcx2png"), picture, ours])
        b = netpbm_peak_kib(picture, theirs)
        peaks.append(a)
        lines.append(f"| {os.path.basename(picture)} | {a / 1024:.2f} MiB | {b / 1024:.2f} MiB |")
    worst = max(peaks)
    lines += ["", "| goal | measured | met |", "|---|---|---|",
              f"| pcx2png's peak memory at most 4 MiB | {worst / 1024:.2f} MiB at most | "
              f"{'yes' if worst <= PEAK_GOAL_KIB else 'NO'} |"]
    # On the drawings both take milliseconds, most of them starting up.
    # The wall time is the goal's (netpbm's two programs share the work of
    # a picture between two cores); the processor time, for a loaded
    # machine.
    _, _, _, _, tm, to, cm, co = totals["big"]
    lines.append(f"| at least {SPEED_GOAL} times as fast as netpbm on the big pictures | "
                 f"{to / tm:.1f} times (processor time: {co / cm:.1f} times) | "
                 f"{'yes' if to >= SPEED_GOAL * tm else 'NO'} |")
    print("\n".join(lines))
    with open(os.path.join(args.work, "pngsize-results.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
