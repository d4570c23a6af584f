#!/usr/bin/env python3
"""Times pcxcanvas against netpbm on composing a big picture and cutting a
region out of it.

The job: an 8192 x 8192 16-colour PCX picture (made by netpbm, as in
bench.py) is placed on a blank canvas and a 4096 x 4096 region is cut out
and written as a 16-colour PCX picture.

  canvas direct     pcxcanvas 8200 8200 --fill --load 0,0,SRC --save-pcx ...
  canvas converted  the same with a transparent colour (--load 0,0,SRC,0),
                    which copies the picture pixel by pixel
  netpbm            pcxtoppm SRC > src.ppm; ppmmake white 8200 8200
                    | pnmpaste src.ppm 0 0 | pamcut 0 0 4096 4096
                    | ppmtopcx -planes 4 -palette=ega.ppm

The canvas is 8 pixels wider and higher than the picture, so that loading
it does not grow the canvas. Each command runs once to warm the caches, then
--runs times, taking turns; the median wall time is reported. The cuts are
checked: the direct one must be netpbm's picture, the converted one the same
with the transparent black showing the white canvas. Peak memory
is the maximum resident set size that `/usr/bin/time -v` reports (for the
netpbm pipeline: its largest process).
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import write_ega_palette  # noqa: E402

PICTURE = ("canvas-camo-8192x8192", 8192, 8192)
CANVAS = 8200
CUT = 4096
GOAL_PEAK_MIB = 8.0


def palette_file(work):
    return write_ega_palette(os.path.join(work, "ega.ppm"))


def make_picture(work):
    """The picture's colour indexes are the EGA palette's, in its order, as
    in the canvas's own PCX files, so that the cuts compare colour for
    colour."""
    name, width, height = PICTURE
    path = os.path.join(work, name + ".pcx")
    palette = palette_file(work)
    if os.path.exists(path):
        return path
    print(f"making {name}.pcx", flush=True)
    part = path + ".part"
    subprocess.run(["bash", "-o", "pipefail", "-c",
                    f"ppmpat -camo -randomseed=1 {width} {height}"
                    f" | pnmremap -nofloyd -mapfile={palette}"
                    f" | ppmtopcx -planes 4 -palette={palette} > {part}"],
                   check=True, stderr=subprocess.DEVNULL)
    os.replace(part, path)
    return path


def commands(build, work, src):
    canvas = os.path.join(build, "pcxcanvas")
    region = f"0,0,{CUT - 1},{CUT - 1}"
    out = lambda tool: os.path.join(work, f"cut-{tool}.pcx")  # noqa: E731
    ppm = os.path.join(work, "from.ppm")
    palette = os.path.join(work, "ega.ppm")
    return {
        "canvas direct": ([canvas, str(CANVAS), str(CANVAS), "--fill", "--load", f"0,0,{src}",
                           "--save-pcx", f"{region},{out('direct')}"], [out("direct")]),
        "canvas converted": ([canvas, str(CANVAS), str(CANVAS), "--fill", "--load",
                              f"0,0,{src},0", "--save-pcx", f"{region},{out('converted')}"],
                             [out("converted")]),
        "netpbm": (["bash", "-o", "pipefail", "-c",
                    f"pcxtoppm {src} > {ppm} && ppmmake white {CANVAS} {CANVAS}"
                    f" | pnmpaste {ppm} 0 0 | pamcut 0 0 {CUT} {CUT}"
                    f" | ppmtopcx -planes 4 -palette={palette} > {out('netpbm')} 2>/dev/null"],
                   [out("netpbm"), ppm]),
    }


def remove(paths):
    for p in paths:
        if os.path.exists(p):
            os.remove(p)


def once(command, outputs):
    remove(outputs)
    os.sync()
    time.sleep(0.05)
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return done.returncode, time.perf_counter() - start


def peak_kib(command, outputs):
    remove(outputs)
    done = subprocess.run(["/usr/bin/time", "-v"] + command, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    return int(match.group(1)) if match else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="directory with pcxcanvas")
    parser.add_argument("--work", default="build/bench", help="directory for the pictures")
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each (at least 3)")
    args = parser.parse_args()
    if args.runs < 3:
        parser.error("--runs must be at least 3")
    os.makedirs(args.work, exist_ok=True)
    src = make_picture(args.work)
    tools = commands(args.build, args.work, src)

    times = {tool: [] for tool in tools}
    for tool, (command, outputs) in tools.items():
        status, _ = once(command, outputs)
        if status != 0:
            print(f"{tool} failed", file=sys.stderr)
            return 1
    for _ in range(args.runs):
        for tool, (command, outputs) in tools.items():
            status, elapsed = once(command, outputs)
            if status != 0:
                print(f"{tool} failed", file=sys.stderr)
                return 1
            times[tool].append(elapsed)

    # The direct cut must be netpbm's picture; the converted one the same
    # with the transparent black showing the white canvas.
    def digest(command):
        return subprocess.run(["bash", "-o", "pipefail", "-c", command + " | md5sum"],
                              capture_output=True, text=True, check=True).stdout
    cut = {t: tools[t][1][0] for t in tools}
    identical = (digest(f"pcxtoppm {cut['canvas direct']}") == digest(f"pcxtoppm {cut['netpbm']}")
                 and digest(f"pcxtoppm {cut['canvas converted']}")
                 == digest(f"pcxtoppm {cut['netpbm']} | ppmchange black white"))

    lines = [f"{PICTURE[1]} x {PICTURE[2]} picture onto a {CANVAS} x {CANVAS} canvas, "
             f"{CUT} x {CUT} cut out; median of {args.runs} runs, wall time", "",
             "| job | median ms | min ms | max ms | netpbm / job | peak MiB |",
             "|---|---:|---:|---:|---:|---:|"]
    netpbm = statistics.median(times["netpbm"])
    ok = identical
    for tool, (command, outputs) in tools.items():
        t = times[tool]
        peak = peak_kib(command, outputs)
        remove(outputs)
        med = statistics.median(t)
        lines.append(f"| {tool} | {med * 1e3:.0f} | {min(t) * 1e3:.0f} | {max(t) * 1e3:.0f} |"
                     f" {netpbm / med:.1f} | {peak / 1024 if peak else 0:.1f} |")
        if tool != "netpbm":
            ok = ok and med < netpbm and peak is not None and peak / 1024 < GOAL_PEAK_MIB
    lines.append("")
    lines.append(f"cuts as expected: {'yes' if identical else 'NO'}; goals (faster than netpbm, "
                 f"peak under {GOAL_PEAK_MIB:g} MiB): {'met' if ok else 'NOT met'}")
    print("\n".join(lines))
    with open(os.path.join(args.work, "canvas-results.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
