#!/usr/bin/env python3
"""Times pictures in their own colours: true colour reduced to 256 colours
in the virtual screen, and pcx2png against netpbm's pcxtoppm | pnmtopng; and
measures how close the reduction stays to the picture, beside the tools a
user would otherwise pick for it.

  load 8-bit     pcxcanvas W+1 H+1 --depth 8x1 --load 0,0,SRC8  (6144 x 8192,
                 256 colours: the widest 8-bit canvas a page holds is 6250)
  load 24-bit    the same picture in 24-bit colour, reduced to 256 colours in
                 two passes (the same at 1024 x 1024, for memory)
  pcx2png        pcx2png SRC OUT.png on the 64-megapixel 16-colour pictures
                 of bench.py, against pcxtoppm SRC | pnmtopng

  palettes       a 256 x 256 picture of random true colours loaded into a
                 300 x 300 8-bit canvas whose palette is given (--palette):
                 all 256 entries black, the 16 EGA colours and 240 black, and
                 a grey ramp; palettes that repeat a colour must cost no
                 more than 3x what the grey ramp's distinct colours do

  quality        on a smooth photo-like picture (ImageMagick's plasma:fractal,
                 1536 x 1536, seed 1) and the real 24-bit pictures of
                 tests/data/real/: the PSNR against the picture (over every
                 channel of every pixel) and the largest error in any
                 channel, with the time, for
                   kam          pcxcanvas --load, then --save-pcx (the time:
                                the load alone)
                   pngquant     pngquant 256 on the picture as a PNG
                   pnmquant     pnmquant -floyd 256
                   ImageMagick  convert -colors 256

Each command runs once to warm the caches, then --runs times, taking turns;
the median wall time is reported, with the peak resident set size that
`/usr/bin/time -v` reports (the other tools of the quality table run once).
The goals are checked and marked NO when missed. --quality runs the quality
table alone, --palettes the palettes table alone.
"""

import argparse
import math
import os
import random
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import make_pictures  # noqa: E402

TRUE_COLOUR = [("poles-6144x8192", 6144, 8192), ("poles-1024x1024", 1024, 1024)]
PREVIEWS = ["camo-8192x8192", "noise-16000x2048"]
GOAL_QUANTISE_RATIO = 3.0
GOAL_PALETTE_RATIO = 3.0
NOISE_SIZE = 256
PALETTE_CANVAS = 300
GOAL_QUANTISE_GROWTH_MIB = 8.0
GOAL_PNG_SPEEDUP = 3.0
GOAL_PNG_PEAK_MIB = 8.0
GOAL_PSNR_DB = 31.0
GOAL_LARGEST_ERROR = 64

PLASMA = ("plasma-1536x1536", 1536, 1536)
REAL_TRUE_COLOUR = ["sdl2-image-sample", "allegro-mask"]


def make(work, name, width, height):
    """A 24-bit picture of smooth gradients (hundreds of colours in every
    small area) and the same picture reduced to 256 colours by netpbm."""
    rgb = os.path.join(work, name + "-24.pcx")
    eight = os.path.join(work, name + "-8.pcx")
    if not os.path.exists(rgb) or not os.path.exists(eight):
        print(f"making {name}", flush=True)
        ppm = os.path.join(work, name + ".ppm")
        subprocess.run(["bash", "-o", "pipefail", "-c",
                        f"ppmpat -poles -randomseed=2 {width} {height} > {ppm}"
                        f" && ppmtopcx -24bit {ppm} > {rgb}.part"
                        f" && pnmquant 256 {ppm} | ppmtopcx -8bit > {eight}.part"],
                       check=True, stderr=subprocess.DEVNULL)
        os.replace(rgb + ".part", rgb)
        os.replace(eight + ".part", eight)
        os.remove(ppm)
    return rgb, eight


def read_ppm(path):
    """Width, height and the RGB bytes of a binary PPM of maxval 255."""
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    width, height, maxval = int(fields[1]), int(fields[2]), int(fields[3])
    if fields[0] != b"P6" or maxval != 255:
        raise SystemExit(f"{path}: not a binary PPM of maxval 255")
    return width, height, data[at + 1:at + 1 + 3 * width * height]


