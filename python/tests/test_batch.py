"""kam.batch.convert_many: on local threads, and on a real Dask cluster (a
scheduler and two workers started as processes of their own on 127.0.0.1,
each in a folder of its own, as on two machines) converting 100 pictures
into the kam command's bytes, then a batch that loses a worker in the middle
and still finishes with every result whole."""

import os
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest
from dask.distributed import Client

import kam
import kam.batch
from conftest import kam_writes, sixteen_colour_pcx

MASK = "0011001100110011"
TEMPLATE = bytes([10, 5, 1, 1]) + bytes(range(60))


def pictures(folder: Path, count: int, size=(40, 64)):
    """`count` 16-colour pictures of varied sizes in `folder`."""
    folder.mkdir(parents=True, exist_ok=True)
    paths = []
    for i in range(count):
        path = folder / f"pic{i:03d}.pcx"
        path.write_bytes(sixteen_colour_pcx(size[0] + i % 7, size[1] + 3 * (i % 11), seed=i))
        paths.append(path)
    return paths


def expected(kam_command, paths, work: Path, mask=None, template=None):
    return [kam_writes(kam_command, p.read_bytes(), work / p.stem, mask, template) for p in paths]


def test_local_threads_convert_every_picture_and_report_each_failure(tmp_path, kam_command,
                                                                     capsys, monkeypatch):
    monkeypatch.chdir(tmp_path)  # sources named relative to it are named so in errors
    paths = pictures(tmp_path / "in", 12)
    (tmp_path / "in" / "photo.pcx").write_bytes(b"\x89PNG" + bytes(300))
    (tmp_path / "in" / "mono.pcx").write_bytes(kam.encode(np.zeros((4, 4), np.uint8)))
    sources = [str(p) for p in paths[:6]] + ["in/photo.pcx", "missing.pcx", "in/mono.pcx"] + \
        [str(p) for p in paths[6:]]
    out = tmp_path / "out"
    results = kam.batch.convert_many(sources, out, mask=MASK, template=TEMPLATE, threads=4)
    assert [r.source for r in results] == sources
    want = dict(zip(map(str, paths), expected(kam_command, paths, tmp_path / "kam", MASK, TEMPLATE)))
    for r in results:
        if r.source in want:
            assert r.ok and r.path == os.path.join(out, kam.batch.result_name(r.source))
            assert Path(r.path).read_bytes() == want[r.source]
        else:
            assert not r.ok and r.path is None
    errors = {Path(r.source).name: r.error for r in results if not r.ok}
    assert errors == {
        "photo.pcx": "in/photo.pcx: not a PCX file",
        "missing.pcx": "missing.pcx: No such file or directory",
        "mono.pcx": "in/mono.pcx: not a 16-colour PCX picture (1 bit per pixel, 1 plane)",
    }
    # Only whole results: nothing else is left in the folder.
    assert sorted(os.listdir(out)) == sorted(f"pic{i:03d}-bw.pcx" for i in range(12))
    # A bar on standard error, as the batch went.
    assert "15/15" in capsys.readouterr().err


def test_result_names_that_meet_are_refused_not_overwritten(tmp_path, kam_command):
    a = pictures(tmp_path / "a", 1)[0]
    b = pictures(tmp_path / "b", 1)[0]  # the same name in another folder
    in_place = pictures(tmp_path / "c", 2)
    results = kam.batch.convert_many([a, b], tmp_path / "out", progress=False)
    assert results[0].ok and not results[1].ok
    assert "is also the result of" in results[1].error
    before = [p.read_bytes() for p in in_place]
    results = kam.batch.convert_many(in_place, tmp_path / "c", suffix="", progress=False)
    assert all(r.ok for r in results)
    for p, old in zip(in_place, before):
        assert p.read_bytes() == kam.to_mono(old)
    # A result that would replace another source of the batch.
    x = tmp_path / "d" / "x.pcx"
    x_bw = tmp_path / "d" / "x-bw.pcx"
    x.parent.mkdir()
    x.write_bytes(sixteen_colour_pcx(8, 8, seed=1))
    x_bw.write_bytes(sixteen_colour_pcx(8, 8, seed=2))
    results = kam.batch.convert_many([x, x_bw], tmp_path / "d", progress=False)
    assert "would replace" in results[0].error and results[1].ok
    assert sorted(os.listdir(tmp_path / "d")) == ["x-bw-bw.pcx", "x-bw.pcx", "x.pcx"]


