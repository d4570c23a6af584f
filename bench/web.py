#!/usr/bin/python3
"""The web page's figures, in headless Chromium.

- What a visitor downloads: the site's files, as they are and compressed
  with gzip (as most static hosts serve them).
- Page load to first picture, for a 640 x 480 and a 4096 x 4096 16-colour
  picture: the time from the start of the page's loading until its worker's
  library is ready, plus the time from choosing the picture (the file
  input's change event) until the picture is on the canvas. The time a
  person takes to choose the file is left out.
- The conversion of the 4096 x 4096 noise picture (every pixel one of the
  16 colours at random, netpbm's `pgmnoise` through `ppmtopcx -planes 4`,
  as bench/bench.py makes its noise pictures: run-length coding can hardly
  shrink it) in the page's worker (kam's conversion in the library, and
  until the result is a Blob) against native `kam` (the whole process, wall
  time), the two taking turns, the median of --conversion-runs (5) each;
  the PNG after it; and the same for the 4096 x 4096 camouflage picture
  (netpbm's `ppmpat -camo`, mapped to the EGA colours).
- A 57 MiB picture (8000 x 15000, noise that run-length coding cannot
  shrink) opened, converted and saved as PCX and PNG while the page is
  clicked every 100 ms: how long each step takes in the worker, the page's
  long tasks (over 50 ms) and its slowest answer to a click (the Event
  Timing API's duration: input to the next frame).
- Four rounds of opening, converting and closing it: the page's processes'
  memory (private, as Chromium's task manager counts a page's footprint,
  and resident) before, at each round's peak and after (garbage
  collected), and the worker's WebAssembly memory.
- The largest 16-colour picture the viewer takes (12495 x 32767, 205 MB):
  open, convert, PNG, and the WebAssembly memory after.
- Convert all: 16 pictures of 1024 x 1024 into one ZIP.

The first two are medians of --runs runs, each with a fresh page; the
big pictures are measured once (--big-runs to repeat them).
--conversion-only measures the conversions alone.
"""
import argparse
import functools
import gzip
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import (cpu_model, make_picture, renderer_memory_mib, reporter,  # noqa: E402
                   write_bare_noise_pcx, write_ega_palette)
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

WAIT_S = 300
LOOK_S = 0.5
GOAL_CONVERSION_RATIO = 1.5
GOAL_LONG_TASKS = 0
GOAL_CLICK_MS = 100
GOAL_MEMORY_BACK_MIB = 20
GOAL_WASM_MIB = 64
BATCH_PICTURES = 16
SITE_FILES = ("index.html", "kamweb.css", "kamweb-page.js", "kamweb-worker.js", "kamweb.js",
              "kamweb.wasm", "fflate.js", "sw.js", "manifest.webmanifest", "icon-192.png",
              "icon-512.png", "color.sys")


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def make_pictures(build, work):
    pictures = {}
    card = os.path.join(work, "card-640x480.pcx")
    if not os.path.exists(card):
        subprocess.run([os.path.join(build, "testcard"), card, "640", "480"], check=True)
    pictures["640x480"] = card
    palette = write_ega_palette(os.path.join(work, "ega.ppm"))
    for name, size, kind, seed in (("camo-4096x4096", 4096, "camo", 1),
                                   ("camo-1024x1024", 1024, "camo", 1),
                                   ("noise-4096x4096", 4096, "noise", 7)):
        path = os.path.join(work, name + ".pcx")
        if not os.path.exists(path):
            print(f"making {name}.pcx", flush=True)
            make_picture(path, size, size, kind, palette, seed)
        pictures[name] = path
    pictures["4096x4096"] = pictures["camo-4096x4096"]
    for name, (w, h) in (("noise-8000x15000", (8000, 15000)),
                         ("noise-12495x32767", (12495, 32767))):
        path = os.path.join(work, name + ".pcx")
        if not os.path.exists(path):
            print(f"making {name}.pcx", flush=True)
            write_bare_noise_pcx(path, w, h)
        pictures[name] = path
    return pictures


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                "--window-size=1400,1000", "--js-flags=--expose-gc",
                "--user-data-dir=" + profile):
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_script_timeout(WAIT_S)
    return driver


