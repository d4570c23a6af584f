#!/usr/bin/python3
"""The web page in a real browser.

Serves build-web/ (scripts/web.sh) on 127.0.0.1 at a free port, drives
Debian's headless Chromium through chromedriver with real key and mouse
events, and compares what the page shows and writes with the native
programs of build/: the canvas with `kamview --headless`'s screen shots
after the same input, pixel for pixel, and the page's PCX result with
`kam`'s output, byte for byte.

Run by scripts/test.sh; alone:
    /usr/bin/python3 tests/web/test_web.py [-v] [Test.name]
KAM_BUILD_DIR and KAM_WEB_DIR name other build folders (default build/ and
build-web/ of this tree). Everything the test writes goes to a temporary
folder.
"""

import atexit
import base64
import functools
import hashlib
import http.server
import io
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "bench"))
from bench import renderer_memory_mib, write_bare_noise_pcx  # noqa: E402

Image.MAX_IMAGE_PIXELS = None  # the big pictures are the tests' own
from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.mouse_button import MouseButton
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("KAM_BUILD_DIR", os.path.join(ROOT, "build"))
WEB = os.environ.get("KAM_WEB_DIR", os.path.join(ROOT, "build-web", "site"))
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

SCREEN_W, SCREEN_H = 640, 480
WAIT_S = 30
# More than the click detector's double-click interval (6 ticks, 330 ms):
# gestures this far apart are separate clicks, in the page as in a script
# that sends `tick 20` between them.
GESTURE_GAP_S = 0.6
GESTURE_GAP_TICKS = "tick 20\n"

# The standard EGA colours, in index order.
EGA = [
    (0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170),
    (170, 0, 0), (170, 0, 170), (170, 85, 0), (170, 170, 170),
    (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255),
    (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255),
]


def run(args, cwd=None):
    return subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)


def native(name):
    return os.path.join(BUILD, name)


def write_ppm(path, width, height, pixel):
    """A PPM picture whose pixel (x, y) is pixel(x, y), an RGB triple."""
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(bytes(c for y in range(height) for x in range(width) for c in pixel(x, y)))


def write_palette(path, colours):
    write_ppm(path, len(colours), 1, lambda x, y: colours[x])


def size_text(n):
    """A size as the page says it."""
    if n < 1024 * 1024:
        return "%d KiB" % max(1, math.floor(n / 1024 + 0.5))
    return ("%.1f MiB" if n < 10 * 1024 * 1024 else "%.0f MiB") % (n / 1024 / 1024)


def luma(c):
    return 299 * c[0] + 587 * c[1] + 114 * c[2]


def start_browser(profile, *more):
    """Debian's headless Chromium, through chromedriver."""
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    # No network on the machine: without these Chromium waits on
    # connections that never come. The worker's garbage can be collected on
    # demand (the memory test).
    for arg in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage", "--window-size=1400,1000",
                "--js-flags=--expose-gc", "--user-data-dir=" + profile) + more:
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_script_timeout(WAIT_S)
    return driver


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}
    # While set, requests for the library wait until it is cleared: the
    # page is still starting for as long as a test wants.
    hold_library = None

    def do_GET(self):
        held = Handler.hold_library
        if held is not None and self.path.split("?")[0].endswith("/kamweb.wasm"):
            held.wait(WAIT_S)
        super().do_GET()

    def end_headers(self):
        # Every load asks the server, so that a held library is held.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


# The folder of everything the tests write, and the pictures they share,
# made once for all the test classes.
_work = None


def shared_work():
    global _work
    if _work is None:
        _work = tempfile.mkdtemp(prefix="kam-web-test-")
        atexit.register(shutil.rmtree, _work, True)
        PageTest.work = _work
        PageTest.make_pictures()
    return _work