# The cluster.

def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cluster:
    """A Dask scheduler and workers, each a process (group) of its own on
    127.0.0.1 in a folder of its own; stopped, all of them, at the end."""

    def __init__(self, folder: Path):
        self.folder = folder
        self.port = free_port()
        self.address = f"tcp://127.0.0.1:{self.port}"
        self.processes = {}

    def start(self, name, *args):
        home = self.folder / name
        home.mkdir(parents=True, exist_ok=True)
        log = open(home / "log.txt", "wb")
        self.processes[name] = subprocess.Popen(
            [sys.executable, "-m", "dask", *args], cwd=home, stdout=log,
            stderr=subprocess.STDOUT, start_new_session=True)
        return self.processes[name]

    def start_scheduler(self):
        self.start("scheduler", "scheduler", "--host", "127.0.0.1", "--port", str(self.port),
                   "--dashboard-address", ":0", "--no-show")

    def start_worker(self, name):
        self.start(name, "worker", self.address, "--host", "127.0.0.1", "--nthreads", "1",
                   "--local-directory", str(self.folder / name), "--dashboard-address", ":0",
                   "--no-nanny")

    def kill(self, name):
        process = self.processes[name]
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()

    def stop(self):
        for name, process in self.processes.items():
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
        for process in self.processes.values():
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()

    def logs(self) -> str:
        return "\n".join(f"--- {name}\n" + (self.folder / name / "log.txt").read_text(errors="replace")
                         for name in self.processes)


@pytest.fixture
def cluster(tmp_path):
    running = Cluster(tmp_path / "cluster")
    running.start_scheduler()
    running.start_worker("worker-a")
    running.start_worker("worker-b")
    client = None
    try:
        deadline = time.monotonic() + 60
        while client is None:
            try:
                client = Client(running.address, timeout=5)
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.5)
        client.wait_for_workers(2, timeout=60)
        yield running, client
    except BaseException:
        print(running.logs())
        raise
    finally:
        if client is not None:
            client.close()
        running.stop()


def test_a_dask_cluster_converts_100_pictures_and_survives_a_lost_worker(tmp_path, kam_command,
                                                                        cluster):
    running, client = cluster
    shared = tmp_path / "shared"
    paths = pictures(shared / "in", 100)
    want = expected(kam_command, paths, tmp_path / "kam", MASK, TEMPLATE)
    results = kam.batch.convert_many(paths, shared / "out", client=client, mask=MASK,
                                     template=TEMPLATE, progress=False)
    assert [r.error for r in results] == [None] * 100
    for r, w in zip(results, want):
        assert Path(r.path).read_bytes() == w
    # Both workers took part.
    assert len({w for w in client.run(os.getpid).values()}) == 2

    # Larger pictures, so that the batch lasts; a worker is killed while it
    # converts one of them.
    big = pictures(shared / "big", 100, size=(700, 900))
    want = expected(kam_command, big, tmp_path / "kam-big")
    out = shared / "out-big"
    outcome = {}
    batch = threading.Thread(target=lambda: outcome.setdefault(
        "results", kam.batch.convert_many(big, out, client=client, progress=False)))
    batch.start()
    worker_a = sorted(client.scheduler_info()["workers"])[0]
    deadline = time.monotonic() + 120
    killed_busy = False
    while time.monotonic() < deadline and batch.is_alive():
        done = len([n for n in os.listdir(out) if n.endswith(".pcx")]) if out.exists() else 0
        busy = client.processing()
        if done >= 5 and busy.get(worker_a):
            running.kill(_worker_name(running, client, worker_a))
            killed_busy = True
            break
        time.sleep(0.02)
    batch.join(timeout=300)
    assert not batch.is_alive()
    assert killed_busy, "the batch ended before a worker could be lost in it"
    results = outcome["results"]
    assert [r.error for r in results] == [None] * 100
    for r, w in zip(results, want):
        assert Path(r.path).read_bytes() == w
    assert sorted(os.listdir(out)) == sorted(kam.batch.result_name(p) for p in big)
    assert len(client.scheduler_info()["workers"]) == 1


def _worker_name(running, client, address):
    """The name under which `address`'s worker process was started."""
    pid = client.run(os.getpid, workers=[address])[address]
    for name, process in running.processes.items():
        if process.pid == pid:
            return name
    raise AssertionError(f"no worker process with pid {pid}")
