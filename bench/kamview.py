#!/usr/bin/env python3
"""The viewer's memory, latency and idle load on a 12000 x 8000 16-colour picture.

Headless: a script goes to 1:1 (the picture opens whole, at a sixteenth),
pages down to the bottom, drags across to the right edge, goes home, turns
the wheel, zooms through every step from eight times to a sixteenth and
back to the whole picture, and takes shots on the way; /usr/bin/time -v
gives the peak memory, and kamview --timing the time each script line took
from its injection to the changed screen.

In a window (under Xvfb, with real X events from xdotool), with its status
strip and font: the processor time the viewer takes while it sits idle,
then the same kind of session; kamview --timing gives, for each change, the
time from taking the event to the window showing the new screen.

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


def headless_script():
    lines = ["tick\n", "shot whole\n", "type 1\n", "shot start\n"]
    for _ in range(HEIGHT // 480 + 1):
        lines.append(PGDN)
    lines.append("shot bottom\n")
    # Drag the picture to the left, 600 screen pixels at a time, to its end.
    for _ in range(WIDTH // 600 + 1):
        lines.append("move 620 240\ndown left\nmove 320 240\nmove 20 240\nup left\n")
    lines.append("shot corner\n")
    lines.append(HOME)
    for _ in range(20):
        lines.append(DOWN + RIGHT)
    for _ in range(10):
        lines.append("move 320 240\nwheel 1\n")
    for _ in range(3):
        lines.append("wheel -1 1\n")
    for _ in range(4):
        lines.append("type +\n")
    for _ in range(8):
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


def run_headless(kamview, work, picture):
    script = os.path.join(work, "kamview-bench.txt")
    with open(script, "w") as f:
        f.write(headless_script())
    shots = os.path.join(work, "kamview-shots")
    r = subprocess.run(["/usr/bin/time", "-v", kamview, "--timing", "--headless", script,
                        "--screens", shots, picture], capture_output=True, text=True)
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


def run_window(kamview, work, picture, idle_seconds=10):
    for program in ("Xvfb", "xdotool"):
        if not shutil.which(program):
            return None, [], None, f"{program} missing"
    display_file = os.path.join(work, "display.txt")
    open(display_file, "w").close()
    # -displayfd wants a descriptor of ours: open it as 3 in a shell.
    xvfb = subprocess.Popen(["sh", "-c", f"exec Xvfb -displayfd 3 -screen 0 1280x1024x24 "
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

        # Idle: the window shown, the pointer resting on it.
        xdo("mousemove", "640", "512")
        time.sleep(2)
        before = cpu_seconds(pid)
        time.sleep(idle_seconds)
        idle = (cpu_seconds(pid) - before) / idle_seconds * 100

        xdo("key", "1")
        for _ in range(HEIGHT // 480 + 1):
            xdo("key", "Next")
        for _ in range(WIDTH // 600 + 1):
            xdo("mousemove", "1240", "512", "mousedown", "1", "mousemove", "640", "512",
                "mousemove", "40", "512", "mouseup", "1")
        xdo("key", "Home")
        for _ in range(20):
            xdo("key", "Down", "Right")
        xdo("mousemove", "640", "512")
        for _ in range(10):
            xdo("click", "5")
        for _ in range(5):
            xdo("click", "4")
        for k in ["plus"] * 4 + ["minus"] * 8:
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
    with open(os.path.join(work, "kamview-window-timing.txt"), "w") as f:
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

    peak, changes = run_headless(kamview, args.work, picture)
    wpeak, shown, idle, why = run_window(kamview, args.work, picture)
    nodisplay = run_no_display(kamview, picture)
    frame = 1000 / 60
    rows = [
        "| Measure | Result |",
        "|---|---|",
        f"| peak memory, headless, viewed and scrolled end to end | {peak / 1024:.1f} MiB |",
        f"| peak memory, in a window under Xvfb with the status strip and font, "
        f"the same session | "
        + (f"{wpeak / 1024:.1f} MiB |" if wpeak else f"not measured ({why}) |"),
        f"| processor time while idle in the window | "
        + (f"{idle:.2f} % of a core |" if idle is not None else f"not measured ({why}) |"),
        f"| injected event to the changed screen, headless | {summary(changes)} |",
        f"| window event to the window showing the change | "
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
