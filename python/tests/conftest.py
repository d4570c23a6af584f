"""What the Python package's tests share: the programs of the C++ build (the
kam command is the reference for every conversion), the real pictures of
../shared/pcx-corpus, netpbm as the peer for colours, and small pictures
made here.

The C++ build is found in $KAM_BUILD_DIR, else build/ under the repository;
scripts/test.sh builds it before these tests run. A missing build or corpus
fails the tests that need them, loudly.
"""

import os
import shutil
import subprocess
from pathlib import Path
from typing import Optional

import numpy as np
import pytest

import kam

ROOT = Path(__file__).resolve().parents[2]
CORPUS = ROOT.parent / "shared" / "pcx-corpus"
README = ROOT / "README.md"


def build_dir() -> Path:
    return Path(os.environ.get("KAM_BUILD_DIR", ROOT / "build")).resolve()


def program(name: str) -> Path:
    """A program of the C++ build; fails the test when it is not built."""
    path = build_dir() / name
    if not os.access(path, os.X_OK):
        pytest.fail(f"{path} is missing: build the C++ programs first (scripts/test.sh does), "
                    "or set KAM_BUILD_DIR to their folder")
    return path


@pytest.fixture(scope="session")
def kam_command() -> Path:
    return program("kam")


@pytest.fixture(scope="session")
def corpus() -> Path:
    """The real pictures; their absence fails the test."""
    if not CORPUS.is_dir() or not any(CORPUS.glob("*.pcx")):
        pytest.fail(f"the corpus of real pictures is missing: {CORPUS}")
    return CORPUS


def kam_writes(kam_path: Path, source: bytes, folder: Path, mask: Optional[str] = None,
               template: Optional[bytes] = None) -> bytes:
    """What the kam command writes for `source` in a folder of its own
    (`folder`, made here) holding `template` as color.sys."""
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "src.pcx").write_bytes(source)
    if template is not None:
        (folder / "color.sys").write_bytes(template)
    args = [str(kam_path), "src.pcx", "out.pcx"] + ([mask] if mask is not None else [])
    subprocess.run(args, cwd=folder, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return (folder / "out.pcx").read_bytes()


def parse_ppm(data: bytes) -> Optional[np.ndarray]:
    """A binary PPM (maxval 255) as a (height, width, 3) array; None when it
    is not a whole one."""
    fields = []
    at = 0
    while len(fields) < 4:
        while at < len(data) and data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            while at < len(data) and data[at:at + 1] != b"\n":
                at += 1
            continue
        start = at
        while at < len(data) and not data[at:at + 1].isspace():
            at += 1
        if start == at:
            return None
        fields.append(data[start:at])
    at += 1
    if fields[0] != b"P6" or fields[3] != b"255":
        return None
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at:at + width * height * 3]
    if len(pixels) != width * height * 3:
        return None
    return np.frombuffer(pixels, np.uint8).reshape(height, width, 3)


def netpbm_reads(path: Path) -> Optional[np.ndarray]:
    """The picture netpbm's pcxtoppm makes of a PCX file, or None when it
    does not read it (a failure, or no whole picture)."""
    if shutil.which("pcxtoppm") is None:
        pytest.fail("netpbm's pcxtoppm is missing (Debian's netpbm)")
    run = subprocess.run(["pcxtoppm", str(path)], capture_output=True)
    if run.returncode != 0:
        return None
    return parse_ppm(run.stdout)


def random_indexes(height: int, width: int, colours: int, seed: int) -> np.ndarray:
    """Colour indexes in runs of random lengths, as in drawn pictures."""
    random = np.random.default_rng(seed)
    runs = random.integers(1, 40, size=height * width)
    values = random.integers(0, colours, size=runs.size)
    return np.repeat(values, runs)[:height * width].astype(np.uint8).reshape(height, width)


def sixteen_colour_pcx(height: int, width: int, seed: int) -> bytes:
    """A 16-colour picture in 4 planes, the layout kam converts."""
    return kam.encode(random_indexes(height, width, 16, seed), kam._EGA)
