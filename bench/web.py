#!/usr/bin/python3
"""The web page's figures, in headless Chromium.

- The size of what a visitor downloads: kamweb.wasm and kamweb.js, as they
  are and compressed with gzip (as most static hosts serve them).
- Page load to first picture, for a 640 x 480 and a 4096 x 4096 16-colour
  picture: the time from the start of the page's loading until its library
  is ready, plus the time from choosing the picture (the file input's change
  event) until the picture is on the canvas. The time a person takes to
  choose the file is left out.
- The conversion of the 4096 x 4096 camouflage picture (netpbm's
  `ppmpat -camo`, mapped to the EGA colours, `ppmtopcx -planes 4`, as
  bench/bench.py makes it) in the page (kam's conversion in the library, the
  result read back as a download) against native `kam` (the whole process,
  wall time).

Every figure is the median of --runs runs, each with a fresh page.
"""
import argparse
import functools
import gzip
import http.server
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import cpu_model, make_picture, reporter, write_ega_palette  # noqa: E402
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

WAIT_S = 120
GOAL_CONVERSION_RATIO = 3.0


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}

    def log_message(self, *args):
        pass


def make_pictures(build, work):
    pictures = {}
    card = os.path.join(work, "card-640x480.pcx")
    if not os.path.exists(card):
        subprocess.run([os.path.join(build, "testcard"), card, "640", "480"], check=True)
    pictures["640x480"] = card
    palette = write_ega_palette(os.path.join(work, "ega.ppm"))
    camo = os.path.join(work, "camo-4096x4096.pcx")
    if not os.path.exists(camo):
        print("making camo-4096x4096.pcx", flush=True)
        make_picture(camo, 4096, 4096, "camo", palette, 1)
    pictures["4096x4096"] = camo
    return pictures


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                "--window-size=1400,1000", "--user-data-dir=" + profile):
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_script_timeout(WAIT_S)
    return driver


def timings(driver):
    return driver.execute_script("return Object.assign({}, window.kamweb.timings)")


def fresh_page(driver, url):
    driver.get(url)
    WebDriverWait(driver, WAIT_S, 0.01).until(
        lambda d: d.execute_script("return !!(window.kamweb && window.kamweb.ready)"))


def first_picture(driver, url, picture):
    """Milliseconds: library ready since the page began, choice to picture."""
    fresh_page(driver, url)
    driver.find_element(By.ID, "file").send_keys(picture)
    WebDriverWait(driver, WAIT_S, 0.01).until(
        lambda d: d.execute_script("return window.kamweb.timings.shown !== null"))
    t = timings(driver)
    if "error" in driver.find_element(By.ID, "status").get_attribute("class"):
        sys.exit("bench: " + driver.find_element(By.ID, "status").text)
    return t["ready"], t["shown"] - t["chosen"]


def page_conversion(driver, url, picture):
    """Milliseconds of kam's conversion in the page, and of the PNG."""
    fresh_page(driver, url)
    driver.find_element(By.ID, "file").send_keys(picture)
    WebDriverWait(driver, WAIT_S, 0.01).until(
        lambda d: d.execute_script("return window.kamweb.showing") == "original")
    driver.find_element(By.ID, "convert").click()
    WebDriverWait(driver, WAIT_S, 0.01).until(
        lambda d: d.find_element(By.ID, "download-png").get_attribute("href"))
    t = timings(driver)
    return t["convert"], t["png"]


def native_conversion(build, picture, work):
    out = os.path.join(work, "native-bw.pcx")
    if os.path.exists(out):
        os.remove(out)
    os.sync()
    time.sleep(0.05)
    start = time.perf_counter()
    # Run in the work folder, where no "color.sys" lies, as in the page.
    subprocess.run([os.path.abspath(os.path.join(build, "kam")), picture,
                    os.path.basename(out)], check=True, stdout=subprocess.DEVNULL, cwd=work)
    return (time.perf_counter() - start) * 1000


