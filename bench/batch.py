#!/usr/bin/env python3
"""Converts a folder of pictures the way a user with many does: xargs -P.

Makes 200 16-colour PCX pictures of mixed sizes with netpbm: widths and
heights spread evenly from 64 to 4096 (picture i is 64 + i * 4032 / 199
wide, and its height is taken from the same list in a shuffled order), half
camouflage (`ppmpat -camo` mapped to the 16 EGA colours) and half noise
(`pgmnoise` with 16 levels), written by `ppmtopcx -planes 4`. Then, one
after another and --runs times each, converts the whole folder with

  kam      xargs -0 -P N -I{} kam {} OUT/{}
  netpbm   xargs -0 -P N -I{} sh -c 'pcxtoppm "$1" | ppmtopgm |
               pamditherbw -dither8 | ppmtopcx > "$2"' sh {} OUT/{}
  decode   xargs -0 -P N -I{} pcxdecode {}     (the decode floor)

with N the number of processors (nproc). Reports pictures per second (the
median run), the ratio of kam's throughput to netpbm's, and the processor
time (user + system, of xargs and everything it ran) per picture of kam
against the decode floor's. Every output folder is emptied before each run.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import make_picture, reporter, write_ega_palette  # noqa: E402

COUNT = 200
SMALLEST = 64
LARGEST = 4096
SEED = 18
GOAL_NETPBM_RATIO = 60.0

def sizes():
    """The pictures' names, sizes and kinds, the same on every machine."""
    sides = [SMALLEST + i * (LARGEST - SMALLEST) // (COUNT - 1) for i in range(COUNT)]
    heights = sides[:]
    random.Random(SEED).shuffle(heights)
    out = []
    for i, (w, h) in enumerate(zip(sides, heights)):
        kind = "camo" if i % 2 == 0 else "noise"
        out.append((f"p{i:03d}-{kind}-{w}x{h}.pcx", w, h, kind))
    return out


def make_pictures(folder):
    os.makedirs(folder, exist_ok=True)
    palette = write_ega_palette(os.path.join(folder, "..", "ega.ppm"))
    made = 0
    for name, w, h, kind in sizes():
        path = os.path.join(folder, name)
        if os.path.exists(path):
            continue
        make_picture(path, w, h, kind, palette, w * 7919 + h)
        made += 1
    if made:
        print(f"made {made} pictures in {folder}", flush=True)


def commands(build, jobs):
    kam = os.path.abspath(os.path.join(build, "kam"))
    decode = os.path.abspath(os.path.join(build, "pcxdecode"))
    xargs = ["xargs", "-0", "-P", str(jobs), "-I{}"]
    return {
        "kam": xargs + [kam, "{}", "OUT/{}"],
        "netpbm": xargs + ["sh", "-c",
                           'pcxtoppm "$1" | ppmtopgm | pamditherbw -dither8 | ppmtopcx > "$2"'
                           ' 2>/dev/null', "sh", "{}", "OUT/{}"],
        "decode floor": xargs + [decode, "{}"],
    }


def once(command, folder, out):
    """One batch; returns its wall seconds."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    names = "\0".join(name for name, _, _, _ in sizes()) + "\0"
    command = [a.replace("OUT", out) for a in command]
    os.sync()
    time.sleep(0.2)
    start = time.perf_counter()
    child = subprocess.Popen(command, cwd=folder, stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, err = child.communicate(names.encode())
    wall = time.perf_counter() - start
    if child.returncode != 0:
        sys.exit(f"batch failed ({child.returncode}): {err.decode(errors='replace')[:500]}")
    return wall


def measure(build, work, runs, jobs=None):
    """Times the three batches, taking turns; returns a dict per tool with
    the median wall seconds, pictures per second and processor seconds per
    picture."""
    jobs = jobs or os.cpu_count() or 1
    folder = os.path.abspath(os.path.join(work, "batch"))
    make_pictures(folder)
    out = os.path.abspath(os.path.join(work, "batch-out"))
    cmds = commands(build, jobs)
    walls = {tool: [] for tool in cmds}
    cpus = {tool: [] for tool in cmds}
    for _ in range(runs):
        for tool, command in cmds.items():
            before = os.times()
            wall = once(command, folder, out)
            after = os.times()
            # The children's times: xargs and, through it, every command it ran.
            cpu = (after.children_user - before.children_user +
                   after.children_system - before.children_system)
            walls[tool].append(wall)
            cpus[tool].append(cpu)
    shutil.rmtree(out, ignore_errors=True)
    results = {}
    for tool in cmds:
        wall = statistics.median(walls[tool])
        results[tool] = {"wall": wall, "per_second": COUNT / wall,
                         "cpu_per_picture": statistics.median(cpus[tool]) / COUNT,
                         "walls": walls[tool]}
    results["jobs"] = jobs
    results["pixels"] = sum(w * h for _, w, h, _ in sizes())
    return results


def report(results, say):
    kam, netpbm, floor = results["kam"], results["netpbm"], results["decode floor"]
    say(f"{COUNT} pictures from {SMALLEST}x{SMALLEST} to {LARGEST}x{LARGEST}"
        f" ({results['pixels'] / 1e6:.0f} Mpixel in all), xargs -P {results['jobs']};"
        f" median of {len(kam['walls'])} runs")
    say()
    say("| batch | wall s | pictures / s | processor ms / picture |")
    say("|---|---:|---:|---:|")
    for tool in ("kam", "decode floor", "netpbm"):
        r = results[tool]
        say(f"| {tool} | {r['wall']:.2f} | {r['per_second']:.1f} |"
            f" {r['cpu_per_picture'] * 1e3:.2f} |")
    say()
    ratio = kam["per_second"] / netpbm["per_second"]
    cpu_ratio = kam["cpu_per_picture"] / floor["cpu_per_picture"]
    return ratio, cpu_ratio


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build-bench", help="directory with kam and pcxdecode")
    parser.add_argument("--work", default="build-bench/work", help="directory for the pictures")
    parser.add_argument("--runs", type=int, default=3, help="runs of each batch")
    args = parser.parse_args()
    results = measure(args.build, args.work, args.runs)
    say, lines = reporter()
    ratio, cpu_ratio = report(results, say)
    met = ratio >= GOAL_NETPBM_RATIO
    say("| measure | value | goal | met |")
    say("|---|---:|---:|---|")
    say(f"| kam's throughput / netpbm's | {ratio:.1f} | >= {GOAL_NETPBM_RATIO:g} |"
        f" {'yes' if met else 'NO'} |")
    say(f"| kam's processor time per picture / decode floor's | {cpu_ratio:.2f} | | |")
    with open(os.path.join(args.work, "batch-results.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