def until(driver, condition, timeout=WAIT_S):
    WebDriverWait(driver, timeout, 0.01).until(condition)
    if "error" in driver.find_element(By.ID, "status").get_attribute("class"):
        sys.exit("bench: " + driver.find_element(By.ID, "status").text)


def quietly_until(driver, condition, timeout=WAIT_S):
    """Waits for a condition of the page (JavaScript) by checking it in the
    page every 25 ms: no message to the browser while it runs, which would
    take the processor from what is measured."""
    driver.execute_async_script("""
        const [condition, timeout, done] = arguments;
        const until = performance.now() + timeout;
        const check = () => {
          if (new Function("return " + condition)() || performance.now() > until) done();
          else setTimeout(check, 25);
        };
        check();""", condition, timeout * 1000)
    if "error" in driver.find_element(By.ID, "status").get_attribute("class"):
        sys.exit("bench: " + driver.find_element(By.ID, "status").text)


PNG_MADE = ("document.getElementById('download-png').hasAttribute('href') && "
            "!window.kamweb.busy")


def timings(driver):
    return driver.execute_script("return Object.assign({}, window.kamweb.timings)")


def fresh_page(driver, url):
    driver.get(url)
    WebDriverWait(driver, WAIT_S, 0.01).until(
        lambda d: d.execute_script("return !!(window.kamweb && window.kamweb.ready)"))


def showing(driver):
    return driver.execute_script(
        "return window.kamweb.showing === 'original' && !window.kamweb.busy")


def first_picture(driver, url, picture):
    """Milliseconds: library ready since the page began, choice to picture."""
    fresh_page(driver, url)
    driver.find_element(By.ID, "file").send_keys(picture)
    until(driver, lambda d: d.execute_script("return window.kamweb.timings.shown !== null"))
    t = timings(driver)
    return t["ready"], t["shown"] - t["chosen"]


def open_and_convert(driver, url, picture):
    """A fresh page opens the picture and converts it, PNG and all; the
    page's timings."""
    fresh_page(driver, url)
    driver.find_element(By.ID, "file").send_keys(picture)
    until(driver, showing)
    # As a person would, a moment after the picture shows.
    time.sleep(LOOK_S)
    driver.find_element(By.ID, "convert").click()
    quietly_until(driver, PNG_MADE)
    return timings(driver)


def page_conversion(driver, url, picture):
    """Milliseconds of kam's conversion in the worker (the library's call),
    until its result is a Blob, of the PNG, and of the conversion made
    again in the same page (Convert pressed again)."""
    t = open_and_convert(driver, url, picture)
    driver.find_element(By.ID, "convert").click()
    quietly_until(driver, PNG_MADE)
    return t["convert"], t["result"], t["png"], timings(driver)["convert"]


def native_conversion(build, picture, work):
    out = os.path.join(work, "native-bw.pcx")
    if os.path.exists(out):
        os.remove(out)
    os.sync()
    time.sleep(0.05)
    start = time.perf_counter()
    # Run in the work folder, where no "color.sys" lies: the page's template
    # changes 128 bytes of the header, not the work.
    subprocess.run([os.path.abspath(os.path.join(build, "kam")), picture,
                    os.path.basename(out)], check=True, stdout=subprocess.DEVNULL, cwd=work)
    return (time.perf_counter() - start) * 1000


def renderer_mib(driver, profile):
    """The memory of the browser's page processes, MiB (private and
    resident), after the page's and the worker's garbage is collected."""
    driver.execute_async_script(
        "window.kamweb.collectGarbage().then(arguments[arguments.length - 1])")
    driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
    time.sleep(2)
    return renderer_memory_mib(profile)


def wasm_mib(driver):
    return driver.execute_async_script(
        "window.kamweb.wasmMemory().then(arguments[arguments.length - 1])") / 2 ** 20


def downloaded(folder, name):
    path = os.path.join(folder, name)
    while not os.path.exists(path) or any(f.endswith(".crdownload") for f in os.listdir(folder)):
        time.sleep(0.02)
    os.remove(path)