def closeness(original, reduced):
    """PSNR in dB over every channel of every pixel, the largest error in
    any channel, and the colours of the reduced picture."""
    w, h, a = read_ppm(original)
    w2, h2, b = read_ppm(reduced)
    if (w, h) != (w2, h2):
        raise SystemExit(f"{reduced}: {w2}x{h2}, not {w}x{h}")
    squares = 0
    largest = 0
    for x, y in zip(a, b):
        d = x - y
        squares += d * d
        if d > largest:
            largest = d
        elif -d > largest:
            largest = -d
    mean = squares / len(a)
    psnr = float("inf") if mean == 0 else 10 * math.log10(255 * 255 / mean)
    colours = len({b[k:k + 3] for k in range(0, len(b), 3)})
    return psnr, largest, colours


def shell(command):
    subprocess.run(["bash", "-o", "pipefail", "-c", command], check=True,
                   stderr=subprocess.DEVNULL)


def make_plasma(work):
    """The plasma picture as a PPM and a 24-bit PCX."""
    name, width, height = PLASMA
    ppm = os.path.join(work, name + ".ppm")
    pcx = os.path.join(work, name + "-24.pcx")
    if not os.path.exists(pcx):
        print(f"making {name}", flush=True)
        shell(f"convert -seed 1 -size {width}x{height} plasma:fractal -depth 8 ppm:{ppm}.part"
              f" && mv {ppm}.part {ppm} && ppmtopcx -24bit {ppm} > {pcx}.part")
        os.replace(pcx + ".part", pcx)
    return ppm, pcx


def quality(work, canvas, runs):
    """The quality table's lines."""
    pictures = [make_plasma(work)]
    real = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "real")
    for name in REAL_TRUE_COLOUR:
        pcx = os.path.join(real, name + ".pcx")
        ppm = os.path.join(work, name + ".ppm")
        shell(f"pcxtoppm {pcx} > {ppm}")
        pictures.append((ppm, pcx))
    lines = ["| picture | tool | PSNR dB | largest error | colours | time ms |",
             "|---|---|---:|---:|---:|---:|"]
    goals = []
    for ppm, pcx in pictures:
        name = os.path.basename(ppm)[:-4]
        width, height, _ = read_ppm(ppm)
        out = os.path.join(work, "reduced")
        load = [canvas, str(width + 1), str(height + 1), "--depth", "8x1", "--load", f"0,0,{pcx}"]
        times = measure({"kam": load}, runs)
        subprocess.run(load + ["--save-pcx", f"0,0,{width - 1},{height - 1},{out}.pcx"],
                       check=True, stdout=subprocess.DEVNULL)
        shell(f"pcxtoppm {out}.pcx > {out}-kam.ppm")
        rows = [("kam", f"{out}-kam.ppm", times["kam"][0])]
        png = os.path.join(work, name + ".png")
        shell(f"pnmtopng {ppm} > {png}")
        others = {
            "pngquant": f"pngquant --force --output {out}.png 256 {png}"
                        f" && pngtopnm {out}.png > {out}-pngquant.ppm",
            "pnmquant -floyd": f"pnmquant -floyd 256 {ppm} > {out}-pnmquant.ppm",
            "ImageMagick -colors 256": f"convert {ppm} -colors 256 -depth 8 {out}-magick.ppm",
        }
        files = {"pngquant": f"{out}-pngquant.ppm", "pnmquant -floyd": f"{out}-pnmquant.ppm",
                 "ImageMagick -colors 256": f"{out}-magick.ppm"}
        for tool, command in others.items():
            start = time.perf_counter()
            shell(command)
            rows.append((tool, files[tool], time.perf_counter() - start))
        for tool, reduced, seconds in rows:
            psnr, largest, colours = closeness(ppm, reduced)
            lines.append(f"| {name} | {tool} | {psnr:.2f} | {largest} | {colours} |"
                         f" {seconds * 1e3:.0f} |")
            if tool == "kam":
                ok = psnr >= GOAL_PSNR_DB and largest <= GOAL_LARGEST_ERROR
                goals.append(f"| kam on {name}: PSNR at least {GOAL_PSNR_DB:g} dB, no channel off"
                             f" by more than {GOAL_LARGEST_ERROR} | {psnr:.2f} dB, {largest} |"
                             f" {'yes' if ok else 'NO'} |")
    return lines, goals


