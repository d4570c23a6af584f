#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into fuzz/corpus/<target>/.

The pictures come from the project's own writer (testcard, kam) and from
netpbm (ppmtopcx), kept small so that the seeds stay a few kilobytes.
Usage: fuzz/make_corpus.py BUILD_DIR   (a build holding testcard and kam)
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1])
corpus = os.path.join(root, "fuzz", "corpus")
work = tempfile.mkdtemp(prefix="kamseed-")


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw).stdout


def testcard(name, w, h):
    path = os.path.join(work, name)
    run([os.path.join(build, "testcard"), path, str(w), str(h)])
    return open(path, "rb").read()


def kam_mono(colour_bytes, name):
    src = os.path.join(work, name + "-src.pcx")
    dst = os.path.join(work, name)
    open(src, "wb").write(colour_bytes)
    run([os.path.join(build, "kam"), src, dst], cwd=work)
    return open(dst, "rb").read()


def netpbm(shell):
    return run(["sh", "-c", shell + " 2>/dev/null"])


pictures = {
    "card-16x8": testcard("card-16x8.pcx", 16, 8),
    "card-37x11": testcard("card-37x11.pcx", 37, 11),
    "netpbm-ramp-23x6": netpbm("pgmramp -lr 23 6 | pamdepth 3 | pgmtoppm white | ppmtopcx -planes 4"),
    "netpbm-colours-9x9": netpbm(
        "ppmmake red 3 9 > r.ppm && ppmmake blue 3 9 > b.ppm && ppmmake '#ff0' 3 9 > y.ppm"
        " && pnmcat -lr r.ppm b.ppm y.ppm | ppmtopcx -planes 4"),
}
mono = {
    "kam-card-16x8": kam_mono(pictures["card-16x8"], "kam-16x8.pcx"),
    "kam-card-37x11": kam_mono(pictures["card-37x11"], "kam-37x11.pcx"),
    "netpbm-grey-20x5": netpbm("pbmmake -g 20 5 | ppmtopcx"),
    "netpbm-black-33x3": netpbm("pbmmake -b 33 3 | ppmtopcx"),
}


def put(target, name, data):
    d = os.path.join(corpus, target)
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, name), "wb").write(data)


for target in ("convert", "expand", "stream", "screen", "pcxrgb"):
    shutil.rmtree(os.path.join(corpus, target), ignore_errors=True)

for name, data in pictures.items():
    put("convert", name, b"\0\0\0" + data)
    put("pcxrgb", name, data)
put("convert", "card-16x8-mask", b"\x01\x55\xaa" + pictures["card-16x8"])
put("convert", "card-37x11-inplace", b"\x02\0\0" + pictures["card-37x11"])
put("convert", "kam-mono", b"\0\0\0" + mono["kam-card-16x8"])
for name, data in mono.items():
    put("expand", name, data)
    put("pcxrgb", name, data)
put("expand", "card-16x8", pictures["card-16x8"])

# Stream: reads of every kind over a picture and over an empty file.
ops = bytes([0, 1, 2 | 40 << 2, 3 | 5 << 2, 2 | 63 << 2, 0, 3, 2 | 2 << 2, 1])
put("stream", "mixed", bytes([len(ops)]) + ops + pictures["card-37x11"])
put("stream", "empty", bytes([3, 0, 2 | 9 << 2, 3]))


def screen(how, more, x, y, cells, colour, region, extra=b""):
    words = lambda r: struct.pack("<4h", *r)
    return bytes([how, more, x & 0xFF, y & 0xFF]) + words(cells) + extra + bytes([colour]) + words(region)


card = pictures["card-37x11"]
put("screen", "whole-vga", screen(0, 0, 2, 3, (0, 0, 0, 0), 1, (0, 0, 60, 20)) + card)
put("screen", "cells-ega", screen(1 | 1 << 6, 1, 0, 0, (0, 0, 100, 40), 0, (4, 4, 30, 12)) + card)
put("screen", "raw-cells-xor",
    screen(2 | 1 << 3 | 2 << 6, 4, 0, 0, (0, 0, 0, 0), 3, (0, 0, 15, 15),
           bytes([3]) + struct.pack("<3h", 0, 1, 81)) + pictures["card-16x8"])
put("screen", "herc", screen(3, 0, 5, 1, (0, 0, 0, 0), 0, (0, 0, 40, 15)) + card)
put("screen", "mcga", screen(4, 0, 0, 0, (0, 0, 0, 0), 7, (0, 0, 40, 15)) + card)
put("screen", "netpbm", screen(0, 0, 0, 0, (0, 0, 0, 0), 0, (0, 0, 25, 8)) + pictures["netpbm-ramp-23x6"])

shutil.rmtree(work)