def never_blocked(driver, url, picture, downloads):
    """The big picture opened, converted, saved as PCX and PNG while the
    help button is clicked every 100 ms: the worker's milliseconds, the
    page's long tasks and its slowest answer to a click."""
    fresh_page(driver, url)
    driver.execute_script("""
        window.longTasks = [];
        new PerformanceObserver((l) => l.getEntries().forEach(
          (e) => window.longTasks.push(e.duration))).observe({type: "longtask"});
        window.clickTimes = [];
        new PerformanceObserver((l) => l.getEntries().forEach((e) => {
          if (/click|pointer|mouse/.test(e.name)) window.clickTimes.push(e.duration);
        })).observe({type: "event", durationThreshold: 16});""")
    button = driver.find_element(By.ID, "help-button")
    clicks = 0

    def click_until(condition):
        nonlocal clicks
        while not condition(driver):
            button.click()
            clicks += 1
            time.sleep(0.1)

    driver.find_element(By.ID, "file").send_keys(picture)
    click_until(showing)
    if driver.find_element(By.ID, "help").is_displayed():
        button.click()
    driver.find_element(By.ID, "convert").click()
    click_until(lambda d: d.find_element(By.ID, "download-png").get_attribute("href"))
    for link in ("download-pcx", "download-png"):
        a = driver.find_element(By.ID, link)
        a.click()
        downloaded(downloads, a.get_attribute("download"))
    t = timings(driver)
    long_tasks = driver.execute_script("return window.longTasks")
    click_times = driver.execute_script("return window.clickTimes")
    return {"open": t["open"], "convert": t["convert"], "png": t["png"],
            "long": long_tasks, "click": max(click_times, default=0), "clicks": clicks}


def memory_rounds(driver, url, picture, profile):
    fresh_page(driver, url)
    start = renderer_mib(driver, profile)
    peaks = []
    for _ in range(4):
        driver.find_element(By.ID, "file").send_keys(picture)
        until(driver, showing)
        driver.find_element(By.ID, "convert").click()
        until(driver, lambda d: d.find_element(By.ID, "download-png").get_attribute("href"))
        peaks.append(renderer_mib(driver, profile))
        driver.find_element(By.CSS_SELECTOR, "#pictures .remove").click()
        until(driver, lambda d: not d.find_elements(By.CSS_SELECTOR, "#pictures li"))
    return start, peaks, renderer_mib(driver, profile), wasm_mib(driver)


def largest(driver, url, picture):
    t = open_and_convert(driver, url, picture)
    return t["open"], t["convert"], t["png"], wasm_mib(driver)


def convert_all(driver, url, pictures):
    fresh_page(driver, url)
    driver.find_element(By.ID, "file").send_keys("\n".join(pictures))
    until(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#pictures li")) == len(pictures)
          and showing(d))
    driver.find_element(By.ID, "convert-all").click()
    until(driver, lambda d: d.find_element(By.ID, "download-zip").get_attribute("href"))
    size = driver.execute_script(
        "return fetch(document.getElementById('download-zip').href).then(r => r.blob())"
        ".then(b => b.size)")
    return timings(driver)["zip"], size


def screenshot(driver, url, picture, path):
    """The page with a picture converted, as the README shows it."""
    from PIL import Image  # only here: the figures need no Pillow
    driver.set_window_size(1320, 940)
    fresh_page(driver, url)
    driver.find_element(By.ID, "file").send_keys(picture)
    until(driver, showing)
    swatches = driver.find_elements(By.CSS_SELECTOR, "#swatches .swatch")
    swatches[1].click()  # blue: black
    swatches[14].click()  # yellow: white
    swatches[14].click()
    driver.find_element(By.ID, "convert").click()
    until(driver, lambda d: d.find_element(By.ID, "download-png").get_attribute("href"))
    driver.execute_script("document.activeElement.blur(); window.scrollTo(0, 0);")
    time.sleep(0.3)
    png = driver.get_screenshot_as_png()
    with tempfile.NamedTemporaryFile(suffix=".png") as raw:
        raw.write(png)
        raw.flush()
        with Image.open(raw.name) as shot:
            shot.convert("RGB").quantize(256, dither=Image.Dither.NONE).save(path, optimize=True)