def screenshot(driver, url, picture, path):
    """The page with a picture converted, as the README shows it."""
    from PIL import Image  # only here: the figures need no Pillow
    driver.set_window_size(1320, 1000)
    fresh_page(driver, url)
    driver.find_element(By.ID, "file").send_keys(picture)
    WebDriverWait(driver, WAIT_S, 0.01).until(
        lambda d: d.execute_script("return window.kamweb.showing") == "original")
    swatches = driver.find_elements(By.CSS_SELECTOR, "#swatches .swatch")
    swatches[1].click()  # blue: black
    swatches[14].click()  # yellow: white
    swatches[14].click()
    driver.find_element(By.ID, "colorsys").click()
    driver.find_element(By.ID, "convert").click()
    WebDriverWait(driver, WAIT_S, 0.01).until(
        lambda d: d.find_element(By.ID, "download-png").get_attribute("href"))
    driver.execute_script("document.activeElement.blur(); window.scrollTo(0, 0);")
    png = driver.get_screenshot_as_png()
    with tempfile.NamedTemporaryFile(suffix=".png") as raw:
        raw.write(png)
        raw.flush()
        with Image.open(raw.name) as shot:
            shot.convert("RGB").quantize(256, dither=Image.Dither.NONE).save(path, optimize=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build-bench", help="directory with kam and testcard")
    parser.add_argument("--web", default="build-web", help="the web page's build directory")
    parser.add_argument("--work", default="build-bench/work", help="directory for the pictures")
    parser.add_argument("--runs", type=int, default=9, help="runs of each (at least 5)")
    parser.add_argument("--screenshot", metavar="PNG",
                        help="instead of measuring, write a screenshot of the page there")
    args = parser.parse_args()
    if args.runs < 5:
        parser.error("--runs must be at least 5")
    os.makedirs(args.work, exist_ok=True)
    pictures = make_pictures(args.build, args.work)
    if args.screenshot:
        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Handler, directory=args.web))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        with tempfile.TemporaryDirectory() as profile:
            driver = browser(profile)
            try:
                screenshot(driver, "http://127.0.0.1:%d/index.html" % server.server_address[1],
                           os.path.abspath(pictures["640x480"]), args.screenshot)
            finally:
                driver.quit()
                server.shutdown()
        return

    say, lines = reporter()
    cpu = cpu_model()
    version = subprocess.run(["/usr/bin/chromium", "--version"], capture_output=True,
                             text=True).stdout.strip()
    say(f"{cpu}, {os.cpu_count()} cores; {version}, headless; median of {args.runs} runs")
    say()

    say("| file | bytes | gzip -9 bytes |")
    say("|---|---|---|")
    for name in ("kamweb.wasm", "kamweb.js", "kamweb-page.js", "index.html", "kamweb.css"):
        with open(os.path.join(args.web, name), "rb") as f:
            data = f.read()
        say(f"| {name} | {len(data)} | {len(gzip.compress(data, 9))} |")
    say()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             functools.partial(Handler, directory=args.web))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/index.html" % server.server_address[1]
    with tempfile.TemporaryDirectory() as profile:
        driver = browser(profile)
        try:
            say("| picture | library ready ms | chosen to shown ms | page load to first picture ms |")
            say("|---|---|---|---|")
            for name, picture in pictures.items():
                runs = [first_picture(driver, url, os.path.abspath(picture))
                        for _ in range(args.runs)]
                ready = statistics.median(r for r, _ in runs)
                shown = statistics.median(s for _, s in runs)
                total = statistics.median(r + s for r, s in runs)
                say(f"| {name} | {ready:.0f} | {shown:.0f} | {total:.0f} |")
            say()
            camo = os.path.abspath(pictures["4096x4096"])
            page = [page_conversion(driver, url, camo) for _ in range(args.runs)]
        finally:
            driver.quit()
            server.shutdown()
    native_conversion(args.build, camo, args.work)  # warm the cache
    native = [native_conversion(args.build, camo, args.work) for _ in range(args.runs)]
    converted = statistics.median(c for c, _ in page)
    png = statistics.median(p for _, p in page)
    kam = statistics.median(native)
    ratio = converted / kam
    say("| camo 4096x4096 to black and white | median ms | min ms | max ms |")
    say("|---|---|---|---|")
    say(f"| native kam (whole process) | {kam:.1f} | {min(native):.1f} | {max(native):.1f} |")
    say(f"| the page: kam's conversion | {converted:.1f} | {min(c for c, _ in page):.1f}"
        f" | {max(c for c, _ in page):.1f} |")
    say(f"| the page: the PNG download | {png:.1f} | {min(p for _, p in page):.1f}"
        f" | {max(p for _, p in page):.1f} |")
    say()
    verdict = "met" if ratio <= GOAL_CONVERSION_RATIO else "NOT met"
    say(f"conversion in the page / native kam: {ratio:.2f} "
        f"(goal: at most {GOAL_CONVERSION_RATIO:.0f}; {verdict})")
    with open(os.path.join(args.work, "web-results.md"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
