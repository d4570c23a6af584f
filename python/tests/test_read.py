"""kam.read and kam.read_info: every layout, from every kind of source, with
netpbm's colours; cut pictures as the viewer shows them; bad input refused
with one clear error."""

import io
import struct
from pathlib import Path

import numpy as np
import pytest

import kam
from conftest import netpbm_reads, random_indexes

# (what, colours of the indexes, bits per pixel, planes) as kam.encode lays
# them out, and layouts only other programs write, made by hand below.
ENCODED = [("mono", 2, 1, 1), ("planes2", 4, 1, 2), ("planes4", 16, 1, 4), ("bits8", 256, 8, 1)]


def header(width, height, bits, planes, encoding=1, palette=b"", version=5):
    """A PCX header; the window from (0, 0), lines of the bytes needed."""
    line = (width * bits + 7) // 8
    head = bytearray(128)
    head[0:4] = bytes([10, version, encoding, bits])
    struct.pack_into("<4H", head, 4, 0, 0, width - 1, height - 1)
    head[16:16 + len(palette)] = palette
    head[65] = planes
    struct.pack_into("<2H", head, 66, line, 1)
    return bytes(head)


def coded(raw: bytes) -> bytes:
    """Every byte as a count pair: the plainest run-length coding."""
    return b"".join(bytes([0xC1, b]) for b in raw)