def serve(web):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             functools.partial(Handler, directory=web))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d/index.html" % server.server_address[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build-bench", help="directory with kam and testcard")
    parser.add_argument("--web", default="build-web/site", help="the web page's site folder")
    parser.add_argument("--work", default="build-bench/work", help="directory for the pictures")
    parser.add_argument("--runs", type=int, default=9, help="runs of each (at least 5)")
    parser.add_argument("--big-runs", type=int, default=1, help="runs of the big pictures")
    parser.add_argument("--conversion-runs", type=int, default=5,
                        help="conversions of each picture in the page and by native kam")
    parser.add_argument("--conversion-only", action="store_true",
                        help="measure the conversions against native kam alone")
    parser.add_argument("--screenshot", metavar="PNG",
                        help="instead of measuring, write a screenshot of the page there")
    args = parser.parse_args()
    if args.runs < 5:
        parser.error("--runs must be at least 5")
    os.makedirs(args.work, exist_ok=True)
    pictures = make_pictures(args.build, args.work)
    server, url = serve(args.web)
    profile = tempfile.mkdtemp()
    downloads = tempfile.mkdtemp()
    driver = browser(profile)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": downloads})
    try:
        if args.screenshot:
            screenshot(driver, url, os.path.abspath(pictures["640x480"]), args.screenshot)
            return
        report(args, driver, url, pictures, profile, downloads)
    finally:
        driver.quit()
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)
        shutil.rmtree(downloads, ignore_errors=True)


def conversions(args, driver, url, pictures, say):
    """The 4096 x 4096 noise and camouflage pictures converted in the page
    and by native kam, taking turns so that both meet the same load of a
    shared machine; the goal is read on the noise picture."""
    ratio = None
    for name in ("noise-4096x4096", "camo-4096x4096"):
        picture = os.path.abspath(pictures[name])
        native_conversion(args.build, picture, args.work)  # warm the cache
        page, native = [], []
        for _ in range(args.conversion_runs):
            page.append(page_conversion(driver, url, picture))
            native.append(native_conversion(args.build, picture, args.work))
        converted = statistics.median(r[0] for r in page)
        kam = statistics.median(native)
        say(f"| {name} to black and white | median ms | min ms | max ms |")
        say("|---|---|---|---|")
        say(f"| native kam (whole process) | {kam:.1f} | {min(native):.1f} | "
            f"{max(native):.1f} |")
        for row, column in (("the page: kam's conversion", 0),
                            ("the page: until the result is a Blob", 1),
                            ("the page: the PNG download", 2),
                            ("the page: kam's conversion again in the page", 3)):
            values = [r[column] for r in page]
            say(f"| {row} | {statistics.median(values):.1f} | {min(values):.1f} | "
                f"{max(values):.1f} |")
        say()
        say(f"{name}: conversion in the page / native kam, medians of "
            f"{args.conversion_runs}: {converted / kam:.2f}")
        say()
        if ratio is None:
            ratio = converted / kam
    verdict = "met" if ratio <= GOAL_CONVERSION_RATIO else "NOT met"
    say(f"noise-4096x4096 in the page / native kam: {ratio:.2f} "
        f"(goal: at most {GOAL_CONVERSION_RATIO}; {verdict})")
    say()


