#!/usr/bin/env python3
"""Times the Python package kam against the programs and readers a user
would otherwise pick, and counts the real pictures Pillow reads exactly:

  kam.read        kam.read(SRC) in the interpreter, against pcxdecode SRC (the
                  decode floor, a whole process) on the 8192 x 8192 16-colour
                  picture of bench.py
  kam.to_mono     kam.to_mono(SRC) and kam.convert(SRC, DST), against the
                  kam command, kam SRC DST (a whole process), on the same
                  picture
  threads         64 pictures of 1024 x 1024 (16 colours, in memory) turned
                  into black and white by kam.to_mono on one thread and on
                  four, the wall time of each batch
  Pillow          the real pictures of ../shared/pcx-corpus that netpbm's
                  pcxtoppm reads: how many Pillow shows exactly as netpbm
                  does (Image.open(f).convert("RGB")) without the plugin and
                  with it (import kam.pillow); and the time to open and load
                  the pictures Pillow's own reader takes, with each reader

Each is timed --runs times, taking turns after a warm-up run; the median is
reported. The goals are checked and marked NO when missed. Run by
bench/python.sh with the package's Python; the table also goes to
WORK/python-results.md.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from PIL import Image

import kam
import kam.pillow

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import EGA, cpu_model, make_picture, once, reporter, write_ega_palette  # noqa: E402
from colours import read_ppm  # noqa: E402

MAIN = ("camo-8192x8192", 8192, 8192)  # bench.py's picture, shared with it
GOAL_READ = 1.3
GOAL_TO_MONO = 1.2
GOAL_THREADS = 1.6
THREAD_PICTURES = 64
THREADS = 4


def median_of(call, runs):
    call()  # warm-up
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
        del result
    return statistics.median(times)


def wall_and_cores(call, runs):
    """The median wall time of `call`, and the cores it kept busy: the
    process's processor time (every thread's) over the wall time, in total."""
    call()  # warm-up
    walls = []
    busy = 0.0
    for _ in range(runs):
        start, cpu = time.perf_counter(), time.process_time()
        call()
        walls.append(time.perf_counter() - start)
        busy += time.process_time() - cpu
    return statistics.median(walls), busy / sum(walls)


def median_process(command, dst, runs):
    once(command, dst)  # warm-up
    times = []
    for _ in range(runs):
        code, wall, _ = once(command, dst)
        if code != 0:
            raise RuntimeError(f"{command[0]} failed ({code})")
        times.append(wall)
    return statistics.median(times)


def run_pictures(count, seed=1):
    """16-colour pictures of 1024 x 1024 in runs, as files hold drawings."""
    random = np.random.default_rng(seed)
    pictures = []
    for _ in range(count):
        runs = random.integers(1, 60, size=1 << 20)
        values = random.integers(0, 16, size=runs.size)
        pixels = np.repeat(values, runs)[:1 << 20].astype(np.uint8).reshape(1024, 1024)
        pictures.append(kam.encode(pixels, np.array(EGA, np.uint8)))
    return pictures


def netpbm_picture(path, work):
    """The picture pcxtoppm makes of `path`, or None when it reads none."""
    ppm = os.path.join(work, "corpus.ppm")
    with open(ppm, "wb") as out:
        if subprocess.run(["pcxtoppm", path], stdout=out, stderr=subprocess.DEVNULL).returncode:
            return None
    width, height, rgb = read_ppm(ppm)
    if len(rgb) != width * height * 3:  # a picture it gave up on half way
        return None
    return np.frombuffer(rgb, np.uint8).reshape(height, width, 3)


def pillow_reads(path, want):
    """True when Pillow (as registered now) shows the picture as netpbm;
    None when it refuses it."""
    try:
        with Image.open(path) as im:
            got = np.asarray(im.convert("RGB"))
    except Exception:
        return None
    return got.shape == want.shape and bool((got == want).all())


def load_all(paths):
    for path in paths:
        with Image.open(path) as im:
            im.load()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build-bench", help="directory with kam and pcxdecode")
    parser.add_argument("--work", default="build-bench/work", help="directory for the pictures")
    parser.add_argument("--corpus", default="../shared/pcx-corpus", help="the real pictures")
    parser.add_argument("--runs", type=int, default=9, help="timed runs of each (at least 5)")
    args = parser.parse_args()
    if args.runs < 5:
        parser.error("--runs must be at least 5")
    os.makedirs(args.work, exist_ok=True)
    name, width, height = MAIN
    src = os.path.join(args.work, name + ".pcx")
    if not os.path.exists(src):
        print(f"making {name}.pcx", flush=True)
        make_picture(src, width, height, "camo",
                     write_ega_palette(os.path.join(args.work, "ega.ppm")), 1)
    dst = os.path.join(args.work, name + "-python.out.pcx")

    say, lines = reporter()
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    say(f"{cpu_model()}, {os.cpu_count()} cores, load average {load} at the start;"
        f" kam {kam.__version__} for Python; median of {args.runs} runs, wall time")
    say()
    checks = []

    say(f"### {name} ({width * height / 1e6:.0f} Mpixel, {os.path.getsize(src) / 1e6:.1f} MB)")
    say()
    floor = median_process([os.path.join(args.build, "pcxdecode"), src], None, args.runs)
    read = median_of(lambda: kam.read(src), args.runs)
    command = median_process([os.path.join(args.build, "kam"), src, dst], dst, args.runs)
    to_mono = median_of(lambda: kam.to_mono(src), args.runs)
    convert = median_of(lambda: kam.convert(src, dst), args.runs)
    say("| what | median ms | against |")
    say("|---|---:|---|")
    say(f"| pcxdecode (decode floor, a process) | {floor * 1e3:.1f} | |")
    say(f"| kam.read | {read * 1e3:.1f} | {read / floor:.2f} x pcxdecode |")
    say(f"| kam command (a process) | {command * 1e3:.1f} | |")
    say(f"| kam.to_mono | {to_mono * 1e3:.1f} | {to_mono / command:.2f} x kam |")
    say(f"| kam.convert | {convert * 1e3:.1f} | {convert / command:.2f} x kam |")
    say()
    checks.append(("kam.read / pcxdecode", read / floor, "<=", GOAL_READ))
    checks.append(("kam.to_mono / kam", to_mono / command, "<=", GOAL_TO_MONO))
    os.remove(dst)

    say(f"### {THREAD_PICTURES} pictures of 1024 x 1024 by kam.to_mono, on one thread and on"
        f" {THREADS}")
    say()
    pictures = run_pictures(THREAD_PICTURES)

    def on(threads):
        with ThreadPoolExecutor(max_workers=threads) as pool:
            return list(pool.map(kam.to_mono, pictures))

    one, one_cores = wall_and_cores(lambda: on(1), args.runs)
    four, four_cores = wall_and_cores(lambda: on(THREADS), args.runs)
    say("| threads | median ms | pictures a second | cores busy (processor time / wall) |")
    say("|---:|---:|---:|---:|")
    say(f"| 1 | {one * 1e3:.1f} | {THREAD_PICTURES / one:.0f} | {one_cores:.2f} |")
    say(f"| {THREADS} | {four * 1e3:.1f} | {THREAD_PICTURES / four:.0f} | {four_cores:.2f} |")
    say()
    say(f"{THREADS} threads are {one / four:.2f} times as fast as one on {os.cpu_count()} cores"
        " (a machine busy with other work gives fewer cores than it has: see the last column).")
    say()
    checks.append((f"{THREADS} threads' speed / one thread's", one / four, ">=", GOAL_THREADS))

    corpus = sorted(os.path.join(args.corpus, f) for f in os.listdir(args.corpus)
                    if f.endswith(".pcx"))
    netpbm = {p: netpbm_picture(p, args.work) for p in corpus}
    readable = [p for p in corpus if netpbm[p] is not None]
    kam.pillow.unregister()
    own = {p: pillow_reads(p, netpbm[p]) for p in readable}
    kam.pillow.register()
    plugin = {p: pillow_reads(p, netpbm[p]) for p in readable}
    taken = [p for p in readable if own[p] is not None]
    kam.pillow.unregister()
    own_time = median_of(lambda: load_all(taken), args.runs)
    kam.pillow.register()
    plugin_time = median_of(lambda: load_all(taken), args.runs)
    say(f"### Pillow {Image.__version__} on the real pictures ({len(corpus)} in {args.corpus},"
        f" {len(readable)} read by netpbm)")
    say()
    say("| reader | exactly as netpbm | other colours or pixels | refused |"
        f" open and load the {len(taken)} Pillow reads, ms |")
    say("|---|---:|---:|---:|---:|")
    for label, found, spent in (("Pillow's own", own, own_time), ("with kam.pillow", plugin,
                                                                    plugin_time)):
        exact = sum(1 for v in found.values() if v)
        wrong = sum(1 for v in found.values() if v is False)
        refused = sum(1 for v in found.values() if v is None)
        say(f"| {label} | {exact} | {wrong} | {refused} | {spent * 1e3:.1f} |")
    say()
    checks.append(("pictures shown exactly with the plugin", sum(1 for v in plugin.values() if v),
                   ">=", len(readable)))

    say("### Goals")
    say()
    for label, value, sign, goal in checks:
        met = value <= goal if sign == "<=" else value >= goal
        say(f"- {label}: {value:.2f} (goal {sign} {goal}) {'yes' if met else 'NO'}")
    with open(os.path.join(args.work, "python-results.md"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
