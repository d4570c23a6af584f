#!/usr/bin/env python3
"""Times kam against the tools a user would otherwise pick for the same job.

Makes large 16-colour PCX pictures with netpbm (`ppmtopcx -planes 4`), then,
on the same files and in one run, times:

  kam             kam SRC DST
  decode floor    pcxdecode SRC: the run-length decoding alone, through the
                  library's reader; the least work any converter must do
  netpbm          pcxtoppm SRC | ppmtopgm | pamditherbw -dither8 | ppmtopcx
  ImageMagick     convert SRC -colorspace Gray -ordered-dither o8x8 DST
                  (only on files its default resource limits accept)

Each command runs once to warm the caches, then --runs times, the tools
taking turns; the median wall time is reported with the ratios to kam. Peak memory is the maximum
resident set size that `/usr/bin/time -v` reports for one more run (for the
netpbm pipeline: its largest process). Every destination is removed before
each run, so no run pays for replacing an earlier result.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

# The standard 16-colour EGA palette: the camouflage pictures are mapped to it.
EGA = [
    (0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170),
    (170, 0, 0), (170, 0, 170), (170, 85, 0), (170, 170, 170),
    (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255),
    (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255),
]

# name, width, height, kind. "camo": large blobs of colour, as in a drawn
# picture (realistic runs); "noise": every pixel an independent colour.
PICTURES = [
    ("camo-1024x1024", 1024, 1024, "camo"),
    ("camo-4096x4096", 4096, 4096, "camo"),
    ("camo-8192x8192", 8192, 8192, "camo"),
    ("noise-16000x2048", 16000, 2048, "noise"),
]

MAIN = "camo-8192x8192"  # the goals are read on this picture
SMALL = "camo-1024x1024"  # memory at 64 megapixels is compared with this one

GOAL_NETPBM_RATIO = 40.0
GOAL_FLOOR_RATIO = 1.5
GOAL_MEMORY_GROWTH_KIB = 1024


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def make_pictures(work):
    palette = os.path.join(work, "ega.ppm")
    with open(palette, "w") as f:
        f.write("P3\n16 1\n255\n")
        f.write("\n".join(" ".join(map(str, c)) for c in EGA) + "\n")
    for name, width, height, kind in PICTURES:
        path = os.path.join(work, name + ".pcx")
        if os.path.exists(path):
            continue
        print(f"making {name}.pcx", flush=True)
        if kind == "camo":
            make = (f"ppmpat -camo -randomseed=1 {width} {height}"
                    f" | pnmremap -nofloyd -mapfile={palette}")
        else:
            make = f"pgmnoise -maxval 15 -randomseed 7 {width} {height}"
        part = path + ".part"
        run(["bash", "-o", "pipefail", "-c",
             f"{make} | ppmtopcx -planes 4 > {part}"], stderr=subprocess.DEVNULL)
        os.replace(part, path)


def imagemagick():
    # The versioned name first: a plain "convert" may be a wrapper.
    for name in ("convert-im6.q16", "magick", "convert"):
        found = shutil.which(name)
        if found:
            return [found] if name != "magick" else [found, "convert"]
    return None


def commands(build, work, name):
    src = os.path.join(work, name + ".pcx")
    dst = os.path.join(work, name + "-{tool}.out.pcx")
    out = {
        "kam": ([os.path.join(build, "kam"), src, dst.format(tool="kam")],
                dst.format(tool="kam")),
        "decode floor": ([os.path.join(build, "pcxdecode"), src], None),
        "netpbm": (["bash", "-o", "pipefail", "-c",
                    f"pcxtoppm {src} | ppmtopgm | pamditherbw -dither8"
                    f" | ppmtopcx > {dst.format(tool='netpbm')} 2>/dev/null"],
                   dst.format(tool="netpbm")),
    }
    im = imagemagick()
    if im:
        out["ImageMagick"] = (im + [src, "-colorspace", "Gray", "-ordered-dither", "o8x8",
                                    dst.format(tool="im")], dst.format(tool="im"))
    return out


def remove(path):
    if path and os.path.exists(path):
        os.remove(path)


SETTLE_SECONDS = 0.05


def once(command, dst):
    remove(dst)
    os.sync()  # no run pays for writing back an earlier run's output
    time.sleep(SETTLE_SECONDS)  # nor for the cleanup after a large one
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    return done.returncode, elapsed


def peak_kib(command, dst):
    remove(dst)
    done = subprocess.run(["/usr/bin/time", "-v"] + command, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    return int(match.group(1)) if match else None


def measure(tools, runs):
    """Times every tool on one picture. The tools take turns, one run each
    per round, so that a slow spell of the machine falls on all of them
    alike. A tool that fails its warm-up run (a file beyond its limits) is
    left out and reported as None."""
    taking = {}
    for tool, (command, dst) in tools.items():
        status, _ = once(command, dst)
        if status == 0:
            taking[tool] = []
    for _ in range(runs):
        for tool in list(taking):
            command, dst = tools[tool]
            status, elapsed = once(command, dst)
            if status != 0:
                del taking[tool]
                continue
            taking[tool].append(elapsed)
    results = {}
    for tool, (command, dst) in tools.items():
        times = taking.get(tool)
        if not times:
            results[tool] = None
            continue
        results[tool] = {"median": statistics.median(times), "min": min(times),
                         "max": max(times), "peak": peak_kib(command, dst)}
        remove(dst)
    return results


def mib(kib):
    return "-" if kib is None else f"{kib / 1024:.1f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="directory with kam and pcxdecode")
    parser.add_argument("--work", default="build/bench", help="directory for the pictures")
    parser.add_argument("--runs", type=int, default=9, help="timed runs of each (at least 5)")
    args = parser.parse_args()
    if args.runs < 5:
        parser.error("--runs must be at least 5")
    os.makedirs(args.work, exist_ok=True)
    make_pictures(args.work)

    lines = []

    def say(text=""):
        print(text, flush=True)
        lines.append(text)

    cpu = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            cpu = re.search(r"model name\s*:\s*(.*)", f.read()).group(1)
    except (OSError, AttributeError):
        pass
    say(f"{cpu}, {os.cpu_count()} cores; median of {args.runs} runs, wall time")
    say()

    results = {}
    for name, width, height, _ in PICTURES:
        src = os.path.join(args.work, name + ".pcx")
        size = os.path.getsize(src)
        say(f"### {name} ({width * height / 1e6:.0f} Mpixel, {size / 1e6:.1f} MB)")
        say()
        say("| tool | median ms | min ms | max ms | time / kam | peak MiB |")
        say("|---|---:|---:|---:|---:|---:|")
        results[name] = measure(commands(args.build, args.work, name), args.runs)
        kam = results[name]["kam"]
        for tool, r in results[name].items():
            if r is None:
                say(f"| {tool} | refused or failed | | | | |")
                continue
            ratio = f"{r['median'] / kam['median']:.2f}" if kam else "-"
            say(f"| {tool} | {r['median'] * 1e3:.1f} | {r['min'] * 1e3:.1f} |"
                f" {r['max'] * 1e3:.1f} | {ratio} | {mib(r['peak'])} |")
        say()

    say("### Goals")
    say()
    ok = True
    main_results = results[MAIN]
    kam = main_results["kam"]
    netpbm = main_results["netpbm"]
    floor = main_results["decode floor"]
    checks = []
    if kam and netpbm:
        checks.append((f"netpbm / kam on {MAIN}", netpbm["median"] / kam["median"],
                       f">= {GOAL_NETPBM_RATIO:g}", netpbm["median"] / kam["median"] >= GOAL_NETPBM_RATIO))
    for name in results:
        k, f = results[name]["kam"], results[name]["decode floor"]
        if k and f:
            checks.append((f"kam / decode floor on {name}", k["median"] / f["median"],
                           f"<= {GOAL_FLOOR_RATIO:g}", k["median"] / f["median"] <= GOAL_FLOOR_RATIO))
    small = results[SMALL]["kam"]
    if kam and small and kam["peak"] is not None and small["peak"] is not None:
        growth = kam["peak"] - small["peak"]
        checks.append((f"kam peak memory, {MAIN} minus {SMALL} (KiB)", growth,
                       f"<= {GOAL_MEMORY_GROWTH_KIB}", growth <= GOAL_MEMORY_GROWTH_KIB))
    say("| measure | value | goal | met |")
    say("|---|---:|---:|---|")
    for label, value, goal, met in checks:
        ok = ok and met
        shown = f"{value:.2f}" if isinstance(value, float) else str(value)
        say(f"| {label} | {shown} | {goal} | {'yes' if met else 'NO'} |")
    if floor is None or kam is None or netpbm is None:
        ok = False

    with open(os.path.join(args.work, "results.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"\n(written to {os.path.join(args.work, 'results.md')})")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