class PageTest(unittest.TestCase):
    """A browser on the page, the shared pictures and the helpers; no tests."""

    @classmethod
    def setUpClass(cls):
        for path in (os.path.join(WEB, "index.html"), os.path.join(WEB, "kamweb.wasm"),
                     native("kam"), native("kamview"), native("testcard")):
            if not os.path.exists(path):
                raise RuntimeError(f"{path} is missing: run the normal build and scripts/web.sh")
        cls.work = shared_work()
        cls.server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Handler, directory=WEB))
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.origin = "http://127.0.0.1:%d/" % cls.server.server_address[1]
        # The screen as kamview --headless has it (the page's own follows
        # its panel: TouchAndLayoutTest).
        cls.url = cls.origin + "index.html?screen=%dx%d" % (SCREEN_W, SCREEN_H)
        cls.profile = tempfile.mkdtemp(dir=cls.work, prefix="profile-")
        cls.downloads = tempfile.mkdtemp(dir=cls.work, prefix="downloads-")
        cls.driver = start_browser(cls.profile)
        cls.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                   {"behavior": "allow", "downloadPath": cls.downloads})

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.shutdown()

    # ---- pictures ----------------------------------------------------------

    @classmethod
    def picture(cls, name):
        return os.path.join(cls.work, name)

    @classmethod
    def make_pictures(cls):
        # The project's test card, larger than the screen both ways.
        run([native("testcard"), cls.picture("card.pcx"), "1600", "1200"])
        run([native("testcard"), cls.picture("small.pcx"), "320", "200"])
        # Pictures of other programs: 8-bit with a palette, true colour and
        # black and white, by Pillow.
        gradient = Image.new("RGB", (900, 700))
        gradient.putdata([((x * 255) // 899, (y * 255) // 699, ((x + y) * 3) % 256)
                          for y in range(700) for x in range(900)])
        gradient.quantize(200).save(cls.picture("eight.pcx"))
        gradient.resize((500, 400)).save(cls.picture("true.pcx"))
        gradient.convert("1").save(cls.picture("mono.pcx"))
        # A 16-colour picture in colours of its own, in an order that is not
        # their brightness, by netpbm; and the same picture with its
        # palette sorted by brightness (equal ones in index order).
        own = [(40, 40, 200), (250, 250, 250), (10, 10, 10), (200, 30, 30),
               (30, 160, 30), (240, 240, 60), (120, 120, 120), (0, 90, 90),
               (255, 128, 0), (90, 0, 90), (180, 180, 255), (60, 60, 60),
               (200, 120, 170), (20, 60, 20), (150, 100, 50), (230, 200, 150)]
        cls.own_palette = own
        write_ppm(cls.picture("own.ppm"), 203, 77,
                  lambda x, y: own[((x // 9) + (y // 11) * 3) % 16])
        write_palette(cls.picture("own-palette.ppm"), own)
        ranked = sorted(range(16), key=lambda i: (luma(own[i]), i))
        write_palette(cls.picture("ranked-palette.ppm"), [own[i] for i in ranked])
        for name, palette in (("own.pcx", "own-palette.ppm"), ("ranked.pcx", "ranked-palette.ppm")):
            with open(cls.picture(name), "wb") as out:
                subprocess.run(["ppmtopcx", "-planes", "4", "-palette=" + cls.picture(palette),
                                cls.picture("own.ppm")], stdout=out, stderr=subprocess.DEVNULL,
                               check=True)
        # The layouts kam also converts by colour index: 4 bits packed in
        # one plane, and 1 bit in 2 planes (4 colours), by netpbm.
        with open(cls.picture("packed.pcx"), "wb") as out:
            subprocess.run(["ppmtopcx", "-packed", cls.picture("own.ppm")], stdout=out,
                           stderr=subprocess.DEVNULL, check=True)
        write_ppm(cls.picture("four.ppm"), 150, 90,
                  lambda x, y: own[((x // 7) + (y // 5)) % 4])
        with open(cls.picture("two-planes.pcx"), "wb") as out:
            subprocess.run(["ppmtopcx", "-planes", "2", cls.picture("four.ppm")], stdout=out,
                           stderr=subprocess.DEVNULL, check=True)
        # Not pictures.
        Image.new("RGB", (20, 10), (200, 0, 0)).save(cls.picture("photo.png"))
        with open(cls.picture("tiny.pcx"), "wb") as f:
            f.write(b"\x0a\x05\x01\x01")
        with open(cls.picture("huge.pcx"), "wb") as f:
            f.truncate(300 * 1024 * 1024)  # sparse: nothing is written
        open(cls.picture("empty.pcx"), "wb").close()
        with open(cls.picture("sixty.pcx"), "wb") as f:
            f.write(bytes(range(60)))

    @classmethod
    def make_big_pictures(cls):
        """own.pcx's pattern and colours at 4100 x 4100, a little over 16
        megapixels (the page converts it only when asked), and the same with
        the palette sorted by brightness."""
        if os.path.exists(cls.picture("ranked-big.pcx")):
            return
        own = cls.own_palette
        tile = Image.new("RGB", (9 * 16, 11 * 16))
        tile.putdata([own[((x // 9) + (y // 11) * 3) % 16]
                      for y in range(tile.height) for x in range(tile.width)])
        big = Image.new("RGB", (4100, 4100))
        for y in range(0, big.height, tile.height):
            for x in range(0, big.width, tile.width):
                big.paste(tile, (x, y))
        big.save(cls.picture("own-big.ppm"))
        for name, palette in (("own-big.pcx", "own-palette.ppm"),
                              ("ranked-big.pcx", "ranked-palette.ppm")):
            with open(cls.picture(name), "wb") as out:
                subprocess.run(["ppmtopcx", "-planes", "4", "-palette=" + cls.picture(palette),
                                cls.picture("own-big.ppm")], stdout=out,
                               stderr=subprocess.DEVNULL, check=True)

    # ---- the page ------------------------------------------------------------

    def setUp(self):
        # Each test starts from the page's first visit: no choices kept from
        # the test before.
        self.forget_choices()
        self.driver.get(self.url)
        self.wait_for(lambda d: d.execute_script("return !!(window.kamweb && window.kamweb.ready)"))
        rect = self.screen_rect()
        # The canvas shows one canvas pixel a screen pixel: the events'
        # coordinates below are screen pixels.
        self.assertEqual((rect["width"], rect["height"]), (SCREEN_W, SCREEN_H))

    def forget_choices(self):
        self.driver.execute_cdp_cmd("Storage.clearDataForOrigin", {
            "origin": self.origin.rstrip("/"), "storageTypes": "local_storage"})

    def wait_for(self, condition, timeout=WAIT_S):
        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(condition)
        except TimeoutException:
            self.fail("timed out; status line: " + self.status())

    def status(self):
        return self.driver.find_element(By.ID, "status").text

    def status_is_error(self):
        return "error" in self.driver.find_element(By.ID, "status").get_attribute("class")

    def open_files(self, *names):
        paths = "\n".join(self.picture(n) for n in names)
        self.driver.find_element(By.ID, "file").send_keys(paths)

    def open_picture(self, name):
        self.open_files(name)
        self.wait_for(lambda d: d.execute_script("return window.kamweb.showing") == "original"
                      and not d.execute_script("return window.kamweb.busy"))
        self.assertIn(name, self.status())
        self.assertFalse(self.status_is_error(), self.status())

    def screen_rect(self):
        return self.driver.execute_script(
            "const r = document.getElementById('screen').getBoundingClientRect();"
            "return {left: r.left, top: r.top, width: r.width, height: r.height};")

    def settle(self):
        """Waits until the worker has answered every input the page sent."""
        self.wait_for(lambda d: d.execute_script("return window.kamweb.settled"))

    def canvas_rgba(self, selector="#screen"):
        """A canvas's pixels as RGBA bytes, and its size, once the worker
        has drawn all the page sent."""
        self.settle()
        data, w, h = self.driver.execute_script("""
            const c = document.querySelector(arguments[0]);
            const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
            let s = "";
            for (let i = 0; i < d.length; i += 0x8000)
              s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
            return [btoa(s), c.width, c.height];""", selector)
        return base64.b64decode(data), w, h

    def canvas_rgb(self, size=(SCREEN_W, SCREEN_H)):
        """The canvas's pixels as RGB bytes."""
        rgba, w, h = self.canvas_rgba()
        self.assertEqual((w, h), size)
        return Image.frombytes("RGBA", (w, h), rgba).convert("RGB").tobytes()

    def fetch(self, href):
        data = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch(arguments[0]).then(r => r.arrayBuffer()).then(b => {
              const u = new Uint8Array(b);
              let s = "";
              for (let i = 0; i < u.length; i += 0x8000)
                s += String.fromCharCode.apply(null, u.subarray(i, i + 0x8000));
              done(btoa(s));
            }, e => done("error: " + e));""", href)
        self.assertFalse(data.startswith("error:"), data)
        return base64.b64decode(data)

    def download(self, link_id, timeout=WAIT_S):
        """Clicks a download link; the file as the browser saved it."""
        link = self.driver.find_element(By.ID, link_id)
        name = link.get_attribute("download")
        self.assertTrue(name, link_id + " offers nothing")
        path = os.path.join(self.downloads, name)
        if os.path.exists(path):
            os.remove(path)
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'nearest'})", link)
        link.click()
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(path) and not any(
                    f.endswith(".crdownload") for f in os.listdir(self.downloads)):
                with open(path, "rb") as f:
                    return f.read()
            time.sleep(0.05)
        self.fail(f"{name} was not downloaded; status line: {self.status()}")

    def kam(self, picture, mask=None, template=True, path=None):
        """kam's result for a picture (in a folder with examples/color.sys,
        as the page's template box is by default, or with the bytes
        `template` as its color.sys)."""
        folder = tempfile.mkdtemp(dir=self.work)
        if isinstance(template, bytes):
            with open(os.path.join(folder, "color.sys"), "wb") as f:
                f.write(template)
        elif template:
            shutil.copy(os.path.join(ROOT, "examples", "color.sys"), folder)
        args = [native("kam"), path or self.picture(picture), "out.pcx"] + ([mask] if mask else [])
        run(args, cwd=folder)
        with open(os.path.join(folder, "out.pcx"), "rb") as f:
            return f.read()

    def convert(self):
        """Makes the result; its PCX and PNG as the links download them."""
        self.driver.find_element(By.ID, "convert").click()
        pcx = self.wait_for(lambda d: d.find_element(By.ID, "download-pcx").get_attribute("href"))
        png = self.wait_for(lambda d: d.find_element(By.ID, "download-png").get_attribute("href"))
        self.assertTrue(pcx.startswith("blob:") and png.startswith("blob:"))
        self.assertFalse(self.status_is_error(), self.status())
        return self.fetch(pcx), self.fetch(png)

    def set_mask(self, text):
        field = self.driver.find_element(By.ID, "mask")
        field.clear()
        field.send_keys(text)

    def active_id(self):
        return self.driver.execute_script("const a = document.activeElement; return a && a.id;")

    def in_view(self, element_id):
        """Whether the element lies wholly inside the window."""
        return self.driver.execute_script("""
            const r = document.getElementById(arguments[0]).getBoundingClientRect();
            return r.width > 0 && r.left >= 0 && r.top >= 0 &&
                   r.right <= window.innerWidth && r.bottom <= window.innerHeight;""",
                                          element_id)

    # ---- input ---------------------------------------------------------------

    def focus_screen(self):
        self.driver.execute_script("document.getElementById('screen').focus()")

    def keys(self, *keys):
        """Keys to the picture, and the worker's answer to them awaited."""
        self.focus_screen()
        ActionChains(self.driver).send_keys(*keys).perform()
        self.settle()

    def point(self, x, y):
        """Viewport coordinates that land on screen pixel (x, y)."""
        r = self.screen_rect()
        return math.ceil(r["left"]) + x, math.ceil(r["top"]) + y

    def mouse(self, steps):
        """Moves ("move", x, y) and buttons ("down"/"up", button) in one go."""
        actions = ActionBuilder(self.driver)
        for step in steps:
            if step[0] == "move":
                actions.pointer_action.move_to_location(*self.point(step[1], step[2]))
            elif step[0] == "down":
                actions.pointer_action.pointer_down(step[1])
            else:
                actions.pointer_action.pointer_up(step[1])
        actions.perform()

    def kamview_shots(self, picture, script, size=(SCREEN_W, SCREEN_H)):
        """Runs kamview --headless (a screen of `size`) on a copy of the
        picture; the shots by name."""
        folder = tempfile.mkdtemp(dir=self.work)
        copy = os.path.join(folder, os.path.basename(picture))
        shutil.copy(picture, copy)
        with open(os.path.join(folder, "script.txt"), "w") as f:
            f.write(script)
        run([native("kamview"), "--headless", "script.txt", "--size", "%dx%d" % size,
             "--screens", "shots", copy], cwd=folder)
        shots = {}
        for name in os.listdir(os.path.join(folder, "shots")):
            if not name.endswith(".png"):
                continue  # the status line beside each shot
            with Image.open(os.path.join(folder, "shots", name)) as png:
                shots[name[:-len(".png")]] = png.convert("RGB").tobytes()
        return shots, folder

    def after_rgb(self):
        """The comparison's canvas as RGB, the page's surround where it is
        transparent (outside the picture's area)."""
        rgba, _, _ = self.canvas_rgba("#compare canvas")
        out = bytearray()
        for i in range(0, len(rgba), 4):
            out += rgba[i:i + 3] if rgba[i + 3] == 255 else bytes(EGA[8])
        return bytes(out)

    def axe_violations(self):
        path = os.path.join(os.path.dirname(WEB), "npm", "node_modules", "axe-core", "axe.min.js")
        if not os.path.exists(path):
            self.fail(f"{path} is missing: run scripts/web.sh --test-packages")
        with open(path, encoding="utf-8") as f:
            self.driver.execute_script(f.read())
        found = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            axe.run(document, {resultTypes: ["violations"]}).then(
              (r) => done(r.violations.map((v) => v.id + ": " + v.help + " (" +
                v.nodes.map((n) => n.target.join(" ")).join(", ") + ")")),
              (e) => done(["axe failed: " + e]));""")
        return found

    def watch_long_tasks(self):
        """From now on the page's main-thread tasks over 50 ms are kept in
        window.longTasks, and the scripts of frames that long in
        window.longFrames (for the message when there are any)."""
        self.driver.execute_script("""
            window.longTasks = [];
            window.longFrames = [];
            new PerformanceObserver((list) => {
              for (const e of list.getEntries()) window.longTasks.push(e.duration);
            }).observe({type: "longtask"});
            new PerformanceObserver((list) => {
              for (const e of list.getEntries()) {
                if (e.blockingDuration > 0) window.longFrames.push(Math.round(e.duration) +
                  " ms: " + e.scripts.map((s) => s.invoker + " " + Math.round(s.duration) +
                  " ms").join(", "));
              }
            }).observe({type: "long-animation-frame"});""")

    def long_frames(self):
        """What the long frames since watch_long_tasks ran."""
        return "; ".join(self.driver.execute_script("return window.longFrames"))

    def href(self, link_id):
        return self.driver.find_element(By.ID, link_id).get_attribute("href")

    def assert_same_screen(self, page, shot, what, width=SCREEN_W):
        if page == shot:
            return
        differ = sum(1 for i in range(0, len(page), 3) if page[i:i + 3] != shot[i:i + 3])
        first = next(i for i in range(0, len(page), 3) if page[i:i + 3] != shot[i:i + 3]) // 3
        self.fail(f"{what}: {differ} pixels differ from kamview's, the first at "
                  f"({first % width}, {first // width})")



class WebPageTest(PageTest):
    """The viewer, the panel and the errors, against kamview and kam."""

    # ---- tests: viewing ----------------------------------------------------

    def test_each_layout_shows_as_kamview_shows_it(self):
        for name in ("card.pcx", "eight.pcx", "true.pcx", "mono.pcx", "own.pcx", "packed.pcx",
                     "two-planes.pcx"):
            with self.subTest(picture=name):
                self.setUp()
                self.open_picture(name)
                first = self.canvas_rgb()
                self.keys(Keys.END, Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
                moved = self.canvas_rgb()
                shots, _ = self.kamview_shots(
                    self.picture(name),
                    "shot first\npress e0:0x4f\nrelease e0:0x4f\npress e0:0x4d\nrelease e0:0x4d\n"
                    "press e0:0x4d\nrelease e0:0x4d\nshot moved\n")
                self.assert_same_screen(first, shots["first"], name + " as opened")
                self.assert_same_screen(moved, shots["moved"], name + " after End, Right, Right")

    def test_keys_and_mouse_give_kamview_screens(self):
        self.open_picture("card.pcx")
        page = {}
        script = ""
        # Keys: scroll, zoom with Shift and =, the keypad's -, page down.
        self.keys(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT, Keys.ARROW_DOWN)
        ActionChains(self.driver).key_down(Keys.SHIFT).send_keys("=").key_up(Keys.SHIFT).perform()
        self.keys(Keys.PAGE_DOWN)
        page["keys"] = self.canvas_rgb()
        script += ("press e0:0x4d\nrelease e0:0x4d\npress e0:0x4d\nrelease e0:0x4d\n"
                   "press e0:0x50\nrelease e0:0x50\ntype +\npress e0:0x51\nrelease e0:0x51\n"
                   "shot keys\n")
        self.keys(Keys.SUBTRACT)
        page["minus"] = self.canvas_rgb()
        script += "press 0x4a\nrelease 0x4a\nshot minus\n"
        # Drag with the left button.
        self.mouse([("move", 300, 200), ("down", MouseButton.LEFT), ("move", 180, 120),
                    ("up", MouseButton.LEFT)])
        page["drag"] = self.canvas_rgb()
        script += "move 300 200\ndown left\nmove 180 120\nup left\nshot drag\n"
        time.sleep(GESTURE_GAP_S)
        script += GESTURE_GAP_TICKS
        # The right button's frame while it is held, and gone after.
        self.mouse([("move", 100, 100), ("down", MouseButton.RIGHT), ("move", 250, 130)])
        page["frame"] = self.canvas_rgb()
        self.mouse([("up", MouseButton.RIGHT)])
        page["unframed"] = self.canvas_rgb()
        script += "move 100 100\ndown right\nmove 250 130\nshot frame\nup right\nshot unframed\n"
        time.sleep(GESTURE_GAP_S)
        script += GESTURE_GAP_TICKS
        # A double click zooms in at the pointer.
        self.mouse([("move", 400, 300), ("down", MouseButton.LEFT), ("up", MouseButton.LEFT),
                    ("down", MouseButton.LEFT), ("up", MouseButton.LEFT)])
        page["double"] = self.canvas_rgb()
        script += "move 400 300\ndown left\nup left\ndown left\nup left\nshot double\n"
        shots, _ = self.kamview_shots(self.picture("card.pcx"), script)
        for name, pixels in page.items():
            self.assert_same_screen(pixels, shots[name], name)
        self.assertNotEqual(page["frame"], page["unframed"])
        self.assertNotEqual(page["unframed"], page["double"])

    def test_wheel_zooms_with_ctrl_and_scrolls_down_and_across(self):
        self.open_picture("card.pcx")  # 1600 x 1200: opens whole at a quarter
        before = self.canvas_rgb()
        # The wheel turns over the middle of the screen, where the pointer is.
        self.mouse([("move", 320, 240)])
        self.focus_screen()
        screen = ScrollOrigin.from_viewport(*self.point(320, 240))
        page = {}
        # Ctrl and a notch up zoom in at the pointer; a notch down scrolls
        # down; Shift and a notch scroll across.
        ActionChains(self.driver).key_down(Keys.CONTROL).scroll_from_origin(
            screen, 0, -100).key_up(Keys.CONTROL).perform()
        page["zoomed"] = self.canvas_rgb()
        ActionChains(self.driver).scroll_from_origin(screen, 0, 100).perform()
        page["down"] = self.canvas_rgb()
        ActionChains(self.driver).key_down(Keys.SHIFT).scroll_from_origin(
            screen, 0, 100).key_up(Keys.SHIFT).perform()
        page["across"] = self.canvas_rgb()
        script = ("move 320 240\npress 0x1d\nwheel -1\nrelease 0x1d\nshot zoomed\n"
                  "wheel 1\nshot down\npress 0x2a\nwheel 1\nrelease 0x2a\nshot across\n")
        shots, _ = self.kamview_shots(self.picture("card.pcx"), script)
        for name, pixels in page.items():
            self.assert_same_screen(pixels, shots[name], name)
        self.assertNotEqual(before, page["zoomed"])
        self.assertNotEqual(page["zoomed"], page["down"])
        self.assertNotEqual(page["down"], page["across"])

    def test_viewer_saves_are_offered_as_kamview_writes_them(self):
        self.open_picture("small.pcx")
        self.keys(Keys.ARROW_DOWN, "s")
        link = self.wait_for(lambda d: d.find_elements(By.CSS_SELECTOR, "#saved a"))[0]
        self.assertEqual(link.get_attribute("download"), "small-view.pcx")
        saved = self.fetch(link.get_attribute("href"))
        _, folder = self.kamview_shots(self.picture("small.pcx"),
                                       "press e0:0x50\nrelease e0:0x50\ntype s\n")
        with open(os.path.join(folder, "small-view.pcx"), "rb") as f:
            self.assertEqual(saved, f.read())

    def test_several_pictures_make_a_list_to_pick_from(self):
        self.open_files("small.pcx", "eight.pcx")
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#pictures li")) == 2
                      and d.execute_script("return window.kamweb.showing") == "original")
        self.assertIn("small.pcx", self.status())
        self.assertIn("320 x 200", self.status())
        self.driver.find_elements(By.CSS_SELECTOR, "#pictures li button.pick")[1].click()
        self.wait_for(lambda d: "eight.pcx" in self.status())
        self.assertIn("900 x 700", self.status())
        self.assertIn("256 colours", self.status())
        shots, _ = self.kamview_shots(self.picture("eight.pcx"), "shot first\n")
        self.assert_same_screen(self.canvas_rgb(), shots["first"], "the second picture")

    def test_esc_closes_the_picture_and_the_list_opens_it_again(self):
        self.open_picture("small.pcx")
        shown = self.canvas_rgb()
        self.keys(Keys.ESCAPE)
        self.wait_for(lambda d: d.execute_script("return window.kamweb.showing") is None)
        self.assertIn("closed", self.status())
        self.assertNotEqual(self.canvas_rgb(), shown)
        self.driver.find_element(By.CSS_SELECTOR, "#pictures li button.pick").click()
        self.wait_for(lambda d: d.execute_script("return window.kamweb.showing") == "original")
        self.assertEqual(self.canvas_rgb(), shown)

    def test_dropped_pictures_open_as_chosen_ones_do(self):
        with open(self.picture("small.pcx"), "rb") as f:
            data = base64.b64encode(f.read()).decode()
        self.driver.execute_script("""
            const bytes = Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0));
            const files = new DataTransfer();
            files.items.add(new File([bytes], "dropped.pcx"));
            document.body.dispatchEvent(new DragEvent("drop", {dataTransfer: files, bubbles: true,
              cancelable: true}));""", data)
        self.wait_for(lambda d: d.execute_script("return window.kamweb.showing") == "original")
        self.assertIn("dropped.pcx", self.status())
        shots, _ = self.kamview_shots(self.picture("small.pcx"), "shot first\n")
        self.assert_same_screen(self.canvas_rgb(), shots["first"], "a dropped picture")

    def test_help_card_lists_the_viewers_keys(self):
        self.open_picture("small.pcx")
        help_card = self.driver.find_element(By.ID, "help")
        self.assertFalse(help_card.is_displayed())
        self.keys(Keys.F1)
        self.assertTrue(help_card.is_displayed())
        self.assertIn("zoom", help_card.text)
        shown = self.canvas_rgb()
        self.keys(Keys.F1)
        self.assertFalse(help_card.is_displayed())
        # The card lay over the screen; any key hid it and did nothing else.
        self.assertEqual(self.canvas_rgb(), shown)
        # The page's own button shows the same card.
        self.driver.find_element(By.ID, "help-button").click()
        self.assertTrue(help_card.is_displayed())
        self.assertIn("zoom", help_card.text)

    # ---- tests: errors ---------------------------------------------------------

    def test_a_fault_the_library_cannot_report_leaves_a_working_page(self):
        # A call into the library that throws (as the browser refusing
        # memory does): one line on the page, and a fresh library.
        self.open_picture("card.pcx")
        self.driver.execute_script("window.kamweb.failNext('keys');")
        self.keys(Keys.ARROW_DOWN)
        self.wait_for(lambda d: self.status_is_error())
        self.assertEqual(self.status(),
                         "error: keys: not enough memory in the browser for this picture")
        self.wait_for(lambda d: d.execute_script("return window.kamweb.ready"))
        self.driver.find_element(By.CSS_SELECTOR, "#pictures li button.pick").click()
        self.wait_for(lambda d: d.execute_script("return window.kamweb.showing") == "original")
        self.keys(Keys.ARROW_DOWN)
        shots, _ = self.kamview_shots(self.picture("card.pcx"),
                                      "press e0:0x50\nrelease e0:0x50\nshot down\n")
        self.assert_same_screen(self.canvas_rgb(), shots["down"], "after the fault")


    def test_every_refused_file_says_why_in_one_line(self):
        cases = [
            ("photo.png", "error: photo.png: not a PCX file"),
            ("tiny.pcx", "error: tiny.pcx: not a PCX picture (shorter than a 128-byte header)"),
            # No size is too large: only the header is read to tell.
            ("huge.pcx", "error: huge.pcx: not a PCX file"),
        ]
        for name, line in cases:
            with self.subTest(file=name):
                self.open_files(name)
                self.wait_for(lambda d: self.status_is_error() and name in self.status())
                self.assertEqual(self.status(), line)
                self.assertNotIn("\n", self.status())
                self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "#pictures li"), [])
        # The page goes on working.
        self.open_picture("card.pcx")
        shots, _ = self.kamview_shots(self.picture("card.pcx"), "shot first\n")
        self.assert_same_screen(self.canvas_rgb(), shots["first"], "after the refusals")

    def test_a_picture_kam_does_not_convert_gets_kams_reason(self):
        self.open_picture("eight.pcx")
        self.driver.find_element(By.ID, "convert").click()
        self.wait_for(lambda d: self.status_is_error())
        self.assertEqual(self.status(),
                         "error: eight.pcx: not a 16-colour PCX picture (8 bits per pixel, 1 plane)")
        self.assertIsNone(self.driver.find_element(By.ID, "download-pcx").get_attribute("href"))

    # ---- tests: black and white --------------------------------------------


    def test_conversion_is_byte_for_byte_kams(self):
        self.open_picture("card.pcx")
        # The page's mask field and what kam is given for it.
        cases = [
            ("----------------", None),
            ("1000111101010101", "1000111101010101"),
            ("x0y0z0w0v0u0t0s0", "x0y0z0w0v0u0t0s0"),  # any other character is white, as in kam
            ("0000000011111111", "0000000011111111"),
        ]
        for field, kam_mask in cases:
            with self.subTest(mask=field):
                self.set_mask(field)
                pcx, png = self.convert()
                expected = self.kam("card.pcx", kam_mask)
                self.assertEqual(pcx, expected)
                # The PNG: the same black and white.
                with Image.open(io.BytesIO(png)) as page_png:
                    self.assertEqual(page_png.size, (1600, 1200))
                    page_pixels = page_png.convert("L").tobytes()
                with Image.open(io.BytesIO(expected)) as kam_pcx:
                    self.assertEqual(page_pixels, kam_pcx.convert("L").tobytes())
                self.assertEqual(self.driver.find_element(By.ID, "mask").get_attribute("value"),
                                 "".join(c if c in "0-" else "1" for c in field))

    def test_other_layouts_kam_converts_are_kams_too(self):
        for name in ("packed.pcx", "two-planes.pcx"):
            with self.subTest(picture=name):
                self.setUp()
                self.open_picture(name)
                self.set_mask("0111011101110111")
                pcx, _ = self.convert()
                self.assertEqual(pcx, self.kam(name, "0111011101110111"))
                self.set_mask("----------------")
                pcx, _ = self.convert()
                self.assertEqual(pcx, self.kam(name))

    def test_template_box_is_on_and_gives_kams_result_with_color_sys(self):
        self.open_picture("small.pcx")
        box = self.driver.find_element(By.ID, "template")
        self.assertTrue(box.is_selected())
        # Said why, next to it.
        why = self.driver.find_element(By.ID, box.get_attribute("aria-describedby"))
        self.assertIn("black and white", why.text)
        pcx, _ = self.convert()
        self.assertEqual(pcx, self.kam("small.pcx", template=True))
        # The result's palette: black and white.
        self.assertEqual(pcx[16:22], bytes([0, 0, 0, 255, 255, 255]))
        # Off: the picture's own colours 0 and 1, as kam without color.sys.
        box.click()
        self.assertIsNone(self.driver.find_element(By.ID, "download-pcx").get_attribute("href"))
        pcx, _ = self.convert()
        self.assertEqual(pcx, self.kam("small.pcx", template=False))
        self.assertNotEqual(pcx, self.kam("small.pcx", template=True))

    def test_a_template_shorter_than_a_header_is_laid_as_kam_lays_it(self):
        # The page beside a color.sys of 22 bytes (up to palette entry 1:
        # black and white) or 100, served from an origin of its own so that
        # nothing the browser kept of the usual one is used.
        with open(os.path.join(ROOT, "examples", "color.sys"), "rb") as f:
            full = f.read()
        for length in (22, 100):
            with self.subTest(length=length):
                template = full[:length]
                site = tempfile.mkdtemp(dir=self.work, prefix="site-")
                shutil.copytree(WEB, site, dirs_exist_ok=True)
                with open(os.path.join(site, "color.sys"), "wb") as f:
                    f.write(template)
                server = http.server.ThreadingHTTPServer(
                    ("127.0.0.1", 0), functools.partial(Handler, directory=site))
                threading.Thread(target=server.serve_forever, daemon=True).start()
                try:
                    origin = "http://127.0.0.1:%d/" % server.server_address[1]
                    self.driver.get(origin + "index.html?screen=%dx%d" % (SCREEN_W, SCREEN_H))
                    self.wait_for(lambda d: d.execute_script(
                        "return !!(window.kamweb && window.kamweb.ready)"))
                    self.open_picture("small.pcx")
                    pcx, _ = self.convert()
                    self.assertEqual(pcx, self.kam("small.pcx", template=template))
                    # The template's bytes where they reach: marker,
                    # version, coding and palette.
                    self.assertEqual(pcx[:3], template[:3])
                    self.assertEqual(pcx[16:min(length, 64)], template[16:min(length, 64)])
                finally:
                    self.driver.get("about:blank")
                    server.shutdown()
                    server.server_close()

    def test_swatches_switch_a_colour_between_pattern_black_and_white(self):
        self.open_picture("card.pcx")
        swatches = self.driver.find_elements(By.CSS_SELECTOR, "#swatches .swatch")
        self.assertEqual(len(swatches), 16)
        swatches[3].click()
        self.assertEqual(self.driver.find_element(By.ID, "mask").get_attribute("value"),
                         "---0------------")
        swatches[3].click()
        swatches[5].click()
        self.assertEqual(self.driver.find_element(By.ID, "mask").get_attribute("value"),
                         "---1-0----------")
        self.assertEqual(swatches[3].get_attribute("data-state"), "white")
        # The field drives the swatches too.
        self.set_mask("0-1-0-1-0-1-0-1-")
        self.assertEqual([s.get_attribute("data-state") for s in swatches[:3]],
                         ["black", "pattern", "white"])

    def test_mixed_mask_keeps_patterns_where_asked(self):
        # Each pixel of the result is kam's default result where its colour
        # keeps its pattern, and kam's masked result where it is black or
        # white.
        self.open_picture("card.pcx")
        mixed = "0-1-0-1--0-1-0-1"
        self.set_mask(mixed)
        pcx, _ = self.convert()
        patterns = Image.open(io.BytesIO(self.kam("card.pcx"))).convert("L").tobytes()
        solid_mask = mixed.replace("-", "1")
        solid = Image.open(io.BytesIO(self.kam("card.pcx", solid_mask))).convert("L").tobytes()
        source = subprocess.run(["pcxtoppm", self.picture("card.pcx")], check=True,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        colours = Image.open(io.BytesIO(source)).convert("RGB").tobytes()
        index = {c: i for i, c in enumerate(EGA)}
        expected = bytes(
            patterns[p] if mixed[index[tuple(colours[3 * p:3 * p + 3])]] == "-" else solid[p]
            for p in range(len(patterns)))
        self.assertEqual(Image.open(io.BytesIO(pcx)).convert("L").tobytes(), expected)
        self.assertEqual(pcx[:128], self.kam("card.pcx")[:128])

    def test_brightness_ramp_follows_the_colours_brightness(self):
        self.open_picture("own.pcx")
        index_pcx, _ = self.convert()
        self.assertEqual(index_pcx, self.kam("own.pcx"))
        select = self.driver.find_element(By.ID, "ramp")
        select.find_element(By.CSS_SELECTOR, "option[value=brightness]").click()
        self.assertIsNone(self.driver.find_element(By.ID, "download-pcx").get_attribute("href"))
        brightness_pcx, _ = self.convert()
        again, _ = self.convert()
        self.assertEqual(again, brightness_pcx)
        self.assertNotEqual(brightness_pcx, index_pcx)
        # kam's index ramp on the same picture with its palette sorted by
        # brightness gives the same pixels (the padding bits after the last
        # pixel of a line aside, which follow colour 0 of each), and the
        # same header but for the palette.
        ranked = self.kam("ranked.pcx")
        self.assertEqual(Image.open(io.BytesIO(brightness_pcx)).convert("L").tobytes(),
                         Image.open(io.BytesIO(ranked)).convert("L").tobytes())
        self.assertEqual(brightness_pcx[:16], ranked[:16])
        self.assertEqual(brightness_pcx[64:128], ranked[64:128])


class KeyboardAndScreenReaderTest(PageTest):
    """Tab, the result's focus, the list's keys, the help card, axe-core."""

    def test_tab_moves_focus_on_from_the_picture_and_convert_focuses_the_result(self):
        self.open_picture("card.pcx")
        self.assertEqual(self.active_id(), "screen")
        shown = self.canvas_rgb()
        # Tab leaves the canvas for the next control; Shift+Tab comes back
        # and goes on backwards. Neither reaches the viewer.
        ActionChains(self.driver).send_keys(Keys.TAB).perform()
        self.assertNotEqual(self.active_id(), "screen")
        ActionChains(self.driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(
            Keys.SHIFT).perform()
        self.assertEqual(self.active_id(), "screen")
        ActionChains(self.driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(
            Keys.SHIFT).perform()
        self.assertNotEqual(self.active_id(), "screen")
        self.assertEqual(self.canvas_rgb(), shown)
        # The panel's controls are reached by Tab alone: the mask, then on
        # to Convert, which is pressed with Enter.
        self.focus_screen()
        for _ in range(60):
            ActionChains(self.driver).send_keys(Keys.TAB).perform()
            if self.active_id() == "convert":
                break
        self.assertEqual(self.active_id(), "convert")
        ActionChains(self.driver).send_keys(Keys.ENTER).perform()
        self.wait_for(lambda d: d.find_element(By.ID, "download-pcx").get_attribute("href"))
        # The result takes the focus, in view; not the canvas.
        self.assertEqual(self.active_id(), "download-pcx")
        self.assertTrue(self.in_view("download-pcx"))

    def test_n_and_p_go_through_the_list_and_the_help_card_lists_what_the_page_does(self):
        self.open_files("small.pcx", "eight.pcx", "own.pcx")
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#pictures li")) == 3
                      and d.execute_script("return window.kamweb.showing") == "original"
                      and not d.execute_script("return window.kamweb.busy"))
        self.assertIn("small.pcx", self.status())
        for key, name in (("n", "eight.pcx"), (Keys.SPACE, "own.pcx"), ("n", "small.pcx"),
                          ("p", "own.pcx"), (Keys.BACKSPACE, "eight.pcx")):
            self.keys(key)
            self.wait_for(lambda d: name in self.status()
                          and d.execute_script("return window.kamweb.showing") == "original")
            current = self.driver.find_element(By.CSS_SELECTOR, "#pictures li.current .pick")
            self.assertEqual(current.text, name)
        self.keys(Keys.F1)
        card = self.driver.find_element(By.ID, "help-text").text
        self.assertIn("the next picture in the list", card)
        self.assertIn("the previous picture in the list", card)
        self.assertIn("close the picture", card)
        self.assertIn("NAME-whole.pcx", card)
        self.assertIn("Tab", card)
        self.assertIn("pinch", card)
        self.assertNotIn("quit", card)

    def test_the_same_file_is_listed_once_and_remove_takes_a_picture_away(self):
        self.open_files("small.pcx", "own.pcx")
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#pictures li")) == 2
                      and not d.execute_script("return window.kamweb.busy"))
        self.open_files("own.pcx")
        self.wait_for(lambda d: "own.pcx" in self.status()
                      and not d.execute_script("return window.kamweb.busy"))
        items = self.driver.find_elements(By.CSS_SELECTOR, "#pictures li")
        self.assertEqual([i.find_element(By.CSS_SELECTOR, ".pick").text for i in items],
                         ["small.pcx", "own.pcx"])
        # Each entry has its remove button, named for the picture.
        remove = items[1].find_element(By.CSS_SELECTOR, "button.remove")
        self.assertEqual(remove.get_attribute("aria-label"), "Remove own.pcx")
        remove.click()
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#pictures li")) == 1)
        self.assertIsNone(self.driver.execute_script("return window.kamweb.showing"))
        self.assertIn("own.pcx: removed", self.status())
        # Chosen again after removal, it is listed again.
        self.open_picture("own.pcx")
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#pictures li")), 2)

    def test_a_long_status_never_squeezes_the_panels(self):
        self.open_picture("card.pcx")
        def widths():
            return self.driver.execute_script("""
                const w = (id) => document.getElementById(id).getBoundingClientRect().width;
                return [w("view-panel"), w("bw-panel"), w("swatches")];""")
        before = widths()
        self.driver.execute_script(
            "document.getElementById('status').textContent = 'x'.repeat(600) + ' ' +"
            " '/a-folder'.repeat(80);")
        self.assertEqual(widths(), before)
        # The swatches do not overlap.
        overlaps = self.driver.execute_script("""
            const r = [...document.querySelectorAll('#swatches .swatch')].map(
              (e) => e.getBoundingClientRect());
            let n = 0;
            for (let i = 0; i < r.length; ++i) for (let j = i + 1; j < r.length; ++j)
              if (r[i].left < r[j].right && r[j].left < r[i].right &&
                  r[i].top < r[j].bottom && r[j].top < r[i].bottom) ++n;
            return n;""")
        self.assertEqual(overlaps, 0)

    def test_the_view_and_the_whole_picture_are_saved_under_names_of_their_own(self):
        self.open_picture("small.pcx")
        self.keys(Keys.ARROW_DOWN, "s")
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#saved a")) == 1)
        ActionChains(self.driver).key_down(Keys.DELETE).send_keys("s").key_up(
            Keys.DELETE).perform()
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#saved a")) == 2)
        self.keys("s")
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#saved a")) == 3)
        names = [a.get_attribute("download")
                 for a in self.driver.find_elements(By.CSS_SELECTOR, "#saved a")]
        self.assertEqual(names, ["small-view.pcx", "small-whole.pcx", "small-view-2.pcx"])
        whole = self.fetch(self.driver.find_elements(By.CSS_SELECTOR, "#saved a")[1]
                           .get_attribute("href"))
        with Image.open(io.BytesIO(whole)) as saved:
            self.assertEqual(saved.size, (320, 200))

    def test_messages_name_the_picture_as_it_was_chosen(self):
        # A picture cut short: its warning names it, and no folder of the
        # page's.
        with open(self.picture("small.pcx"), "rb") as f:
            data = f.read()
        with open(self.picture("cut.pcx"), "wb") as f:
            f.write(data[:len(data) // 2])
        self.open_files("cut.pcx")
        self.wait_for(lambda d: d.execute_script("return window.kamweb.showing") == "original"
                      and not d.execute_script("return window.kamweb.busy"))
        self.settle()
        self.assertIn("cut.pcx: warning: picture data ends early", self.status())
        self.keys("s")
        self.wait_for(lambda d: "saved" in self.status())
        self.assertIn("saved cut-view.pcx", self.status())
        for line in (self.status(),):
            self.assertNotIn("/pictures/", line)
            self.assertNotIn("/tmp/", line)

    def test_axe_finds_no_violation_empty_with_a_picture_the_help_card_and_a_result(self):
        self.assertEqual(self.axe_violations(), [], "the empty page")
        self.open_picture("card.pcx")
        self.settle()
        self.assertEqual(self.axe_violations(), [], "a picture open")
        self.driver.find_element(By.ID, "help-button").click()
        self.assertEqual(self.axe_violations(), [], "the help card open")
        self.driver.find_element(By.ID, "help-close").click()
        self.convert()
        self.settle()
        self.assertEqual(self.axe_violations(), [], "after a conversion")


class BeforeAndAfterTest(PageTest):
    """The result at the original's place and zoom, and its divider."""

    def test_the_result_shows_at_the_originals_place_and_zoom(self):
        self.open_picture("card.pcx")
        self.keys("1", Keys.END, Keys.ARROW_RIGHT)
        self.convert()
        compare = self.driver.find_element(By.ID, "compare")
        self.wait_for(lambda d: compare.is_displayed())
        before, after = self.canvas_rgb(), self.after_rgb()
        # Moved and zoomed together.
        self.keys(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT, Keys.SUBTRACT)
        before2, after2 = self.canvas_rgb(), self.after_rgb()
        script = ("type 1\npress e0:0x4f\nrelease e0:0x4f\npress e0:0x4d\nrelease e0:0x4d\n"
                  "shot one\npress e0:0x4d\nrelease e0:0x4d\npress e0:0x4d\nrelease e0:0x4d\n"
                  "type -\nshot two\n")
        shots, _ = self.kamview_shots(self.picture("card.pcx"), script)
        with open(self.picture("card-bw.pcx"), "wb") as f:
            f.write(self.kam("card.pcx"))
        result_shots, _ = self.kamview_shots(self.picture("card-bw.pcx"), script)
        self.assert_same_screen(before, shots["one"], "the original")
        self.assert_same_screen(after, result_shots["one"], "the result at the same view")
        self.assert_same_screen(before2, shots["two"], "the original, moved and reduced")
        self.assert_same_screen(after2, result_shots["two"], "the result, moved and reduced")

    def test_the_divider_moves_with_keys_and_the_pointer_and_is_a_slider(self):
        self.open_picture("small.pcx")
        self.convert()
        divider = self.driver.find_element(By.CSS_SELECTOR, "#compare .divider")
        self.wait_for(lambda d: divider.is_displayed())
        self.assertEqual(divider.get_attribute("role"), "slider")
        self.assertEqual(divider.get_attribute("aria-valuenow"), "50")
        clip = lambda: self.driver.execute_script(  # noqa: E731
            "return document.querySelector('#compare canvas').style.clipPath")
        divider.send_keys(Keys.ARROW_LEFT)
        self.assertEqual(divider.get_attribute("aria-valuenow"), "45")
        divider.send_keys(Keys.END)
        self.assertEqual(divider.get_attribute("aria-valuenow"), "100")
        self.assertEqual(clip(), "inset(0px 0px 0px 100%)")
        divider.send_keys(Keys.HOME)
        self.assertEqual(divider.get_attribute("aria-valuenow"), "0")
        # The pointer drags it: to a quarter of the screen's width.
        r = self.screen_rect()
        knob = divider.find_element(By.CSS_SELECTOR, ".knob").rect
        ActionChains(self.driver).move_to_element(divider.find_element(By.CSS_SELECTOR, ".knob")) \
            .click_and_hold().move_by_offset(
                round(r["left"] + r["width"] / 4 - (knob["x"] + knob["width"] / 2)), 0) \
            .release().perform()
        self.assertEqual(divider.get_attribute("aria-valuenow"), "25")
        # The keys on the divider never reach the viewer.
        self.assertEqual(self.active_id(), "")


class ChoicesTest(PageTest):
    """Convert is never ignored; the before-and-after view follows the
    choices; a PNG or ZIP that takes a while shows its progress and stops;
    the choices are kept for the next visit."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.make_big_pictures()

    def choose_ramp(self, value):
        self.driver.find_element(By.CSS_SELECTOR, f"#ramp option[value={value}]").click()

    def changes(self):
        """Changes of the choices, one after another from the mask
        0000000011111111 with the box on and the index ramp: what changes,
        how, and the choices then shown, as kam's mask (None: all patterns),
        the template box and the ramp."""
        swatches = self.driver.find_elements(By.CSS_SELECTOR, "#swatches .swatch")
        box = self.driver.find_element(By.ID, "template")
        return [
            ("swatch", lambda: swatches[3].click(), "0001000011111111", True, "index"),
            ("mask", lambda: self.set_mask("1010101010101010"), "1010101010101010", True,
             "index"),
            ("template box", box.click, "1010101010101010", False, "index"),
            ("patterns", lambda: self.set_mask("----------------"), None, False, "index"),
            ("ramp", lambda: self.choose_ramp("brightness"), None, False, "brightness"),
        ]

    def new_result(self, before, settle=True, long_tasks=None):
        """Waits for a result other than `before` (a link's address), and
        with `settle` for the page to finish its PNG too; its PCX. The
        page's long tasks until then are added to `long_tasks`, before the
        test's own fetch adds any."""
        self.wait_for(lambda d: self.href("download-pcx") not in (None, before)
                      and not (settle and d.execute_script("return window.kamweb.busy")), 60)
        if long_tasks is not None:
            long_tasks += self.driver.execute_script("return window.longTasks.splice(0)")
        self.assertFalse(self.status_is_error(), self.status())
        return self.fetch(self.href("download-pcx"))

    def assert_brightness_result(self, pcx, ranked):
        """The brightness ramp's result: kam's for the picture with its
        palette sorted by brightness, but for the palette in the header and
        the padding bits after each line's last pixel."""
        with Image.open(io.BytesIO(pcx)) as page, Image.open(io.BytesIO(ranked)) as kam:
            self.assertEqual(page.convert("L").tobytes(), kam.convert("L").tobytes())
        self.assertEqual(pcx[:16], ranked[:16])
        self.assertEqual(pcx[64:128], ranked[64:128])

    def test_convert_pressed_while_the_png_is_made_converts_with_the_choices_shown(self):
        # A picture over 16 megapixels: only Convert converts it. Each change
        # comes while the PNG of the result before is being made (slowed
        # down, so that there is time to change a choice), and Convert is
        # pressed at once.
        self.open_picture("own-big.pcx")
        self.driver.execute_script("window.kamweb.slowly(300, 0)")
        self.set_mask("0000000011111111")
        self.driver.find_element(By.ID, "convert").click()
        shown = self.new_result(None, settle=False)
        self.assertEqual(shown, self.kam("own-big.pcx", "0000000011111111"))
        for what, change, mask, template, ramp in self.changes():
            with self.subTest(change=what):
                self.wait_for(lambda d: d.execute_script("return window.kamweb.phase") == "png")
                before = self.href("download-pcx")
                change()
                # The result made with the old choices is offered no more, and
                # nothing says the picture is compared with it.
                self.assertIsNone(self.href("download-pcx"))
                self.assertFalse(self.driver.execute_script("return window.kamweb.comparing"))
                self.assertNotIn("divider", self.status())
                self.driver.find_element(By.ID, "convert").click()
                pcx = self.new_result(before, settle=False)
                if ramp == "brightness":
                    self.assert_brightness_result(
                        pcx, self.kam("ranked-big.pcx", mask, template=template))
                else:
                    self.assertEqual(pcx, self.kam("own-big.pcx", mask, template=template))
                self.assertEqual(self.driver.find_element(By.ID, "convert-note").text, "")
        # The last PNG is the result offered.
        self.driver.execute_script("window.kamweb.slowly(0, 0)")
        self.driver.find_element(By.ID, "convert").click()
        self.wait_for(lambda d: self.href("download-png")
                      and not d.execute_script("return window.kamweb.busy"), 60)
        pcx = self.fetch(self.href("download-pcx"))
        with Image.open(io.BytesIO(self.fetch(self.href("download-png")))) as png, \
                Image.open(io.BytesIO(pcx)) as result:
            self.assertEqual(png.convert("L").tobytes(), result.convert("L").tobytes())

    def test_the_view_follows_each_change_at_once_and_stays_until_the_picture_changes(self):
        self.open_picture("own.pcx")
        self.watch_long_tasks()
        self.set_mask("0000000011111111")
        self.new_result(None)
        long_tasks = []
        for what, change, mask, template, ramp in self.changes():
            with self.subTest(change=what):
                before = self.href("download-pcx")
                self.driver.execute_script("window.longTasks = []")
                change()
                pcx = self.new_result(before, long_tasks=long_tasks)
                self.assertTrue(self.driver.execute_script("return window.kamweb.comparing"))
                self.assertIn("divider", self.status())
                live = self.driver.execute_script("return window.kamweb.timings.live")
                self.assertLessEqual(live, 250, "the view followed the change in %d ms" % live)
                if ramp == "brightness":
                    self.assert_brightness_result(pcx, self.kam("ranked.pcx", mask,
                                                                template=template))
                else:
                    self.assertEqual(pcx, self.kam("own.pcx", mask, template=template))
        # What the view shows is the result offered: kamview's screen of it.
        with open(self.picture("own-shown.pcx"), "wb") as f:
            f.write(self.fetch(self.href("download-pcx")))
        shots, _ = self.kamview_shots(self.picture("own-shown.pcx"), "shot first\n")
        self.assert_same_screen(self.after_rgb(), shots["first"], "the result shown")
        self.assertEqual(long_tasks, [], "main-thread tasks over 50 ms: " + self.long_frames())
        # Another picture: the view goes.
        self.open_picture("small.pcx")
        self.assertFalse(self.driver.execute_script("return window.kamweb.comparing"))
        self.assertNotIn("divider", self.status())

    def test_a_png_or_zip_that_takes_a_while_shows_its_progress_and_stops(self):
        self.open_files("own-big.pcx", "small.pcx", "own.pcx")
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#pictures li")) == 3
                      and not d.execute_script("return window.kamweb.busy"))
        self.driver.execute_script("window.kamweb.slowly(400, 700)")
        self.driver.find_element(By.ID, "convert").click()
        progress = self.driver.find_element(By.ID, "png-progress")
        self.wait_for(lambda d: progress.is_displayed())
        self.assertIn("Making the PNG", progress.text)
        self.assertEqual(self.axe_violations(), [], "the PNG's progress")
        self.driver.find_element(By.ID, "png-stop").click()
        self.wait_for(lambda d: d.execute_script("return window.kamweb.phase") is None)
        self.assertFalse(progress.is_displayed())
        self.assertIsNone(self.href("download-png"))
        self.assertIn("PNG stopped", self.driver.find_element(By.ID, "result-note").text)
        # The PCX stays, and the sizes of the picture and the result are said.
        pcx = self.fetch(self.href("download-pcx"))
        self.assertEqual(pcx, self.kam("own-big.pcx"))
        self.assertIn("own-big.pcx: 4100 x 4100, 16 colours, " +
                      size_text(os.path.getsize(self.picture("own-big.pcx"))),
                      self.driver.find_element(By.ID, "source-note").text)
        self.assertIn("own-big-bw.pcx: 4100 x 4100, black and white, " + size_text(len(pcx)),
                      self.driver.find_element(By.ID, "result-note").text)
        # Convert all: its progress bar, and Stop.
        self.driver.find_element(By.ID, "convert-all").click()
        stop = self.driver.find_element(By.ID, "batch-stop")
        self.wait_for(lambda d: stop.is_displayed())
        self.assertEqual(self.axe_violations(), [], "Convert all under way")
        stop.click()
        self.wait_for(lambda d: not d.execute_script("return window.kamweb.busy"))
        self.assertFalse(stop.is_displayed())
        self.assertIn("stopped", self.driver.find_element(By.ID, "batch-note").text)
        self.assertIsNone(self.href("download-zip"))
        # Nothing more comes of either.
        time.sleep(1.5)
        self.assertIsNone(self.href("download-zip"))
        self.assertIsNone(self.href("download-png"))

    def test_a_press_that_cannot_convert_says_why_next_to_the_button(self):
        convert = self.driver.find_element(By.ID, "convert")
        note = self.driver.find_element(By.ID, "convert-note")
        convert.click()
        self.assertEqual(note.text, "open a 16-colour PCX picture first")
        self.assertTrue(self.status_is_error())
        self.driver.find_element(By.ID, "convert-all").click()
        self.assertEqual(self.driver.find_element(By.ID, "convert-all-note").text,
                         "open PCX pictures first")
        self.open_picture("small.pcx")
        self.assertEqual(note.text, "")
        field = self.driver.find_element(By.ID, "mask")
        field.clear()
        field.send_keys("01")
        convert.click()
        self.assertIn("mask: 16 characters", note.text)
        self.assertIn(note.get_attribute("id"), convert.get_attribute("aria-describedby"))
        self.assertTrue(convert.is_enabled())
        self.assertEqual(self.axe_violations(), [], "a press refused")
        self.set_mask("0000000011111111")
        pcx, _ = self.convert()
        self.assertEqual(note.text, "")
        self.assertEqual(pcx, self.kam("small.pcx", "0000000011111111"))

    def test_the_mask_patterns_and_box_are_kept_for_the_next_visit(self):
        self.set_mask("0000111100001111")
        self.choose_ramp("brightness")
        self.driver.find_element(By.ID, "template").click()
        kept = json.loads(self.driver.execute_script(
            "return localStorage.getItem('kam-page-settings')"))
        self.assertEqual(kept, {"mask": "0000111100001111", "ramp": "brightness",
                                "template": False})
        # The next visit: no choices forgotten.
        self.driver.get(self.url)
        self.wait_for(lambda d: d.execute_script("return !!(window.kamweb && window.kamweb.ready)"))
        self.assertEqual(self.driver.find_element(By.ID, "mask").get_attribute("value"),
                         "0000111100001111")
        self.assertEqual(self.driver.find_element(By.ID, "ramp").get_attribute("value"),
                         "brightness")
        self.assertFalse(self.driver.find_element(By.ID, "template").is_selected())
        states = [s.get_attribute("data-state")
                  for s in self.driver.find_elements(By.CSS_SELECTOR, "#swatches .swatch")]
        self.assertEqual(states[:5], ["black", "black", "black", "black", "white"])
        self.choose_ramp("index")
        self.open_picture("small.pcx")
        pcx, _ = self.convert()
        self.assertEqual(pcx, self.kam("small.pcx", "0000111100001111", template=False))


class FilesAndFocusTest(PageTest):
    """Pictures chosen while the page starts, refused files, folders, pasted
    files, long names, the picture's focus ring."""

    def test_pictures_chosen_while_the_page_starts_wait_for_it(self):
        Handler.hold_library = threading.Event()
        try:
            self.driver.get(self.url)
            self.wait_for(lambda d: d.execute_script("return !!window.kamweb"))
            self.assertFalse(self.driver.execute_script("return window.kamweb.ready"))
            self.open_files("card.pcx", "small.pcx", "photo.png")
            self.assertEqual(self.status(), "3 pictures wait for the page to start\u2026")
            # Convert says why it cannot yet.
            self.driver.find_element(By.ID, "convert").click()
            self.assertEqual(self.driver.find_element(By.ID, "convert-note").text,
                             "the page is still starting; press again in a moment")
        finally:
            Handler.hold_library.set()
            Handler.hold_library = None
        self.wait_for(lambda d: d.execute_script(
            "return window.kamweb.showing === 'original' && !window.kamweb.busy"))
        names = [e.get_attribute("aria-label")
                 for e in self.driver.find_elements(By.CSS_SELECTOR, "#pictures .pick")]
        self.assertEqual(names, ["card.pcx", "small.pcx"])
        self.assertEqual([li.text for li in self.driver.find_elements(By.CSS_SELECTOR,
                                                                       "#refused-list li")],
                         ["photo.png: not a PCX file"])
        self.assertIn("card.pcx", self.driver.find_element(By.ID, "source-note").text)
        pcx, _ = self.convert()
        self.assertEqual(pcx, self.kam("card.pcx"))

    def test_every_refused_file_is_listed_with_its_reason_and_said_once(self):
        self.open_files("photo.png", "empty.pcx", "sixty.pcx", "card.pcx")
        self.wait_for(lambda d: d.execute_script(
            "return window.kamweb.showing === 'original' && !window.kamweb.busy"))
        reasons = [li.text for li in self.driver.find_elements(By.CSS_SELECTOR,
                                                                "#refused-list li")]
        self.assertEqual(reasons, [
            "photo.png: not a PCX file",
            "empty.pcx: not a PCX file",
            "sixty.pcx: not a PCX file",
        ])
        # Said once: in the status line, the live region, and nowhere else
        # that is announced.
        status = self.status()
        for reason in reasons:
            self.assertEqual(status.count(reason), 1, status)
        self.assertTrue(self.driver.execute_script(
            "return document.getElementById('refused').closest('[aria-live]') === null"))
        # Reached with Tab from the controls before it.
        self.driver.execute_script("document.getElementById('folder').focus()")
        for _ in range(10):
            ActionChains(self.driver).send_keys(Keys.TAB).perform()
            if self.active_id() == "refused-list":
                break
        self.assertEqual(self.active_id(), "refused-list")
        self.assertEqual(self.axe_violations(), [], "files refused")
        # Cleared, and the next choice lists its own.
        self.driver.find_element(By.ID, "refused-clear").click()
        self.assertFalse(self.driver.find_element(By.ID, "refused").is_displayed())

    def test_a_folder_chosen_or_dropped_gives_every_pcx_in_it_and_pasted_files_are_taken(self):
        folder = os.path.join(self.work, "drawings")
        os.makedirs(os.path.join(folder, "more"), exist_ok=True)
        for name, source in (("A.PCX", "small.pcx"), ("b.pcx", "own.pcx"),
                             ("c.Pcx", "packed.pcx"), (os.path.join("more", "d.pcx"),
                                                       "two-planes.pcx")):
            shutil.copy(self.picture(source), os.path.join(folder, name))
        with open(os.path.join(folder, "notes.txt"), "w") as f:
            f.write("not a picture\n")
        self.driver.find_element(By.ID, "folder").send_keys(folder)
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#pictures li")) == 4
                      and not d.execute_script("return window.kamweb.busy"))
        names = [e.get_attribute("aria-label")
                 for e in self.driver.find_elements(By.CSS_SELECTOR, "#pictures .pick")]
        self.assertEqual(names, ["A.PCX", "b.pcx", "c.Pcx", "d.pcx"])
        self.assertFalse(self.driver.find_element(By.ID, "refused").is_displayed())
        self.assertIn("A.PCX", self.status())
        # A dropped folder, as the browser hands it over: entries read a
        # batch at a time.
        with open(self.picture("small.pcx"), "rb") as f:
            small = base64.b64encode(f.read()).decode()
        self.driver.execute_script("""
            const bytes = Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0));
            const file = (name) => ({isFile: true, isDirectory: false, name,
              file: (ok) => ok(new File([bytes], name))});
            const folder = (name, batches) => ({isFile: false, isDirectory: true, name,
              createReader: () => ({readEntries: (ok) => ok(batches.shift() || [])})});
            const top = folder("dropped", [
              [file("E.pcx"), file("readme.md")],
              [folder("inner", [[file("F.PCX")]])],
            ]);
            const data = {items: [{kind: "file", webkitGetAsEntry: () => top}], files: []};
            const drop = new DragEvent("drop", {bubbles: true, cancelable: true});
            Object.defineProperty(drop, "dataTransfer", {value: data});
            document.body.dispatchEvent(drop);""", small)
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#pictures li")) == 6
                      and not d.execute_script("return window.kamweb.busy"))
        names = [e.get_attribute("aria-label")
                 for e in self.driver.find_elements(By.CSS_SELECTOR, "#pictures .pick")]
        self.assertEqual(names[4:], ["E.pcx", "F.PCX"])
        self.assertIn("E.pcx", self.status())
        # Pasted files.
        self.driver.execute_script("""
            const bytes = Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0));
            const files = new DataTransfer();
            files.items.add(new File([bytes], "pasted.pcx"));
            document.dispatchEvent(new ClipboardEvent("paste", {clipboardData: files,
              bubbles: true, cancelable: true}));""", small)
        self.wait_for(lambda d: "pasted.pcx" in self.status()
                      and not d.execute_script("return window.kamweb.busy"))
        shots, _ = self.kamview_shots(self.picture("small.pcx"), "shot first\n")
        self.assert_same_screen(self.canvas_rgb(), shots["first"], "a pasted picture")

    def test_long_names_keep_their_ends_in_the_list(self):
        self.driver.set_window_size(1366, 900)
        try:
            self.setUp()
            names = ["twelvemonkeys-palette-sample-%02d.pcx" % n for n in (1, 2, 3)]
            folder = tempfile.mkdtemp(dir=self.work)
            for name in names:
                shutil.copy(self.picture("small.pcx"), os.path.join(folder, name))
            self.driver.find_element(By.ID, "file").send_keys(
                "\n".join(os.path.join(folder, n) for n in names))
            self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#pictures li")) == 3
                          and not d.execute_script("return window.kamweb.busy"))
            entries = self.driver.execute_script("""
                return [...document.querySelectorAll("#pictures .pick")].map((b) => {
                  const start = b.querySelector(".name-start");
                  const end = b.querySelector(".name-end");
                  const box = b.getBoundingClientRect();
                  const e = end.getBoundingClientRect();
                  return {label: b.getAttribute("aria-label"), end: end.textContent,
                          endInside: e.left >= box.left && e.right <= box.right + 0.5,
                          cut: start.scrollWidth > start.clientWidth};
                });""")
            for entry, name in zip(entries, names):
                self.assertEqual(entry["label"], name)
                self.assertTrue(name.endswith(entry["end"]))
                self.assertTrue(entry["endInside"], entry)
                self.assertTrue(entry["cut"], "the name fits: make it longer (%s)" % entry)
            self.assertEqual(len({e["end"] for e in entries}), 3)
        finally:
            self.driver.set_window_size(1400, 1000)

    def test_the_picture_shows_a_ring_when_it_has_the_focus(self):
        self.open_picture("card.pcx")
        frame = self.driver.find_element(By.ID, "screen-box")

        def shot():
            with Image.open(io.BytesIO(frame.screenshot_as_png)) as png:
                return png.convert("RGB")

        # Reached with the keyboard: from the button before it.
        self.driver.execute_script("document.getElementById('help-button').focus()")
        ActionChains(self.driver).send_keys(Keys.TAB).perform()
        self.assertEqual(self.active_id(), "screen")
        focused = shot()
        ActionChains(self.driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(
            Keys.SHIFT).perform()
        self.assertNotEqual(self.active_id(), "screen")
        unfocused = shot()
        self.assertEqual(focused.size, unfocused.size)
        w, h = focused.size
        edge = 6  # the ring: 3 pixels of the accent and 2 of white
        differ = [(x, y) for y in range(h) for x in range(w)
                  if focused.getpixel((x, y)) != unfocused.getpixel((x, y))]
        around = [(x, y) for x, y in differ
                  if x < edge or y < edge or x >= w - edge or y >= h - edge]
        self.assertGreater(len(around), 2 * (w + h), "no ring around the picture")
        self.assertEqual(len(around), len(differ), "the picture itself changed")


class ManyPicturesTest(PageTest):
    """Convert all: one ZIP of kam's results, a progress bar, error lines."""

    def test_convert_all_gives_one_zip_of_kams_results_and_an_error_line_each(self):
        twin = os.path.join(self.work, "twin")
        os.makedirs(twin, exist_ok=True)
        shutil.copy(self.picture("small.pcx"), twin)
        with open(os.path.join(twin, "small.pcx"), "ab") as f:
            f.write(b"\0")  # the same name, another file
        names = ["card.pcx", "small.pcx", "eight.pcx", "packed.pcx", "two-planes.pcx"]
        paths = [self.picture(n) for n in names] + [os.path.join(twin, "small.pcx")]
        self.driver.find_element(By.ID, "file").send_keys("\n".join(paths))
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#pictures li")) == 6
                      and not d.execute_script("return window.kamweb.busy"))
        twin_path = os.path.join(twin, "small.pcx")
        for mask in (None, "0111011101110111"):
            with self.subTest(mask=mask):
                self.set_mask(mask or "----------------")
                self.driver.find_element(By.ID, "convert-all").click()
                self.wait_for(lambda d: d.find_element(By.ID, "download-zip")
                              .get_attribute("href"))
                progress = self.driver.find_element(By.CSS_SELECTOR, "#batch progress")
                self.assertEqual(progress.get_attribute("max"), "6")
                self.assertEqual(progress.get_attribute("value"), "6")
                errors = [li.text for li in
                          self.driver.find_elements(By.CSS_SELECTOR, "#batch ul li")]
                self.assertEqual(errors, ["error: eight.pcx: not a 16-colour PCX picture "
                                          "(8 bits per pixel, 1 plane)"])
                self.assertEqual(self.active_id(), "download-zip")
                self.assertEqual(self.driver.find_element(By.ID, "download-zip")
                                 .get_attribute("download"), "pictures-bw.zip")
                data = self.download("download-zip")
                with zipfile.ZipFile(io.BytesIO(data)) as z:
                    self.assertIsNone(z.testzip())
                    entries = {i.filename: z.read(i) for i in z.infolist()}
                expected = {
                    "card-bw.pcx": self.kam("card.pcx", mask),
                    "small-bw.pcx": self.kam("small.pcx", mask),
                    "packed-bw.pcx": self.kam("packed.pcx", mask),
                    "two-planes-bw.pcx": self.kam("two-planes.pcx", mask),
                    "small-bw-2.pcx": self.kam(None, mask, path=twin_path),
                }
                self.assertEqual(sorted(entries), sorted(expected))
                for name, want in expected.items():
                    self.assertEqual(entries[name], want, name)


class OfflineTest(PageTest):
    """The manifest, the service worker, and the page without a network."""

    def test_the_manifest_and_service_worker_make_it_installable(self):
        self.assertTrue(self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            navigator.serviceWorker.ready.then(() => done(true), () => done(false));"""))
        errors = self.driver.execute_cdp_cmd("Page.getInstallabilityErrors", {})
        self.assertEqual(errors.get("installabilityErrors"), [])
        manifest = json.loads(self.fetch(self.origin + "manifest.webmanifest"))
        for field in ("name", "short_name", "start_url", "display", "icons"):
            self.assertIn(field, manifest)
        self.assertEqual(manifest["display"], "standalone")
        sizes = set()
        for icon in manifest["icons"]:
            with Image.open(io.BytesIO(self.fetch(self.origin + icon["src"]))) as png:
                self.assertEqual("%dx%d" % png.size, icon["sizes"])
                sizes.add(icon["sizes"])
        self.assertEqual(sizes, {"192x192", "512x512"})

    def test_once_loaded_it_works_with_the_network_off(self):
        self.assertTrue(self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            navigator.serviceWorker.ready.then(() => done(true), () => done(false));"""))
        # The server goes away and the browser is offline.
        self.server.shutdown()
        self.server.server_close()
        self.driver.execute_cdp_cmd("Network.enable", {})
        self.driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": True, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
        try:
            self.setUp()  # reloads the page
            self.open_picture("small.pcx")
            pcx, _ = self.convert()
            self.assertEqual(pcx, self.kam("small.pcx"))
        finally:
            self.driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
                "offline": False, "latency": 0, "downloadThroughput": -1,
                "uploadThroughput": -1})

    def test_a_file_page_says_at_once_that_it_must_be_served_and_how(self):
        self.driver.get("file://" + os.path.join(WEB, "index.html"))
        self.assertTrue(self.status_is_error())
        self.assertIn("must be served", self.status())
        self.assertIn("scripts/web.sh --serve", self.status())
        self.assertIn("http://127.0.0.1:8000/", self.status())


class TouchAndLayoutTest(PageTest):
    """Touch through the emulated mouse, the zoom buttons, the screen that
    follows its panel, and the page at a phone's and a small window's size."""

    def touch(self, kind, points):
        """One touch event of CDP: points are screen pixels of the canvas."""
        self.driver.execute_cdp_cmd("Input.dispatchTouchEvent", {
            "type": kind,
            "touchPoints": [{"x": self.point(x, y)[0], "y": self.point(x, y)[1], "id": i}
                            for i, (x, y) in points]})

    def test_on_a_phone_one_finger_drags_two_pinch_and_a_double_tap_zooms_in(self):
        # A phone (390 x 844, 3 device pixels to one, touch): the page's own
        # screen, and kamview's of the same size.
        self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled",
                                    {"enabled": True, "maxTouchPoints": 5})
        try:
            self.own_screen(390, 844, 3, mobile=True)
            self.open_picture("card.pcx")
            self.settle()
            size = (self.screen_sizes()["w"], self.screen_sizes()["h"])
            self.assertLess(size[0], 390)
            page = {}
            script = ""

            # Two fingers on a row, the second moving from x `b` to `b2`: a
            # zoom step at the point between them, in when they part by
            # half, out when they come nearer. The first finger alone was
            # a click first.
            def pinch(name, a, b, b2, y=120):
                nonlocal script
                self.touch("touchStart", [(0, (a, y))])
                self.touch("touchStart", [(0, (a, y)), (1, (b, y))])
                self.touch("touchMove", [(0, (a, y)), (1, (b2, y))])
                self.touch("touchEnd", [])
                page[name] = self.canvas_rgb(size)
                script += (f"move {a} {y}\ndown left\nup left\nmove {(a + b2) // 2} {y}\n"
                           f"press 0x1d\nwheel {-1 if b2 > b else 1}\nrelease 0x1d\n"
                           f"shot {name}\n" + GESTURE_GAP_TICKS)
                time.sleep(GESTURE_GAP_S)

            pinch("pinch", 100, 140, 180)
            # One finger: the left button held, the picture dragged.
            self.touch("touchStart", [(0, (200, 150))])
            for x, y in ((190, 140), (170, 120), (150, 100)):
                self.touch("touchMove", [(0, (x, y))])
            self.touch("touchEnd", [])
            page["drag"] = self.canvas_rgb(size)
            script += "move 200 150\ndown left\nmove 150 100\nup left\nshot drag\n" + \
                GESTURE_GAP_TICKS
            time.sleep(GESTURE_GAP_S)
            pinch("pinched-in", 60, 260, 110)
            # A double tap.
            for _ in range(2):
                self.touch("touchStart", [(0, (160, 120))])
                self.touch("touchEnd", [])
            page["double"] = self.canvas_rgb(size)
            script += "move 160 120\ndown left\nup left\ndown left\nup left\nshot double\n"
            shots, _ = self.kamview_shots(self.picture("card.pcx"), script, size)
            for name, pixels in page.items():
                self.assert_same_screen(pixels, shots[name], name, size[0])
            self.assertNotEqual(page["pinch"], page["drag"])
            self.assertNotEqual(page["drag"], page["pinched-in"])
            self.assertNotEqual(page["pinched-in"], page["double"])
        finally:
            self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})
            self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_the_zoom_buttons_are_the_viewers_zoom_keys(self):
        self.open_picture("card.pcx")
        page = {}
        for button in ("zoom-in", "zoom-in", "zoom-out", "zoom-1", "zoom-in", "zoom-fit"):
            self.driver.find_element(By.ID, button).click()
            page[len(page)] = self.canvas_rgb()
        shots, _ = self.kamview_shots(
            self.picture("card.pcx"),
            "type +\nshot 0\ntype +\nshot 1\ntype -\nshot 2\ntype 1\nshot 3\ntype +\nshot 4\n"
            "type w\nshot 5\n")
        for n, pixels in page.items():
            self.assert_same_screen(pixels, shots[str(n)], "after button %d" % n)
        # Each is named for a screen reader.
        for button in ("zoom-out", "zoom-fit", "zoom-1", "zoom-in"):
            element = self.driver.find_element(By.ID, button)
            self.assertTrue(element.get_attribute("aria-label") or element.text)

    def own_screen(self, width, height, ratio=1, mobile=False):
        """The page at its own screen size, in a window of width x height
        CSS pixels with `ratio` device pixels to one."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": ratio, "mobile": mobile})
        self.driver.get(self.origin + "index.html")
        self.wait_for(lambda d: d.execute_script("return !!(window.kamweb && window.kamweb.ready)"))

    def screen_sizes(self):
        return self.driver.execute_script("""
            const c = document.getElementById("screen");
            const r = c.getBoundingClientRect();
            const f = document.getElementById("screen-frame");
            return {w: c.width, h: c.height, cssW: r.width, cssH: r.height,
                    room: f.clientWidth, ratio: window.devicePixelRatio};""")

    def shown_zoom(self):
        """The zoom the status names, as a fraction."""
        zoom = [p.strip() for p in self.status().split("|") if p.strip().endswith("%")][0]
        return float(zoom[:-1]) / 100

    def test_the_screen_follows_its_panel_in_whole_pixels_and_the_status_tells_the_zoom(self):
        try:
            for width, height, ratio in ((1400, 1000, 1), (1000, 800, 1), (390, 844, 3),
                                         (800, 600, 1.5)):
                with self.subTest(window=f"{width}x{height}@{ratio}"):
                    self.own_screen(width, height, ratio, mobile=width < 500)
                    self.open_picture("card.pcx")
                    self.settle()
                    s = self.screen_sizes()
                    # As wide as its panel, never squeezed: each screen pixel
                    # a whole number of device pixels.
                    per_pixel = max(1, int(ratio))
                    self.assertAlmostEqual(s["cssW"] * ratio, s["w"] * per_pixel, delta=0.5)
                    self.assertAlmostEqual(s["cssH"] * ratio, s["h"] * per_pixel, delta=0.5)
                    self.assertLessEqual(s["cssW"], s["room"] + 0.5)
                    self.assertGreater(s["cssW"], s["room"] - 1 - 1 / ratio)
                    # The picture takes zoom x its size in screen pixels:
                    # from its first column to its last that is not the
                    # surround (the test card's edges are not dark grey).
                    rgb = self.canvas_rgb((s["w"], s["h"]))
                    surround = bytes(EGA[8])
                    row = s["h"] // 2
                    shown = [x for x in range(s["w"])
                             if rgb[3 * (row * s["w"] + x):3 * (row * s["w"] + x) + 3]
                             != surround]
                    across = shown[-1] - shown[0] + 1
                    self.assertAlmostEqual(across, 1600 * self.shown_zoom(), delta=1)
                    # And it is kamview's screen of that size.
                    shots, _ = self.kamview_shots(self.picture("card.pcx"), "shot first\n",
                                                  (s["w"], s["h"]))
                    self.assert_same_screen(rgb, shots["first"], "the page's own screen",
                                            s["w"])
        finally:
            self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_at_a_phones_size_and_a_small_windows_nothing_is_cut_off(self):
        try:
            for width, height, ratio, mobile in ((390, 844, 3, True), (800, 600, 1, False)):
                with self.subTest(window=f"{width}x{height}"):
                    self.own_screen(width, height, ratio, mobile)
                    self.open_picture("card.pcx")
                    self.settle()
                    cut = self.driver.execute_script("""
                        const out = [];
                        if (document.documentElement.scrollWidth > window.innerWidth)
                          out.push("the page scrolls across: " +
                                   document.documentElement.scrollWidth);
                        for (const e of document.querySelectorAll(
                            "button, input, select, label, a, canvas, progress, h1, h2, p, li")) {
                          const r = e.getBoundingClientRect();
                          if (r.width === 0 && r.height === 0) continue;
                          if (r.left < -0.5 || r.right > window.innerWidth + 0.5)
                            out.push((e.id || e.className || e.tagName) + " " +
                                     Math.round(r.left) + ".." + Math.round(r.right));
                        }
                        return out;""")
                    self.assertEqual(cut, [])
                    convert = self.driver.find_element(By.ID, "convert")
                    self.driver.execute_script("arguments[0].scrollIntoView()", convert)
                    convert.click()
                    self.wait_for(lambda d: d.find_element(By.ID, "download-pcx")
                                  .get_attribute("href"))
                    time.sleep(0.3)  # scrolled into view after the focus
                    self.assertEqual(self.active_id(), "download-pcx")
                    # The result below the before-and-after view, both in
                    # sight: not a jump away from each other.
                    self.assertTrue(self.in_view("download-pcx"))
                    self.assertTrue(self.in_view("screen-box"))
                    self.assertTrue(self.driver.execute_script(
                        "return window.kamweb.comparing"))
        finally:
            self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


class BigPictureTest(PageTest):
    """Pictures of 57 MiB and about 200 MB: the page never blocks, memory
    stays bounded and comes back, the downloads are kam's."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.big = cls.picture("big-57mib.pcx")
        if not os.path.exists(cls.big):
            write_bare_noise_pcx(cls.big, 8000, 15000)  # 60000128 bytes, 57.2 MiB

    def renderer_mib(self):
        """The memory the browser's page processes hold of their own
        (private), MiB, after the page's and the worker's garbage is
        collected."""
        self.driver.execute_async_script(
            "window.kamweb.collectGarbage().then(arguments[arguments.length - 1])")
        self.driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
        time.sleep(2)
        return renderer_memory_mib(self.profile)["private"]

    def wasm_mib(self):
        return self.driver.execute_async_script(
            "window.kamweb.wasmMemory().then(arguments[arguments.length - 1])") / 2 ** 20

    def test_a_57_mib_picture_opened_converted_and_saved_never_blocks_the_page(self):
        self.watch_long_tasks()
        self.driver.execute_script("""
            window.clickTimes = [];
            new PerformanceObserver((list) => {
              for (const e of list.getEntries())
                if (/click|pointer|mouse/.test(e.name)) window.clickTimes.push(e.duration);
            }).observe({type: "event", durationThreshold: 16});
            window.clicksHandled = 0;
            document.getElementById("help-button").addEventListener("click",
              () => { window.clicksHandled += 1; });""")
        clicks = 0
        help_button = self.driver.find_element(By.ID, "help-button")

        def click_until(condition):
            nonlocal clicks
            while True:
                help_button.click()
                clicks += 1
                time.sleep(0.1)
                if condition():
                    return
                self.assertLess(clicks, 2000, "still waiting; status line: " + self.status())

        self.open_files(os.path.basename(self.big))
        click_until(lambda: self.driver.execute_script(
            "return window.kamweb.showing === 'original' && !window.kamweb.busy"))
        self.driver.find_element(By.ID, "help-close").click() if self.driver.find_element(
            By.ID, "help").is_displayed() else None
        self.driver.find_element(By.ID, "convert").click()
        click_until(lambda: self.driver.find_element(By.ID, "download-png").get_attribute("href"))
        if self.driver.find_element(By.ID, "help").is_displayed():
            help_button.click()
            clicks += 1
        pcx = self.download("download-pcx")
        png = self.download("download-png")
        self.settle()
        long_tasks = self.driver.execute_script("return window.longTasks")
        click_times = self.driver.execute_script("return window.clickTimes")
        handled = self.driver.execute_script("return window.clicksHandled")
        self.assertEqual(long_tasks, [], "main-thread tasks over 50 ms: " + self.long_frames())
        self.assertLessEqual(max(click_times, default=0), 100, click_times)
        self.assertEqual(handled, clicks)
        self.assertGreater(clicks, 5)
        self.assertEqual(pcx, self.kam(None, path=self.big))
        with Image.open(io.BytesIO(png)) as page_png, Image.open(io.BytesIO(pcx)) as kam_pcx:
            self.assertEqual(page_png.size, (8000, 15000))
            self.assertEqual(page_png.convert("1").tobytes(), kam_pcx.convert("1").tobytes())

    def test_memory_comes_back_after_four_rounds_of_open_convert_close(self):
        start = self.renderer_mib()
        peaks = []
        for _ in range(4):
            self.open_files(os.path.basename(self.big))
            self.wait_for(lambda d: d.execute_script(
                "return window.kamweb.showing === 'original' && !window.kamweb.busy"))
            self.driver.find_element(By.ID, "convert").click()
            self.wait_for(lambda d: d.find_element(By.ID, "download-png").get_attribute("href"))
            peaks.append(self.renderer_mib())
            self.driver.find_element(By.CSS_SELECTOR, "#pictures .remove").click()
            self.wait_for(lambda d: not d.find_elements(By.CSS_SELECTOR, "#pictures li"))
        end = self.renderer_mib()
        self.assertLess(self.wasm_mib(), 64)
        self.assertLessEqual(end - start, 20, f"from {start:.0f} MiB to {end:.0f} MiB "
                                              f"(peaks {[round(p) for p in peaks]})")

    def test_the_largest_picture_the_viewer_takes_converts_in_bounded_memory(self):
        largest = self.picture("largest.pcx")
        write_bare_noise_pcx(largest, 12495, 32767, seed=2)  # 204728344 bytes
        try:
            self.open_files("largest.pcx")
            self.wait_for(lambda d: d.execute_script(
                "return window.kamweb.showing === 'original' && !window.kamweb.busy"), 120)
            self.assertIn("12495 x 32767", self.status())
            self.driver.find_element(By.ID, "convert").click()
            self.wait_for(lambda d: d.find_element(By.ID, "download-png").get_attribute("href"),
                          120)
            # The result shows beside the picture, at its view.
            self.wait_for(lambda d: d.execute_script("return window.kamweb.comparing"), 120)
            self.assertFalse(self.status_is_error(), self.status())
            pcx = self.download("download-pcx", 120)
            want = self.kam(None, path=largest)
            self.assertEqual(len(pcx), len(want))
            self.assertEqual(hashlib.sha256(pcx).hexdigest(), hashlib.sha256(want).hexdigest())
            self.assertLess(self.wasm_mib(), 64)
        finally:
            os.remove(largest)

    def test_a_picture_of_32767_rows_opens(self):
        tall = self.picture("tall.pcx")
        write_bare_noise_pcx(tall, 100, 32767, seed=4)
        self.open_picture("tall.pcx")
        self.assertIn("100 x 32767", self.status())

    def test_a_picture_wider_than_the_viewer_takes_still_converts(self):
        wide = self.picture("wide.pcx")
        write_bare_noise_pcx(wide, 20000, 40, seed=3)
        self.open_files("wide.pcx")
        self.wait_for(lambda d: self.status_is_error()
                      and not d.execute_script("return window.kamweb.busy"))
        self.assertTrue(self.status().startswith("error: wide.pcx: "), self.status())
        self.assertNotIn("/tmp/", self.status())
        self.assertIn("cannot be shown here, but Make black and white converts it", self.status())
        self.driver.find_element(By.ID, "convert").click()
        self.wait_for(lambda d: d.find_element(By.ID, "download-png").get_attribute("href"))
        self.assertEqual(self.download("download-pcx"), self.kam(None, path=wide))


if __name__ == "__main__":
    unittest.main()
