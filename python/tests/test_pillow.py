"""The Pillow plugin: Pillow's own PCX tests pass with it registered (the
round trips through Pillow's writer, odd widths, the files p_4_planes.pcx,
pil184.pcx and odd_stride.pcx), the mode is Pillow's wherever Pillow shows a
picture's colours right, and netpbm's colours wherever it does not."""

import io
import struct

import numpy as np
import pytest
from PIL import Image, ImageFile, PcxImagePlugin

import kam
import kam.pillow
from conftest import random_indexes


@pytest.fixture(autouse=True)
def plugin():
    kam.pillow.register()
    yield
    kam.pillow.register()


def sample(mode: str, size=(128, 128)) -> Image.Image:
    """A picture with gradients and noise, in place of Pillow's hopper."""
    width, height = size
    y, x = np.mgrid[0:height, 0:width]
    noise = np.random.default_rng(1).integers(0, 64, size=(height, width))
    rgb = np.stack([(x * 255 // max(width - 1, 1)), (y * 255 // max(height - 1, 1)),
                    (x + y + noise) % 256], axis=-1).astype(np.uint8)
    return Image.fromarray(rgb, "RGB").convert(mode)


def roundtrip(tmp_path, im: Image.Image) -> None:
    f = str(tmp_path / "temp.pcx")
    im.save(f)
    with Image.open(f) as im2:
        im2.load()
        assert isinstance(im2, kam.pillow.KamPcxImageFile)
        assert im2.mode == im.mode
        assert im2.size == im.size
        assert im2.format == "PCX"
        assert im2.get_format_mimetype() == "image/x-pcx"
        assert im2.tobytes() == im.tobytes()


# Pillow's own tests (Tests/test_file_pcx.py), with the plugin registered.

def test_sanity(tmp_path):
    for mode in ("1", "L", "P", "RGB"):
        roundtrip(tmp_path, sample(mode))
    # Saving stays Pillow's: a mode it cannot save is refused.
    with pytest.raises(ValueError):
        sample("RGBA").save(str(tmp_path / "temp.pcx"))


def test_invalid_file(tmp_path):
    jpeg = tmp_path / "flower.jpg"
    sample("RGB").save(jpeg)
    with pytest.raises(SyntaxError):
        kam.pillow.KamPcxImageFile(str(jpeg))
    with pytest.raises(SyntaxError):
        PcxImagePlugin.PcxImageFile(str(jpeg))


def test_odd(tmp_path):
    # Odd sizes: Pillow's writer pads lines to an even length.
    for mode in ("1", "L", "P", "RGB"):
        roundtrip(tmp_path, sample(mode, (511, 511)))


def test_odd_read(corpus):
    with Image.open(corpus / "pillow__odd_stride.pcx") as im:
        im.load()
        assert im.size == (371, 150)


def test_pil184(corpus):
    # A window whose xmin is not zero.
    with Image.open(corpus / "pillow__pil184.pcx") as im:
        assert im.size == (447, 144)
        assert im.tile[0][1] == (0, 0, 447, 144)
        # Every pixel 0 or 255.
        assert im.histogram()[0] + im.histogram()[255] == 447 * 144


def test_p_4_planes(corpus):
    with Image.open(corpus / "pillow__p_4_planes.pcx") as im:
        assert im.getpixel((0, 0)) == 3


def test_1px_width(tmp_path):
    im = Image.new("L", (1, 256))
    px = im.load()
    for y in range(256):
        px[0, y] = 128
    roundtrip(tmp_path, im)


def test_large_count(tmp_path):
    im = Image.new("L", (256, 1))
    px = im.load()
    for x in range(256):
        px[x, 0] = x // 67 * 67
    roundtrip(tmp_path, im)


def _roundtrip_small_blocks(tmp_path, im, size=1024):
    last = ImageFile.MAXBLOCK
    ImageFile.MAXBLOCK = size
    try:
        roundtrip(tmp_path, im)
    finally:
        ImageFile.MAXBLOCK = last


def _ramp_rows(width, rows):
    im = Image.new("L", (width, 5))
    px = im.load()
    for y in range(rows):
        for x in range(width):
            px[x, y] = x % 128
    return im, px


def _count_overflow():
    return _ramp_rows(256, 4)[0]


def _one_in_loop():
    return _ramp_rows(256, 5)[0]


def _many_in_loop():
    im, px = _ramp_rows(256, 4)
    for x in range(8):
        px[x, 4] = 16
    return im


def _one_at_end():
    im, px = _ramp_rows(256, 5)
    px[0, 3] = 128 + 64
    return im


def _many_at_end():
    im, px = _ramp_rows(256, 5)
    for x in range(4):
        px[x * 2, 3] = 128 + 64
        px[x + 256 - 4, 3] = 0
    return im


def _padding():
    im, px = _ramp_rows(257, 5)
    for x in range(5):
        px[x, 3] = 0
    return im


@pytest.mark.parametrize("make", [_count_overflow, _one_in_loop, _many_in_loop, _one_at_end,
                                  _many_at_end, _padding], ids=lambda f: f.__name__[1:])
def test_breaks_in_the_writers_blocks(tmp_path, make):
    _roundtrip_small_blocks(tmp_path, make())


# The plugin's own behaviour.

def pcx_with(indexes, palette):
    return io.BytesIO(kam.encode(indexes, palette))


def test_modes_are_pillows_where_it_is_right_and_show_netpbms_colours_elsewhere():
    two = random_indexes(6, 9, 2, seed=1)
    sixteen = random_indexes(6, 9, 16, seed=2)
    many = random_indexes(6, 9, 256, seed=3)
    greys = np.repeat(np.arange(256, dtype=np.uint8)[:, None], 3, axis=1)
    colours = np.random.default_rng(4).integers(1, 256, size=(256, 3), dtype=np.uint8)
    rgba = np.random.default_rng(5).integers(0, 256, size=(4, 7, 4), dtype=np.uint8)
    cases = [
        (pcx_with(two, [(0, 0, 0), (255, 255, 255)]), "1"),
        (pcx_with(two, [(0, 0, 90), (250, 250, 0)]), "P"),  # Pillow shows black and white
        (pcx_with(sixteen, None), "P"),
        (pcx_with(many, greys), "L"),
        (pcx_with(many, colours), "P"),
        (io.BytesIO(kam.encode(many, colours)[:-769]), "L"),  # no palette: the grey ramp
        (pcx_with(np.dstack([two * 9, two * 99, two * 200]).astype(np.uint8), None), "RGB"),
        (io.BytesIO(_rgba_pcx(rgba)), "RGB"),
    ]
    for f, mode in cases:
        data = f.getvalue()
        want = kam.read(data).to_rgb()
        with Image.open(f) as im:
            assert im.mode == mode
            np.testing.assert_array_equal(np.asarray(im.convert("RGB")), want)
            if mode == "P":
                np.testing.assert_array_equal(np.asarray(im), kam.read(data).pixels)
            if mode == "1":
                np.testing.assert_array_equal(np.asarray(im.convert("L")), two * 255)


def _rgba_pcx(rgba):
    height, width, _ = rgba.shape
    head = bytearray(128)
    head[0:4] = bytes([10, 5, 1, 8])
    struct.pack_into("<4H", head, 4, 0, 0, width - 1, height - 1)
    head[65] = 4
    struct.pack_into("<2H", head, 66, width, 1)
    raw = b"".join(rgba[y, :, c].tobytes() for y in range(height) for c in range(4))
    return bytes(head) + b"".join(bytes([0xC1, b]) for b in raw)


def test_the_size_is_known_at_open_and_the_pixels_decoded_at_load():
    data = kam.encode(random_indexes(40, 60, 16, seed=6))
    spoilt = io.BytesIO(data[:128] + b"\xc1" * 10)  # its data ends early
    im = Image.open(spoilt)
    assert (im.size, im.mode) == ((60, 40), "P")
    assert im.info["dpi"] == struct.unpack_from("<HH", data, 12)
    with pytest.raises(OSError, match=r"image file is truncated \(picture data ends early"):
        im.load()
    # As Pillow's own readers: a cut picture loads when asked to.
    ImageFile.LOAD_TRUNCATED_IMAGES = True
    try:
        with Image.open(io.BytesIO(data[:len(data) // 2])) as im:
            im.load()
            np.testing.assert_array_equal(np.asarray(im), kam.read(data[:len(data) // 2]).pixels)
    finally:
        ImageFile.LOAD_TRUNCATED_IMAGES = False


def test_what_kam_refuses_is_not_opened(tmp_path):
    bad_window = bytearray(kam.encode(np.zeros((4, 4), np.uint8)))
    bad_window[8:10] = b"\x00\x80"
    for data in [bytes(bad_window), b"\x0a\x05\x01\x01" + bytes(20), b"not a picture at all"]:
        with pytest.raises(Image.UnidentifiedImageError):
            Image.open(io.BytesIO(data))
    # Other formats still open.
    png = io.BytesIO()
    sample("RGB", (5, 5)).save(png, "PNG")
    assert Image.open(png).format == "PNG"


def test_unregister_gives_pcx_back_to_pillow(corpus):
    kam.pillow.unregister()
    with Image.open(corpus / "pillow__p_4_planes.pcx") as im:
        assert type(im) is PcxImagePlugin.PcxImageFile
    kam.pillow.register()
    kam.pillow.register()
    assert Image.ID.count("PCX") == 1
    with Image.open(corpus / "pillow__p_4_planes.pcx") as im:
        assert type(im) is kam.pillow.KamPcxImageFile
