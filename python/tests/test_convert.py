"""kam.to_mono and kam.convert against the kam command: byte for byte what it
writes, with every mask and template a folder can hold; its safety for
files; its refusals in its own words."""

import os
import subprocess

import numpy as np
import pytest

import kam
from conftest import kam_writes, random_indexes, sixteen_colour_pcx

TEMPLATE_128 = bytes([10, 5, 1, 1]) + bytes((7 * i + 3) % 256 for i in range(124))


def sources():
    """16-colour pictures in each layout kam converts, one with odd lines."""
    sixteen = random_indexes(21, 45, 16, seed=1)
    eight = random_indexes(9, 30, 8, seed=2)
    return {
        "planes4": sixteen_colour_pcx(33, 77, seed=3),
        "packed4": _packed4(sixteen),
        "planes3": _planes(eight, 3),
        "planes2": kam.encode(random_indexes(7, 19, 4, seed=4), kam._EGA[:4]),
    }


def _planes(indexes, planes):
    """1 bit in `planes` planes, by hand: the header of a 16-colour file."""
    height, width = indexes.shape
    whole = bytearray(kam.encode(indexes, kam._EGA))
    whole[65] = planes
    line = (width + 7) // 8
    raw = bytearray()
    for row in indexes:
        for p in range(planes):
            out = bytearray(line)
            for x, v in enumerate(row):
                if (int(v) >> p) & 1:
                    out[x // 8] |= 0x80 >> (x % 8)
            raw += out
    return bytes(whole[:128]) + b"".join(bytes([0xC1, b]) for b in raw)


def _packed4(indexes):
    height, width = indexes.shape
    whole = bytearray(kam.encode(indexes, kam._EGA))
    line = (width * 4 + 7) // 8
    whole[3], whole[65] = 4, 1
    whole[66:68] = line.to_bytes(2, "little")
    raw = bytearray()
    for row in indexes:
        out = bytearray(line)
        for x, v in enumerate(row):
            out[x // 2] |= int(v) << (4 if x % 2 == 0 else 0)
        raw += out
    return bytes(whole[:128]) + b"".join(bytes([0xC1, b]) for b in raw)


SOURCES = sources()
MASKS = [None, "0000000011111111", "1000111101010101xyzw", "01ab01cd01ef01gh"]
TEMPLATES = [None, b"", b"\x0a\x05", TEMPLATE_128[:19], TEMPLATE_128, TEMPLATE_128 + b"extra"]


@pytest.mark.parametrize("name", sorted(SOURCES))
def test_to_mono_is_byte_for_byte_what_kam_writes(tmp_path, kam_command, name):
    source = SOURCES[name]
    for m, mask in enumerate(MASKS):
        for t, template in enumerate(TEMPLATES):
            want = kam_writes(kam_command, source, tmp_path / f"{m}-{t}", mask, template)
            assert kam.to_mono(source, mask=mask, template=template) == want, (mask, template)


def test_every_kind_of_source_converts_the_same(tmp_path, kam_command):
    source = SOURCES["planes4"]
    path = tmp_path / "s.pcx"
    path.write_bytes(source)
    want = kam_writes(kam_command, source, tmp_path / "kam")
    with open(path, "rb") as f:
        assert kam.to_mono(f) == want
    for s in [path, str(path), bytearray(source), memoryview(source)]:
        assert kam.to_mono(s) == want


def test_convert_writes_kams_file_in_place_too_and_keeps_a_destination_on_failure(
        tmp_path, kam_command):
    source = SOURCES["planes4"]
    mask = "0110011001100110"
    want = kam_writes(kam_command, source, tmp_path / "kam", mask, TEMPLATE_128)
    (tmp_path / "in.pcx").write_bytes(source)
    kam.convert(tmp_path / "in.pcx", tmp_path / "out.pcx", mask=mask, template=TEMPLATE_128)
    assert (tmp_path / "out.pcx").read_bytes() == want
    # In place: the source becomes its result.
    kam.convert(str(tmp_path / "in.pcx"), str(tmp_path / "in.pcx"), mask, TEMPLATE_128)
    assert (tmp_path / "in.pcx").read_bytes() == want
    # A source kam refuses (now black and white) leaves the destination as
    # it was, and nothing else behind.
    with pytest.raises(kam.Error) as refused:
        kam.convert(tmp_path / "in.pcx", tmp_path / "out.pcx")
    assert str(refused.value) == (f"{tmp_path / 'in.pcx'}: not a 16-colour PCX picture "
                                  "(1 bit per pixel, 1 plane)")
    assert (tmp_path / "out.pcx").read_bytes() == want
    with pytest.raises(FileNotFoundError) as missing:
        kam.convert(tmp_path / "none.pcx", tmp_path / "out.pcx")
    assert missing.value.filename == str(tmp_path / "none.pcx")
    (tmp_path / "in.pcx").write_bytes(source)
    with pytest.raises(FileNotFoundError) as folder:
        kam.convert(tmp_path / "in.pcx", tmp_path / "no" / "out.pcx")
    assert folder.value.strerror == f"cannot write in {tmp_path / 'no'}: No such file or directory"
    assert sorted(os.listdir(tmp_path)) == ["in.pcx", "kam", "out.pcx"]


def test_refusals_are_the_tools_own_words(tmp_path, kam_command):
    eight_bit = kam.encode(random_indexes(4, 4, 200, seed=5), np.zeros((256, 3), np.uint8) + 9)
    cases = [
        (eight_bit, None, "not a 16-colour PCX picture (8 bits per pixel, 1 plane)"),
        (b"GIF89a" + bytes(200), None, "not a PCX file"),
        (SOURCES["planes4"][:100], None, "not a PCX picture (shorter than a 128-byte header)"),
        (SOURCES["planes4"][:300], None, "picture data ends early ("),
        (SOURCES["planes4"], "10101", 'mask "10101" has 5 characters; 16 needed'),
        (SOURCES["planes4"], "1", 'mask "1" has 1 character; 16 needed'),
    ]
    for source, mask, text in cases:
        with pytest.raises(kam.Error) as caught:
            kam.to_mono(source, mask=mask)
        assert str(caught.value).startswith(text)
        # The kam command says the same on standard error.
        (tmp_path / "src.pcx").write_bytes(source)
        args = [str(kam_command), "src.pcx", "out.pcx"] + ([mask] if mask else [])
        run = subprocess.run(args, cwd=tmp_path, capture_output=True)
        said = run.stderr.decode().splitlines()[0]
        assert said in (f"kam: src.pcx: {caught.value}", f"kam: {caught.value}")
    with pytest.raises(TypeError):
        kam.to_mono(SOURCES["planes4"], mask=1234567890123456)
    with pytest.raises(TypeError):
        kam.to_mono(SOURCES["planes4"], template="color.sys")
