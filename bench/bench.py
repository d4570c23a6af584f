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

kam and the decode floor are also timed

  - on one core (taskset -c 0, as in a batch that keeps every core busy or a
    container limited to one processor): the processor time (user + system)
    of at least 15 runs each, median;
  - on the main pictures, 30 runs each on all cores: the median and 90th
    percentile of the wall time and the median processor time; then 30 runs
    again while one other core-bound process runs.

Then the batch benchmark (bench/batch.py) converts 200 pictures of mixed
sizes with xargs -P, by kam and by netpbm (--no-batch leaves it out).
"""

import argparse
import os
import random
import signal
import re
import shutil
import statistics
import struct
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
# The one- and two-core goals are read on these.
CORE_GOAL_PICTURES = ["camo-8192x8192", "noise-16000x2048"]

GOAL_NETPBM_RATIO = 40.0
GOAL_FLOOR_RATIO = 1.5
GOAL_ONE_CORE_CPU = 1.3  # kam's processor time / the floor's, on one core
GOAL_TWO_CORE_WALL = 1.1
GOAL_TWO_CORE_CPU = 1.5
GOAL_TAIL = 1.25  # 90th percentile / median of kam's wall time
GOAL_PEAK_KIB = 4 * 1024
GOAL_MEMORY_GROWTH_KIB = 64
ONE_CORE_RUNS = 15
TWO_CORE_RUNS = 30


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def reporter():
    """A say(text) that prints a line of the report and keeps it, and the list kept."""
    lines = []

    def say(text=""):
        print(text, flush=True)
        lines.append(text)

    return say, lines


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            return re.search(r"model name\s*:\s*(.*)", f.read()).group(1)
    except (OSError, AttributeError):
        return "unknown processor"


def write_ega_palette(path):
    """The EGA colours as a 16x1 PPM, the map pnmremap and ppmtopcx take."""
    with open(path, "w") as f:
        f.write("P3\n16 1\n255\n")
        f.write("\n".join(" ".join(map(str, c)) for c in EGA) + "\n")
    return path


def make_picture(path, width, height, kind, palette, seed):
    """A 4-plane PCX by netpbm: camouflage ("camo", mapped to `palette`) or
    noise over the 16 colour indexes; written whole or not at all."""
    if kind == "camo":
        make = (f"ppmpat -camo -randomseed={seed} {width} {height}"
                f" | pnmremap -nofloyd -mapfile={palette}")
    else:
        make = f"pgmnoise -maxval 15 -randomseed {seed} {width} {height}"
    part = path + ".part"
    run(["bash", "-o", "pipefail", "-c",
         f"{make} | ppmtopcx -planes 4 > {part}"], stderr=subprocess.DEVNULL)
    os.replace(part, path)


def write_bare_noise_pcx(path, width, height, seed=1):
    """A 16-colour PCX (1 bit in 4 planes) of noise as large as its planes:
    every byte below C0h, stored bare, as run-length coding cannot shrink
    it, so that a file of a chosen size is quick to make. The bytes repeat
    a 4 MiB block of random ones, read from a shifting place."""
    line = (width + 7) // 8
    line += line % 2
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, 1])
    struct.pack_into("<6H", header, 4, 0, 0, width - 1, height - 1, 72, 72)
    header[16:64] = bytes(c for rgb in EGA for c in rgb)
    header[65] = 4
    struct.pack_into("<2H", header, 66, line, 1)
    block = bytes(random.Random(seed).randrange(0xC0) for _ in range(1 << 16)) * 64
    left = line * 4 * height
    at = 0
    part = path + ".part"
    with open(part, "wb") as f:
        f.write(header)
        while left > 0:
            n = min(left, len(block) - at)
            f.write(block[at:at + n])
            left -= n
            at = (at + n + 4093) % len(block)
    os.replace(part, path)


def renderer_memory_mib(profile):
    """The memory of a Chromium's page processes (its renderers), MiB: the
    Chromium whose profile folder is `profile`. "private" is the memory they
    hold of their own (dirty private pages, as Chromium's task manager
    counts a page's memory footprint), "resident" all their resident pages,
    the browser's code shared with other processes included. Fails when it
    finds no such process, so that a measure is never 0 by mistake."""
    totals = {"private": 0, "resident": 0}
    fields = {"Private_Dirty": "private", "Swap": "private", "Rss": "resident"}
    found = False
    for pid in os.listdir("/proc"):
        try:
            # Chromium rewrites its processes' command lines as one string.
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                line = f.read()
            if b"--type=renderer" not in line or profile.encode() not in line:
                continue
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for entry in f:
                    key = entry.split(":")[0]
                    if key in fields:
                        totals[fields[key]] += int(entry.split()[1])
            found = True
        except OSError:
            continue
    if not found:
        raise RuntimeError("no page process of the Chromium with profile " + profile)
    return {k: v / 1024 for k, v in totals.items()}


def make_pictures(work):
    palette = write_ega_palette(os.path.join(work, "ega.ppm"))
    for name, width, height, kind in PICTURES:
        path = os.path.join(work, name + ".pcx")
        if os.path.exists(path):
            continue
        print(f"making {name}.pcx", flush=True)
        make_picture(path, width, height, kind, palette, 1 if kind == "camo" else 7)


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


def once(command, dst, cpus=None):
    """One run: exit status, wall seconds, processor seconds (user + system).
    `cpus` pins it to those processors (taskset -c)."""
    remove(dst)
    os.sync()  # no run pays for writing back an earlier run's output
    time.sleep(SETTLE_SECONDS)  # nor for the cleanup after a large one
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    return code, elapsed, usage.ru_utime + usage.ru_stime


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, round(fraction * len(ordered)) - 1))]


class BusyProcess:
    """One other core-bound process for as long as the block runs."""

    def __enter__(self):
        self.child = subprocess.Popen([sys.executable, "-c", "while True: pass"])
        time.sleep(0.2)
        return self

    def __exit__(self, *_):
        self.child.send_signal(signal.SIGKILL)
        self.child.wait()


def timed_runs(tools, names, runs, cpus=None):
    """Runs the named tools `runs` times each, taking turns; returns for
    each the lists of wall and processor seconds."""
    out = {name: ([], []) for name in names}
    for name in names:
        once(*tools[name], cpus=cpus)  # warm-up
    for _ in range(runs):
        for name in names:
            code, wall, cpu = once(*tools[name], cpus=cpus)
            if code != 0:
                raise RuntimeError(f"{name} failed ({code})")
            out[name][0].append(wall)
            out[name][1].append(cpu)
    return out


def core_figures(tools, runs):
    """kam and the decode floor on one core, and on all cores, idle and with
    one other core-bound process."""
    names = ["kam", "decode floor"]
    first = min(os.sched_getaffinity(0))
    one = timed_runs(tools, names, max(ONE_CORE_RUNS, runs), cpus={first})
    idle = timed_runs(tools, names, max(TWO_CORE_RUNS, runs))
    with BusyProcess():
        loaded = timed_runs(tools, names, max(TWO_CORE_RUNS, runs))
    for name in names:
        remove(tools[name][1])
    figures = {}
    for name in names:
        f = {"one_cpu": statistics.median(one[name][1])}
        for label, data in (("idle", idle), ("loaded", loaded)):
            walls, cpus = data[name]
            f[label] = {"wall": statistics.median(walls), "p90": percentile(walls, 0.9),
                        "cpu": statistics.median(cpus)}
        figures[name] = f
    return figures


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
        status, _, _ = once(command, dst)
        if status == 0:
            taking[tool] = []
    for _ in range(runs):
        for tool in list(taking):
            command, dst = tools[tool]
            status, elapsed, _ = once(command, dst)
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
    parser.add_argument("--batch-runs", type=int, default=3, help="runs of each batch")
    parser.add_argument("--no-batch", action="store_true", help="leave the batch benchmark out")
    args = parser.parse_args()
    if args.runs < 5:
        parser.error("--runs must be at least 5")
    os.makedirs(args.work, exist_ok=True)
    make_pictures(args.work)

    say, lines = reporter()
    cpu = cpu_model()
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    say(f"{cpu}, {os.cpu_count()} cores, load average {load} at the start;"
        f" median of {args.runs} runs, wall time; processor time on one core"
        f" (taskset -c 0), median of {max(ONE_CORE_RUNS, args.runs)} runs")
    say()

    results = {}
    cores = {}
    for name, width, height, _ in PICTURES:
        src = os.path.join(args.work, name + ".pcx")
        size = os.path.getsize(src)
        say(f"### {name} ({width * height / 1e6:.0f} Mpixel, {size / 1e6:.1f} MB)")
        say()
        say("| tool | median ms | min ms | max ms | time / kam | one core, processor ms |"
            " peak MiB |")
        say("|---|---:|---:|---:|---:|---:|---:|")
        tools = commands(args.build, args.work, name)
        results[name] = measure(tools, args.runs)
        cores[name] = core_figures(tools, args.runs)
        kam = results[name]["kam"]
        for tool, r in results[name].items():
            if r is None:
                say(f"| {tool} | refused or failed | | | | | |")
                continue
            ratio = f"{r['median'] / kam['median']:.2f}" if kam else "-"
            one = f"{cores[name][tool]['one_cpu'] * 1e3:.1f}" if tool in cores[name] else "-"
            say(f"| {tool} | {r['median'] * 1e3:.1f} | {r['min'] * 1e3:.1f} |"
                f" {r['max'] * 1e3:.1f} | {ratio} | {one} | {mib(r['peak'])} |")
        say()

    say(f"### kam and the decode floor on all {os.cpu_count()} cores,"
        f" {max(TWO_CORE_RUNS, args.runs)} runs each")
    say()
    say("| picture | other load | kam wall ms (median, 90th pct.) | floor wall ms |"
        " kam / floor wall | kam processor ms | floor processor ms | kam / floor processor |")
    say("|---|---|---:|---:|---:|---:|---:|---:|")
    for name in CORE_GOAL_PICTURES:
        k, f = cores[name]["kam"], cores[name]["decode floor"]
        for label, text in (("idle", "none"), ("loaded", "one busy process")):
            say(f"| {name} | {text} | {k[label]['wall'] * 1e3:.1f}, {k[label]['p90'] * 1e3:.1f} |"
                f" {f[label]['wall'] * 1e3:.1f} | {k[label]['wall'] / f[label]['wall']:.2f} |"
                f" {k[label]['cpu'] * 1e3:.1f} | {f[label]['cpu'] * 1e3:.1f} |"
                f" {k[label]['cpu'] / f[label]['cpu']:.2f} |")
    say()

    batch_ratio = None
    if not args.no_batch:
        import batch  # bench/batch.py, beside this file
        say("### Many pictures (bench/batch.sh)")
        say()
        batch_ratio, batch_cpu_ratio = batch.report(
            batch.measure(args.build, args.work, args.batch_runs), say)
        say(f"kam's processor time per picture is {batch_cpu_ratio:.2f} times the decode"
            f" floor's over the same batch.")
        say()

    say("### Goals")
    say()
    ok = True
    main_results = results[MAIN]
    kam = main_results["kam"]
    netpbm = main_results["netpbm"]
    floor = main_results["decode floor"]
    checks = []

    def check(label, value, sign, goal):
        met = value >= goal if sign == ">=" else value <= goal
        checks.append((label, value, f"{sign} {goal:g}", met))

    if kam and netpbm:
        check(f"netpbm / kam on {MAIN}", netpbm["median"] / kam["median"], ">=",
              GOAL_NETPBM_RATIO)
    for name in results:
        k, f = results[name]["kam"], results[name]["decode floor"]
        if k and f:
            check(f"kam / decode floor on {name}", k["median"] / f["median"], "<=",
                  GOAL_FLOOR_RATIO)
    for name in CORE_GOAL_PICTURES:
        k, f = cores[name]["kam"], cores[name]["decode floor"]
        check(f"one core: kam / floor processor time on {name}", k["one_cpu"] / f["one_cpu"],
              "<=", GOAL_ONE_CORE_CPU)
        check(f"all cores: kam / floor wall time on {name}",
              k["idle"]["wall"] / f["idle"]["wall"], "<=", GOAL_TWO_CORE_WALL)
        check(f"all cores: kam / floor processor time on {name}",
              k["idle"]["cpu"] / f["idle"]["cpu"], "<=", GOAL_TWO_CORE_CPU)
        check(f"all cores: kam wall 90th percentile / median on {name}",
              k["idle"]["p90"] / k["idle"]["wall"], "<=", GOAL_TAIL)
        check(f"all cores, one busy process: kam wall 90th percentile / median on {name}",
              k["loaded"]["p90"] / k["loaded"]["wall"], "<=", GOAL_TAIL)
    peaks = [results[n]["kam"]["peak"] for n in results
             if results[n]["kam"] and results[n]["kam"]["peak"] is not None]
    if peaks:
        check("kam peak memory, largest of all pictures (KiB)", max(peaks), "<=", GOAL_PEAK_KIB)
    small = results[SMALL]["kam"]
    if kam and small and kam["peak"] is not None and small["peak"] is not None:
        check(f"kam peak memory, {MAIN} minus {SMALL} (KiB)", kam["peak"] - small["peak"], "<=",
              GOAL_MEMORY_GROWTH_KIB)
    if batch_ratio is not None:
        check("many pictures: kam's throughput / netpbm's", batch_ratio, ">=",
              batch.GOAL_NETPBM_RATIO)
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