def report(args, driver, url, pictures, profile, downloads):
    say, lines = reporter()
    version = subprocess.run(["/usr/bin/chromium", "--version"], capture_output=True,
                             text=True).stdout.strip()
    say(f"{cpu_model()}, {os.cpu_count()} cores; {version}, headless; median of {args.runs} runs")
    say()
    if args.conversion_only:
        conversions(args, driver, url, pictures, say)
        return

    say("| file | bytes | gzip -9 bytes |")
    say("|---|---|---|")
    total = [0, 0]
    for name in SITE_FILES:
        with open(os.path.join(args.web, name), "rb") as f:
            data = f.read()
        packed = len(gzip.compress(data, 9))
        total[0] += len(data)
        total[1] += packed
        say(f"| {name} | {len(data)} | {packed} |")
    say(f"| all | {total[0]} | {total[1]} |")
    say()

    say("| picture | library ready ms | chosen to shown ms | page load to first picture ms |")
    say("|---|---|---|---|")
    for name in ("640x480", "4096x4096"):
        runs = [first_picture(driver, url, os.path.abspath(pictures[name]))
                for _ in range(args.runs)]
        ready = statistics.median(r for r, _ in runs)
        shown = statistics.median(s for _, s in runs)
        whole = statistics.median(r + s for r, s in runs)
        say(f"| {name} | {ready:.0f} | {shown:.0f} | {whole:.0f} |")
    say()

    conversions(args, driver, url, pictures, say)

    big = os.path.abspath(pictures["noise-8000x15000"])
    say(f"57 MiB picture (8000 x 15000, {os.path.getsize(big)} bytes), clicked every 100 ms:")
    say()
    say("| run | open ms | convert ms | PNG ms | long tasks | slowest click ms | clicks |")
    say("|---|---|---|---|---|---|---|")
    worst = []
    for run in range(args.big_runs):
        r = never_blocked(driver, url, big, downloads)
        worst.append(r)
        say(f"| {run + 1} | {r['open']:.0f} | {r['convert']:.0f} | {r['png']:.0f} | "
            f"{len(r['long'])} | {r['click']:.0f} | {r['clicks']} |")
    long_tasks = max(len(r["long"]) for r in worst)
    click = max(r["click"] for r in worst)
    say()
    say(f"long tasks over 50 ms: {long_tasks} (goal: {GOAL_LONG_TASKS}; "
        f"{'met' if long_tasks <= GOAL_LONG_TASKS else 'NOT met'}); slowest answer to a click: "
        f"{click:.0f} ms (goal: at most {GOAL_CLICK_MS}; "
        f"{'met' if click <= GOAL_CLICK_MS else 'NOT met'})")
    say()

    start, peaks, end, wasm = memory_rounds(driver, url, big, profile)
    say("| page's processes, MiB | before | round peaks | after four rounds |")
    say("|---|---|---|---|")
    for kind in ("private", "resident"):
        say(f"| {kind} | {start[kind]:.0f} | {', '.join(f'{p[kind]:.0f}' for p in peaks)} | "
            f"{end[kind]:.0f} |")
    say()
    back = end["private"] - start["private"]
    say(f"private memory after four rounds - before: {back:.0f} MiB (goal: at most "
        f"{GOAL_MEMORY_BACK_MIB}; {'met' if back <= GOAL_MEMORY_BACK_MIB else 'NOT met'}); "
        f"WebAssembly memory {wasm:.0f} MiB")
    say()

    biggest = os.path.abspath(pictures["noise-12495x32767"])
    opened, converted, png, wasm = largest(driver, url, biggest)
    say(f"| 12495 x 32767 ({os.path.getsize(biggest)} bytes) | open ms | convert ms | PNG ms "
        f"| WebAssembly MiB |")
    say("|---|---|---|---|---|")
    say(f"| the page's worker | {opened:.0f} | {converted:.0f} | {png:.0f} | {wasm:.0f} |")
    say()
    say(f"WebAssembly memory: {wasm:.0f} MiB (goal: under {GOAL_WASM_MIB}; "
        f"{'met' if wasm < GOAL_WASM_MIB else 'NOT met'})")
    say()

    batch = []
    for i in range(BATCH_PICTURES):
        copy = os.path.join(args.work, f"batch-{i:02d}.pcx")
        if not os.path.exists(copy):
            shutil.copy(pictures["camo-1024x1024"], copy)
        batch.append(os.path.abspath(copy))
    took, size = convert_all(driver, url, batch)
    say(f"Convert all: {BATCH_PICTURES} pictures of 1024 x 1024 into one ZIP of {size} bytes "
        f"in {took:.0f} ms")
    with open(os.path.join(args.work, "web-results.md"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