def write_pcx(path, width, height, planes, rows, palette=None):
    """A PCX file of 8 bits a pixel in `planes` planes, version 5, its
    `rows` (each the plane lines one after another) run-length coded a byte
    at a time; with `palette` (256 RGB triples) the 256-colour block after
    the data."""
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, 8])
    header[8:12] = (width - 1).to_bytes(2, "little") + (height - 1).to_bytes(2, "little")
    header[65] = planes
    header[66:68] = width.to_bytes(2, "little")
    header[68] = 1
    data = bytearray()
    for row in rows:
        for b in row:
            if b >= 0xC0:
                data.append(0xC1)
            data.append(b)
    if palette is not None:
        data.append(0x0C)
        for colour in palette:
            data += bytes(colour)
    with open(path + ".part", "wb") as f:
        f.write(bytes(header) + bytes(data))
    os.replace(path + ".part", path)


def make_palette_pictures(work):
    """The noise picture (24-bit, random colours from a fixed seed) and the
    three one-pixel 8-bit pictures whose palettes the canvas takes."""
    noise = os.path.join(work, f"noise-{NOISE_SIZE}x{NOISE_SIZE}-24.pcx")
    if not os.path.exists(noise):
        rng = random.Random(1)
        rows = [bytes(rng.getrandbits(8) for _ in range(3 * NOISE_SIZE)) for _ in range(NOISE_SIZE)]
        write_pcx(noise, NOISE_SIZE, NOISE_SIZE, 3, rows)
    ega = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170),
           (170, 85, 0), (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85),
           (85, 255, 255), (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255)]
    palettes = {
        "all black": [(0, 0, 0)] * 256,
        "16 colours + 240 black": ega + [(0, 0, 0)] * 240,
        "grey ramp": [(v, v, v) for v in range(256)],
    }
    files = {}
    for name, colours in palettes.items():
        path = os.path.join(work, "palette-" + name.replace(" ", "-").replace("+", "and") + ".pcx")
        write_pcx(path, 1, 1, 1, [b"\0"], colours)
        files[name] = path
    return noise, files


def palettes(work, canvas, runs):
    """The palettes table's lines and its goal line."""
    noise, files = make_palette_pictures(work)
    size = str(PALETTE_CANVAS)
    jobs = {name: [canvas, size, size, "--depth", "8x1", "--palette", path,
                   "--load", f"0,0,{noise}", "--info"]
            for name, path in files.items()}
    results = measure(jobs, runs)
    lines = [f"| palette ({NOISE_SIZE} x {NOISE_SIZE} noise) | median ms | peak MiB |",
             "|---|---:|---:|"]
    for name, (med, peak) in results.items():
        lines.append(f"| {name} | {med * 1e3:.1f} | {peak:.1f} |")
    # The grey ramp's 256 distinct colours are the measure: a palette that
    # repeats colours has fewer to choose from and must never cost much
    # more (before, the all-black one took minutes per megapixel).
    grey = results["grey ramp"][0]
    goals = []
    for name in ("all black", "16 colours + 240 black"):
        ratio = results[name][0] / grey
        goals.append(f"| {name}: within {GOAL_PALETTE_RATIO:g}x of the grey ramp's time |"
                     f" {ratio:.2f}x | {'yes' if ratio <= GOAL_PALETTE_RATIO else 'NO'} |")
    times = [med for med, _ in results.values()]
    lines.append("")
    lines.append(f"slowest against fastest: {max(times) / min(times):.1f}x")
    return lines, goals


def once(command):
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if done.returncode != 0:
        raise SystemExit(f"failed: {' '.join(command)}")
    return time.perf_counter() - start