def packed_pcx(indexes: np.ndarray, bits: int, palette: bytes, encoding=1) -> bytes:
    """2 or 4 bits a pixel in one plane, the leftmost pixel in the high bits."""
    height, width = indexes.shape
    per_byte = 8 // bits
    line = (width * bits + 7) // 8
    raw = bytearray()
    for row in indexes:
        out = bytearray(line)
        for x, v in enumerate(row):
            out[x // per_byte] |= int(v) << (8 - bits * (x % per_byte + 1))
        raw += out
    data = coded(bytes(raw)) if encoding else bytes(raw)
    return header(width, height, bits, 1, encoding, palette) + data


def rgba_pcx(rgba: np.ndarray) -> bytes:
    """A 32-bit picture: red, green, blue and a fourth plane."""
    height, width, _ = rgba.shape
    raw = b"".join(rgba[y, :, c].tobytes() for y in range(height) for c in range(4))
    return header(width, height, 8, 4) + coded(raw)


def check_netpbm(tmp_path: Path, data: bytes, rgb: np.ndarray) -> None:
    (tmp_path / "p.pcx").write_bytes(data)
    netpbm = netpbm_reads(tmp_path / "p.pcx")
    assert netpbm is not None
    np.testing.assert_array_equal(rgb, netpbm)


@pytest.mark.parametrize("what,colours,bits,planes", ENCODED, ids=[e[0] for e in ENCODED])
def test_every_layout_reads_back_with_netpbms_colours(tmp_path, what, colours, bits, planes):
    indexes = random_indexes(13, 37, colours, seed=colours)
    palette = np.random.default_rng(1).integers(0, 256, size=(colours, 3), dtype=np.uint8)
    palette[0] = (1, 2, 3)  # never all black, never two equal colours for two
    data = kam.encode(indexes, palette)
    picture = kam.read(data)
    assert (picture.width, picture.height) == (37, 13)
    assert (picture.bits_per_pixel, picture.planes) == (bits, planes)
    assert picture.pixels.dtype == np.uint8 and picture.pixels.shape == (13, 37)
    np.testing.assert_array_equal(picture.pixels, indexes)
    np.testing.assert_array_equal(picture.palette, palette)
    assert picture.warnings == []
    check_netpbm(tmp_path, data, picture.to_rgb())


def test_true_colour_reads_as_rgb_and_a_fourth_plane_as_netpbms_intensity(tmp_path):
    rgb = np.random.default_rng(2).integers(0, 256, size=(7, 11, 3), dtype=np.uint8)
    picture = kam.read(kam.encode(rgb))
    assert picture.palette is None and picture.true_colour
    assert (picture.bits_per_pixel, picture.planes) == (8, 3)
    np.testing.assert_array_equal(picture.pixels, rgb)
    rgba = np.random.default_rng(3).integers(0, 256, size=(5, 9, 4), dtype=np.uint8)
    data = rgba_pcx(rgba)
    picture = kam.read(data)
    assert picture.pixels.shape == (5, 9, 3) and picture.planes == 4
    check_netpbm(tmp_path, data, picture.pixels)


@pytest.mark.parametrize("bits", [2, 4])
def test_packed_layouts_read_their_indexes(tmp_path, bits):
    colours = 1 << bits
    indexes = random_indexes(6, 21, colours, seed=bits)
    palette = bytes(range(7, 7 + 3 * colours))
    data = packed_pcx(indexes, bits, palette)
    picture = kam.read(data)
    np.testing.assert_array_equal(picture.pixels, indexes)
    np.testing.assert_array_equal(picture.palette.reshape(-1), np.frombuffer(palette, np.uint8))
    check_netpbm(tmp_path, data, picture.to_rgb())


@pytest.mark.parametrize("bits,planes", [(1, 1), (1, 4), (8, 1), (8, 3)])
def test_uncompressed_pictures_read_as_they_are(bits, planes):
    """Encoding byte 0: each plane line is its bytes, uncoded (raw bytes of
    0xC0 and above among them)."""
    width, height = 16, 4
    line = (width * bits + 7) // 8
    raw = bytes((0xC3 + 17 * i) % 256 for i in range(line * planes * height))
    palette = bytes(range(48)) if bits == 1 else b""
    data = header(width, height, bits, planes, encoding=0, palette=palette) + raw
    if bits == 8 and planes == 1:
        data += b"\x0c" + bytes(range(256)) * 3
    coded_twin = header(width, height, bits, planes, palette=palette) + coded(raw) + data[128 + len(raw):]
    assert kam.read(data).pixels.tobytes() == kam.read(coded_twin).pixels.tobytes()


def test_every_kind_of_source_gives_the_same_picture(tmp_path):
    data = kam.encode(random_indexes(9, 30, 16, seed=4))
    path = tmp_path / "p.pcx"
    path.write_bytes(data)
    want = kam.read(data)
    with open(path, "rb") as f:
        from_file = kam.read(f)
    for picture in [kam.read(str(path)), kam.read(path), kam.read(bytearray(data)),
                    kam.read(memoryview(data)), kam.read(io.BytesIO(data)), from_file]:
        np.testing.assert_array_equal(picture.pixels, want.pixels)
        np.testing.assert_array_equal(picture.palette, want.palette)


def test_a_cut_picture_reads_as_the_viewer_shows_it_with_its_warning():
    indexes = random_indexes(40, 64, 16, seed=5)
    whole = kam.encode(indexes)
    cut = whole[:len(whole) // 2]
    picture = kam.read(cut)
    assert len(picture.warnings) == 1
    warning = picture.warnings[0]
    assert warning.code == "truncated"
    assert warning.startswith("picture data ends early (") and "of 40 scan lines complete" in warning
    assert warning.endswith("; shown as far as it goes")
    complete = int(warning.split("(")[1].split()[0])
    assert 0 < complete < 40
    np.testing.assert_array_equal(picture.pixels[:complete], indexes[:complete])
    # What the file does not hold reads as 0xFF bytes: colour 15.
    assert (picture.pixels[complete + 1:] == 15).all()


def test_an_eight_bit_picture_without_its_palette_reads_in_greys():
    indexes = random_indexes(5, 8, 256, seed=6)
    data = kam.encode(indexes, np.zeros((256, 3), np.uint8) + 7)[:-769]
    picture = kam.read(data)
    assert [w.code for w in picture.warnings] == ["noPalette"]
    assert picture.warnings[0].endswith("; shown in greys")
    np.testing.assert_array_equal(picture.palette, np.repeat(np.arange(256)[:, None], 3, axis=1))
    np.testing.assert_array_equal(picture.pixels, indexes)


def test_read_info_gives_the_fields_from_the_header_and_the_end_alone(tmp_path):
    indexes = random_indexes(30, 50, 256, seed=7)
    palette = np.random.default_rng(8).integers(0, 256, size=(256, 3), dtype=np.uint8)
    data = kam.encode(indexes, palette)
    # The data between header and palette is not read: spoilt, it changes
    # nothing.
    spoilt = data[:128] + b"\xff" * (len(data) - 128 - 769) + data[-769:]
    path = tmp_path / "p.pcx"
    path.write_bytes(spoilt)
    for source in [path, io.BytesIO(spoilt), spoilt]:
        info = kam.read_info(source)
        assert (info.width, info.height, info.bits_per_pixel, info.planes) == (50, 30, 8, 1)
        np.testing.assert_array_equal(info.palette, palette)
        assert info.warnings == [] and not hasattr(info, "pixels")
    # From a file object, from where it stands.
    f = io.BytesIO(b"junk" + spoilt)
    f.seek(4)
    assert kam.read_info(f).width == 50


def test_bad_input_is_refused_with_one_clear_error(tmp_path):
    good = kam.encode(random_indexes(10, 10, 16, seed=9))
    (tmp_path / "photo.png").write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(200))
    (tmp_path / "tiny.pcx").write_bytes(good[:60])
    cases = [
        (tmp_path / "photo.png", kam.Error, "photo.png: not a PCX file"),
        (tmp_path / "tiny.pcx", kam.Error,
         "tiny.pcx: not a PCX picture (shorter than a 128-byte header)"),
        (header(10, 10, 1, 4)[:4] + b"\xff\x7f" + header(10, 10, 1, 4)[6:], kam.Error,
         "bad PCX header (empty or reversed picture window)"),
        (header(4, 4, 1, 5) + bytes(40), kam.Error,
         "unsupported PCX layout (1 bit per pixel, 5 planes)"),
        (header(40000 % 65536, 10, 1, 1), kam.Error, "bad PCX header"),
    ]
    for source, kind, text in cases:
        with pytest.raises(kind) as caught:
            kam.read(source)
        assert text in str(caught.value)
    error = pytest.raises(kam.Error, kam.read, tmp_path / "photo.png").value
    assert isinstance(error, ValueError)
    assert (error.reason, error.code) == ("not a PCX file", "notPcx")
    assert error.filename == str(tmp_path / "photo.png")
    missing = pytest.raises(FileNotFoundError, kam.read, tmp_path / "missing.pcx").value
    assert missing.filename == str(tmp_path / "missing.pcx")
    folder = pytest.raises(IsADirectoryError, kam.read, tmp_path).value
    assert folder.filename == str(tmp_path)
    with pytest.raises(TypeError):
        kam.read(12)
    with pytest.raises(TypeError):
        kam.read(io.StringIO("text"))
