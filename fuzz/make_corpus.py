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
    return run(["sh", "-c", shell + " 2>/dev/null"], cwd=work)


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


for target in ("convert", "expand", "stream", "screen", "pcxrgb", "vscreen", "input", "memory"):
    shutil.rmtree(os.path.join(corpus, target), ignore_errors=True)

for name, data in pictures.items():
    put("convert", name, b"\0\0\0" + data)
    put("pcxrgb", name, data)
    put("memory", name, b"\0" + data)
put("convert", "card-16x8-mask", b"\x01\x55\xaa" + pictures["card-16x8"])
put("convert", "card-37x11-inplace", b"\x02\0\0" + pictures["card-37x11"])
put("convert", "kam-mono", b"\0\0\0" + mono["kam-card-16x8"])
for name, data in mono.items():
    put("expand", name, data)
    put("pcxrgb", name, data)
    put("memory", name, b"\0" + data)
put("expand", "card-16x8", pictures["card-16x8"])
put("memory", "card-16x8-mask", b"\x5a" + pictures["card-16x8"])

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



def vscreen(how, width, height, x, y, region, key=None):
    head = bytes([how, width, height, x, y])
    if key is not None:
        head += bytes([key])
    return head + bytes([region[0] & 0xFF, region[1] & 0xFF, region[2], region[3]])


two_bit = netpbm("pgmramp -lr 20 4 | pamdepth 3 | pgmtoppm white | ppmtopcx -8bit -palette=/dev/null"
                 " || true")
eight_bit = netpbm("pgmramp -lr 20 4 | pgmtoppm white | ppmtopcx -8bit")
put("vscreen", "direct-16", vscreen(0x20, 40, 20, 8, 2, (0, 0, 30, 10)) + card)
put("vscreen", "converted-keyed", vscreen(0x10, 10, 10, 3, 1, (0, 0, 20, 10), key=4) + card)
put("vscreen", "mono-source", vscreen(0, 10, 10, 0, 0, (0, 0, 20, 5)) + mono["netpbm-grey-20x5"])
put("vscreen", "to-mono-screen", vscreen(1 | 0 << 2, 10, 10, 0, 0, (0, 0, 20, 5)) + card)
put("vscreen", "to-2bit-herc", vscreen(2 | 1 << 2, 10, 10, 0, 0, (0, 0, 20, 5)) + card)
put("vscreen", "to-8bit-mcga", vscreen(3 | 2 << 2, 10, 10, 5, 0, (0, 0, 20, 5)) + card)
put("vscreen", "eight-bit-source", vscreen(0, 10, 10, 0, 0, (0, 0, 20, 5)) + eight_bit)
if two_bit:
    put("vscreen", "two-bit-source", vscreen(2, 10, 10, 0, 0, (0, 0, 20, 5)) + two_bit)

scripts = {
    "keys": "start\npress 0x2A\npress 0x1E\nrelease 0x1E\nrelease 0x2A\nreadkey\nshift\n"
            "press e0:0x48\nrelease e0:0x48\nreadkey\nport 0xE1\nport 0x1D\nport 0x45\nreadkey\n",
    "type": "start\ntype Hello, World! ~`{}\nreadkey\nreadkey\npoll 0xFFFF\npending 7 0xFF\n",
    "mouse": "mouse buttons 2\nstart\nmove 10 -5\ndown left\nup left\ntick 3\ndown left\n"
             "up left\nclicks\ntakeclick\nmouse\nwatch 0 0 20 20\nmove 30 30\nwatched\nstop\n",
    "ticks": "enhanced on\nstart\ntick 0x10\nticks\ninterval 5\ndel\nchanges 1 0 2 1\n",
    "bad": "start\npress 0x80\n",
}
for name, text in scripts.items():
    put("input", name, text.encode())
put("input", "raw-keys", bytes([1, 0x2A, 0x1E, 0x9E, 0xAA, 0, 0xE0, 0x48, 0xE0, 0xC8, 0,
                                  0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0, 0x1D, 0x38, 0x53, 0]))

shutil.rmtree(work)
