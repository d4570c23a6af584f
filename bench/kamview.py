#!/usr/bin/env python3
"""The viewer's memory, latency and idle load on a 12000 x 8000 16-colour picture.

Headless, with screens of 640 x 480, 1920 x 1080 and 3840 x 2160 (--size): a
script goes to 1:1 (the picture opens whole, at the exact ratio that shows
it so: 5.33 %, 13.5 % and 27 % on the three screens), pages down to
the bottom, drags across to the right edge, goes home, turns the wheel,
zooms through every step from eight times to a sixteenth and back to the
whole picture, and takes shots on the way; /usr/bin/time -v gives the peak
memory, and kamview --timing the time each script line took from its
injection to the changed screen.

In a window (under Xvfb, with real X events from xdotool), with its status
strip and font, the window made as large as the display (its screen is the
window's area above the strip): on a 1920 x 1080 display, the processor
time the viewer takes while it sits idle, then the same kind of session;
kamview --timing gives, for each change, the time from taking the event to
the window showing the new screen. On a 3840 x 2160 display the same
session's peak memory.

Without a display: how long kamview takes to say so and end.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

WIDTH, HEIGHT = 12000, 8000


def key(scan):
    return f"press {scan}\nrelease {scan}\n"


DOWN, RIGHT, PGDN, HOME, END = (key("e0:0x50"), key("e0:0x4D"), key("e0:0x51"),
                                key("e0:0x47"), key("e0:0x4F"))


ZOOM_STEPS = 14  # 1/16 to 8 times
SIZES = [(640, 480), (1920, 1080), (3840, 2160)]


def headless_script(w, h):
    lines = ["tick\n", "shot whole\n", "type 1\n", "shot start\n"]
    for _ in range(HEIGHT // h + 1):
        lines.append(PGDN)
    lines.append("shot bottom\n")
    # Drag the picture to the left, most of a screen at a time, to its end.
    drag = w - 40
    for _ in range(WIDTH // drag + 1):
        lines.append(f"move {w - 20} {h // 2}\ndown left\nmove {w // 2} {h // 2}\n"
                     f"move 20 {h // 2}\nup left\n")
    lines.append("shot corner\n")
    lines.append(HOME)
    for _ in range(20):
        lines.append(DOWN + RIGHT)
    for _ in range(10):
        lines.append(f"move {w // 2} {h // 2}\nwheel 1\n")
    for _ in range(3):
        lines.append("wheel -1 1\n")
    for _ in range(ZOOM_STEPS // 2):
        lines.append("type +\n")
    for _ in range(ZOOM_STEPS):
        lines.append("type -\n")
    lines.append("type w\n" + END + "shot end\n")
    return "".join(lines)


def peak_kib(stderr):
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", stderr)
    return int(m.group(1)) if m else None


def summary(values):
    if not values:
        return "n/a"
    values = sorted(values)
    p95 = values[min(len(values) - 1, int(round(0.95 * (len(values) - 1))))]
    return (f"median {statistics.median(values):.2f} ms, 95th percentile {p95:.2f} ms, "
            f"max {values[-1]:.2f} ms over {len(values)} changes")


def run_headless(kamview, work, picture, size):
    w, h = size
    script = os.path.join(work, f"kamview-bench-{w}x{h}.txt")
    with open(script, "w") as f:
        f.write(headless_script(w, h))
    shots = os.path.join(work, "kamview-shots")
    r = subprocess.run(["/usr/bin/time", "-v", kamview, "--timing", "--size", f"{w}x{h}",
                        "--headless", script, "--screens", shots, picture],
                       capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("kamview failed:\n" + r.stderr)
    times = [float(t) for t in re.findall(r"kamview: line \d+: ([0-9.]+) ms", r.stderr)]
    # Lines that change nothing (a release, a tick) take microseconds; the
    # latency is that of the lines that redraw.
    changes = [t for t in times if t > 0.2]
    return peak_kib(r.stderr), changes


def cpu_seconds(pid):
    """User and system time of a process so far, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def free_display():
    for n in range(99, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return f":{n}"
    return ":199"


def run_no_display(kamview, picture, runs=5):
    """Wall times of a start without a display, in ms."""
    env = dict(os.environ, DISPLAY=free_display())
    env.pop("WAYLAND_DISPLAY", None)
    times = []
    for _ in range(runs):
        start = time.monotonic()
        r = subprocess.run([kamview, picture], env=env, capture_output=True, text=True)
        times.append((time.monotonic() - start) * 1000)
        if r.returncode != 1:
            sys.exit("kamview without a display did not end with status 1:\n" + r.stderr)
    return times


def run_window(kamview, work, picture, display_size, idle_seconds=10):
    """Peak memory, the times shown, the idle load and why not, with the
    window as large as a display of display_size."""
    for program in ("Xvfb", "xdotool"):
        if not shutil.which(program):
            return None, [], None, f"{program} missing"
    dw, dh = display_size
    display_file = os.path.join(work, "display.txt")
    open(display_file, "w").close()
    # -displayfd wants a descriptor of ours: open it as 3 in a shell.
    xvfb = subprocess.Popen(["sh", "-c", f"exec Xvfb -displayfd 3 -screen 0 {dw}x{dh}x24 "
                             f"-nolisten tcp 3>'{display_file}' >/dev/null 2>&1"])
    display = ""
    for _ in range(200):
        with open(display_file) as f:
            text = f.read()
        if text.endswith("\n"):
            display = ":" + text.strip()
            break
        time.sleep(0.05)
    if not display:
        xvfb.kill()
        return None, [], None, "Xvfb did not start"
    env = dict(os.environ, DISPLAY=display)
    try:
        viewer = subprocess.Popen(["/usr/bin/time", "-v", kamview, "--timing", picture],
                                  env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  text=True)
        found = subprocess.run(["timeout", "20", "xdotool", "search", "--sync", "--name",
                                "kamview"], env=env, capture_output=True, check=True, text=True)
        window = found.stdout.split()[0]
        pid = int(subprocess.run(["xdotool", "getwindowpid", window], env=env,
                                 capture_output=True, check=True, text=True).stdout)

        def xdo(*args):
            subprocess.run(["xdotool", *args], env=env, check=True)
            time.sleep(0.05)

        # The window as large as the display: its screen follows it.
        xdo("windowmove", window, "0", "0")
        xdo("windowsize", window, str(dw), str(dh))
        time.sleep(1)
        cx, cy = dw // 2, dh // 2
        # Idle: the window shown, the pointer resting on it.
        xdo("mousemove", str(cx), str(cy))
        idle = None
        if idle_seconds:
            time.sleep(2)
            before = cpu_seconds(pid)
            time.sleep(idle_seconds)
            idle = (cpu_seconds(pid) - before) / idle_seconds * 100

        xdo("key", "1")
        for _ in range(HEIGHT // dh + 1):
            xdo("key", "Next")
        for _ in range(WIDTH // (dw - 80) + 1):
            xdo("mousemove", str(dw - 40), str(cy), "mousedown", "1", "mousemove", str(cx),
                str(cy), "mousemove", "40", str(cy), "mouseup", "1")
        xdo("key", "Home")
        for _ in range(20):
            xdo("key", "Down", "Right")
        xdo("mousemove", str(cx), str(cy))
        for _ in range(10):
            xdo("click", "5")
        for _ in range(5):
            xdo("click", "4")
        for k in ["plus"] * (ZOOM_STEPS // 2) + ["minus"] * ZOOM_STEPS:
            xdo("key", k)
        xdo("key", "w")
        xdo("key", "End")
        xdo("key", "h")
        xdo("key", "x")
        xdo("key", "q")
        _, err = viewer.communicate(timeout=60)
    finally:
        xvfb.kill()
        xvfb.wait()
    with open(os.path.join(work, f"kamview-window-timing-{dw}x{dh}.txt"), "w") as f:
        f.write(err)
    shown = [float(t) for t in re.findall(r"shown ([0-9.]+) ms after the input", err)]
    return peak_kib(err), shown, idle, ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build-bench")
    ap.add_argument("--work", default="build-bench/work")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    kamview = os.path.join(args.build, "kamview")
    picture = os.path.join(args.work, "view-12000x8000.pcx")
    if not os.path.exists(picture):
        subprocess.run([os.path.join(args.build, "testcard"), picture, str(WIDTH), str(HEIGHT)],
                       check=True)

    headless = {size: run_headless(kamview, args.work, picture, size) for size in SIZES}
    wpeak, shown, idle, why = run_window(kamview, args.work, picture, (1920, 1080))
    wpeak4k, _, _, why4k = run_window(kamview, args.work, picture, (3840, 2160), idle_seconds=0)
    nodisplay = run_no_display(kamview, picture)
    frame = 1000 / 60
    rows = ["| Measure | Result |", "|---|---|"]
    for (w, h), (peak, _) in headless.items():
        rows.append(f"| peak memory, headless at {w} x {h}, viewed and scrolled end to end | "
                    f"{peak / 1024:.1f} MiB |")
    rows += [
        "| peak memory, in a window as large as a 1920 x 1080 display, the same session | "
        + (f"{wpeak / 1024:.1f} MiB |" if wpeak else f"not measured ({why}) |"),
        "| peak memory, in a window as large as a 3840 x 2160 display, the same session | "
        + (f"{wpeak4k / 1024:.1f} MiB |" if wpeak4k else f"not measured ({why4k}) |"),
        "| processor time while idle in the window (1920 x 1080) | "
        + (f"{idle:.2f} % of a core |" if idle is not None else f"not measured ({why}) |"),
    ]
    for (w, h), (_, changes) in headless.items():
        rows.append(f"| injected event to the changed screen, headless at {w} x {h} | "
                    f"{summary(changes)} |")
    rows += [
        "| window event to the window showing the change, 1920 x 1080 | "
        + (summary(shown) if shown else f"not measured ({why})") + " |",
        f"| one frame at 60 Hz | {frame:.2f} ms |",
        f"| no display: the message and status 1 | median {statistics.median(nodisplay):.1f} ms, "
        f"max {max(nodisplay):.1f} ms over {len(nodisplay)} starts |",
    ]
    table = "\n".join(rows)
    print(table)
    with open(os.path.join(args.work, "kamview-results.md"), "w") as f:
        f.write(table + "\n")


if __name__ == "__main__":
    main()