def peak_mib(command):
    done = subprocess.run(["/usr/bin/time", "-v"] + command, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    return int(match.group(1)) / 1024 if match else float("nan")


def measure(jobs, runs):
    times = {name: [] for name in jobs}
    for command in jobs.values():
        once(command)
    for _ in range(runs):
        for name, command in jobs.items():
            times[name].append(once(command))
    return {name: (statistics.median(t), peak_mib(jobs[name])) for name, t in times.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="directory with the tools")
    parser.add_argument("--work", default="build/bench", help="directory for the pictures")
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each (at least 3)")
    parser.add_argument("--quality", action="store_true", help="the quality table alone")
    parser.add_argument("--palettes", action="store_true", help="the palettes table alone")
    args = parser.parse_args()
    if args.runs < 3:
        parser.error("--runs must be at least 3")
    os.makedirs(args.work, exist_ok=True)
    canvas = os.path.join(args.build, "pcxcanvas")
    pcx2png = os.path.join(args.build, "pcx2png")
    palette_lines, palette_goals = palettes(args.work, canvas, args.runs)
    if args.palettes:
        lines = [f"median of {args.runs} runs, wall time; peak resident set size", ""] + \
            palette_lines + ["", "| goal | measured | met |", "|---|---|---|"] + palette_goals
        print("\n".join(lines))
        return 0
    quality_lines, quality_goals = quality(args.work, canvas, args.runs)
    if args.quality:
        lines = [f"median of {args.runs} runs (kam), wall time", ""] + quality_lines + [
            "", "| goal | measured | met |", "|---|---|---|"] + quality_goals
        print("\n".join(lines))
        return 0

    jobs = {}
    for name, width, height in TRUE_COLOUR:
        rgb, eight = make(args.work, name, width, height)
        size = [str(width + 1), str(height + 1), "--depth", "8x1"]
        jobs[f"load 24-bit {width}x{height}"] = [canvas] + size + ["--load", f"0,0,{rgb}"]
        if width > 1024:
            jobs[f"load 8-bit {width}x{height}"] = [canvas] + size + ["--load", f"0,0,{eight}"]
    make_pictures(args.work)
    out = os.path.join(args.work, "preview.png")
    netpbm_out = os.path.join(args.work, "preview-netpbm.png")
    for name in PREVIEWS:
        src = os.path.join(args.work, name + ".pcx")
        jobs[f"pcx2png {name}"] = [pcx2png, src, out]
        jobs[f"netpbm {name}"] = ["bash", "-o", "pipefail", "-c",
                                  f"pcxtoppm {src} | pnmtopng > {netpbm_out}"]
    results = measure(jobs, args.runs)

    lines = [f"median of {args.runs} runs, wall time; peak resident set size", "",
             "| job | median ms | peak MiB |", "|---|---:|---:|"]
    for name, (med, peak) in results.items():
        lines.append(f"| {name} | {med * 1e3:.0f} | {peak:.1f} |")
    lines += [""] + palette_lines + [""] + quality_lines
    lines += ["", "| goal | measured | met |", "|---|---|---|"] + palette_goals + quality_goals
    big = f"{TRUE_COLOUR[0][1]}x{TRUE_COLOUR[0][2]}"
    ratio = results[f"load 24-bit {big}"][0] / results[f"load 8-bit {big}"][0]
    lines.append(f"| 24-bit load within {GOAL_QUANTISE_RATIO:g}x the 8-bit load | {ratio:.1f}x |"
                 f" {'yes' if ratio <= GOAL_QUANTISE_RATIO else 'NO'} |")
    growth = results[f"load 24-bit {big}"][1] - results["load 24-bit 1024x1024"][1]
    lines.append(f"| 24-bit load memory at most {GOAL_QUANTISE_GROWTH_MIB:g} MiB above 1024x1024 |"
                 f" {growth:+.1f} MiB | {'yes' if growth <= GOAL_QUANTISE_GROWTH_MIB else 'NO'} |")
    for name in PREVIEWS:
        ours, peak = results[f"pcx2png {name}"]
        theirs = results[f"netpbm {name}"][0]
        subprocess.run([pcx2png, os.path.join(args.work, name + ".pcx"), out], check=True)
        subprocess.run(["bash", "-c", f"pcxtoppm {os.path.join(args.work, name + '.pcx')}"
                        f" | pnmtopng > {netpbm_out}"], check=True, stderr=subprocess.DEVNULL)
        smaller = os.path.getsize(out) <= os.path.getsize(netpbm_out)
        lines.append(f"| pcx2png {name}: {GOAL_PNG_SPEEDUP:g}x faster than netpbm |"
                     f" {theirs / ours:.1f}x | {'yes' if theirs / ours >= GOAL_PNG_SPEEDUP else 'NO'} |")
        lines.append(f"| pcx2png {name}: peak at most {GOAL_PNG_PEAK_MIB:g} MiB | {peak:.1f} MiB |"
                     f" {'yes' if peak <= GOAL_PNG_PEAK_MIB else 'NO'} |")
        lines.append(f"| pcx2png {name}: PNG no larger than netpbm's |"
                     f" {os.path.getsize(out)} against {os.path.getsize(netpbm_out)} bytes |"
                     f" {'yes' if smaller else 'NO'} |")
    print("\n".join(lines))
    with open(os.path.join(args.work, "colours-results.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
