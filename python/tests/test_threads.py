"""Threads: the library works without the interpreter's lock, so other
Python threads run while a picture is decoded, converted or encoded, and
threads converting at once, each with its own mask and template, get what
each would get alone. Behaviour, not timing: bench/python.sh measures the
speed."""

import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import kam
from kam import _kam
from conftest import random_indexes, sixteen_colour_pcx

BIG = sixteen_colour_pcx(1024, 2048, seed=1)
ATTEMPTS = 50


def another_thread_runs_during(call) -> bool:
    """True when another Python thread gets to run while `call` runs.

    The interpreter hands its lock to a waiting thread after the switch
    interval, or when the running thread releases it. With an interval of an
    hour only a release lets the watcher in; it notes whether `call` was
    still running then (a call that keeps the lock lets it in only after the
    last attempt).
    """
    state = {"inside": False, "seen": None}
    go = threading.Event()

    def watcher():
        go.wait()
        state["seen"] = state["inside"]

    interval = sys.getswitchinterval()
    sys.setswitchinterval(3600)
    thread = threading.Thread(target=watcher)
    try:
        thread.start()
        for _ in range(ATTEMPTS):
            state["inside"] = True
            go.set()
            call()
            state["inside"] = False
            if state["seen"] is not None:
                break
    finally:
        state["inside"] = False
        sys.setswitchinterval(interval)
        thread.join()
    return bool(state["seen"])


@pytest.fixture
def folder(tmp_path):
    (tmp_path / "big.pcx").write_bytes(BIG)
    return tmp_path


CALLS = {
    "read": lambda d: kam.read(BIG),
    "to_mono": lambda d: kam.to_mono(BIG, mask="0101010101010101"),
    "convert": lambda d: kam.convert(d / "big.pcx", d / "bw.pcx"),
    "encode": lambda d: _kam.encode(ENCODE_PIXELS, kam._EGA, 1, 4),
    "write_file": lambda d: _kam.write_file(str(d / "copy.pcx"), BIG * 8),
}
ENCODE_PIXELS = random_indexes(1024, 2048, 16, seed=2)


@pytest.mark.parametrize("name", sorted(CALLS))
def test_other_threads_run_while_the_library_works(folder, name):
    assert another_thread_runs_during(lambda: CALLS[name](folder))


def test_a_call_that_keeps_the_lock_is_told_apart():
    # The measure itself: pure Python work never lets the watcher in.
    assert not another_thread_runs_during(lambda: sum(range(20000)))


def test_threads_converting_at_once_get_what_each_gets_alone():
    sources = [sixteen_colour_pcx(97 + 13 * i, 211, seed=10 + i) for i in range(8)]
    jobs = [(sources[i % 8], f"{i:016b}"[-16:].replace("0", "x").replace("1", "0"),
             bytes([10, 5, 1, 1, i]) if i % 2 else None) for i in range(32)]
    alone = [kam.to_mono(s, mask=m, template=t) for s, m, t in jobs]
    with ThreadPoolExecutor(max_workers=8) as pool:
        together = list(pool.map(lambda job: kam.to_mono(job[0], mask=job[1], template=job[2]),
                                 jobs))
        pictures = list(pool.map(kam.read, sources))
    assert together == alone
    for source, picture in zip(sources, pictures):
        np.testing.assert_array_equal(picture.pixels, kam.read(source).pixels)
