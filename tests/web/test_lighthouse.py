#!/usr/bin/python3
"""The web page's scores in Lighthouse.

Serves build-web/site/ (scripts/web.sh) on 127.0.0.1 at a free port and runs
Lighthouse (npm, pinned in web/package-lock.json, installed by
`scripts/web.sh --test-packages`) on the page, with Debian's Chromium and
the flags this machine's closed network needs: accessibility, best
practices and SEO must score 100, performance at least 95. Performance is
timed, and a machine busy with other work (another test's browser still
closing) can cost a run its score: a run that falls short is made again, up
to three in all, and the last one's shortfall is reported. The other
categories do not depend on timing, so a fault in them fails every run.
Lighthouse's report goes to a temporary folder, or to --report PATH.

Run by scripts/test.sh; alone:
    /usr/bin/python3 tests/web/test_lighthouse.py [-v]
KAM_WEB_DIR names another site folder (default build-web/site of this tree).
"""

import functools
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WEB = os.environ.get("KAM_WEB_DIR", os.path.join(ROOT, "build-web", "site"))
LIGHTHOUSE = os.path.join(os.path.dirname(WEB), "npm", "node_modules", "lighthouse", "cli",
                          "index.js")
CHROMIUM = "/usr/bin/chromium"
REPORT = None
# Each category's least score (Lighthouse's scores run from 0 to 1).
LEAST = {"performance": 0.95, "accessibility": 1.0, "best-practices": 1.0, "seo": 1.0}
RUN_S = 240
# Runs at most, until one meets every least score.
RUNS = 3


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class LighthouseTest(unittest.TestCase):
    def run_lighthouse(self):
        """One Lighthouse run on the page, served afresh: its result."""
        work = tempfile.mkdtemp(prefix="kam-lighthouse-")
        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Handler, directory=WEB))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            report = REPORT or os.path.join(work, "report.json")
            flags = " ".join((
                "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + os.path.join(work, "profile")))
            subprocess.run(
                ["node", LIGHTHOUSE, "http://127.0.0.1:%d/" % server.server_address[1],
                 "--chrome-path=" + CHROMIUM, "--chrome-flags=" + flags, "--quiet",
                 "--only-categories=" + ",".join(LEAST), "--output=json",
                 "--output-path=" + report],
                check=True, timeout=RUN_S, env=dict(os.environ, CHROME_PATH=CHROMIUM))
            with open(report) as f:
                return json.load(f)
        finally:
            server.shutdown()
            shutil.rmtree(work, ignore_errors=True)

    def test_scores(self):
        if not os.path.exists(LIGHTHOUSE):
            self.fail(f"{LIGHTHOUSE} is missing: run scripts/web.sh --test-packages")
        for attempt in range(1, RUNS + 1):
            result = self.run_lighthouse()
            self.assertFalse(result.get("runtimeError"), result.get("runtimeError"))
            scores = {k: c["score"] for k, c in result["categories"].items()}
            print(f"Lighthouse {result['lighthouseVersion']}, run {attempt}: " +
                  ", ".join(f"{k} {round(100 * v)}" for k, v in scores.items()), file=sys.stderr)
            if all(scores[category] >= least for category, least in LEAST.items()):
                break
        for category, least in LEAST.items():
            with self.subTest(category=category):
                failing = [a for a in result["audits"].values()
                           if a.get("score") is not None and a["score"] < 1
                           and a.get("scoreDisplayMode") in ("binary", "numeric")]
                self.assertGreaterEqual(
                    scores[category], least,
                    f"{category}: {scores[category]}; audits below 1: " +
                    ", ".join(f"{a['id']} {a['score']}" for a in failing))


if __name__ == "__main__":
    if "--report" in sys.argv:
        at = sys.argv.index("--report")
        REPORT = os.path.abspath(sys.argv[at + 1])
        del sys.argv[at:at + 2]
    unittest.main()
