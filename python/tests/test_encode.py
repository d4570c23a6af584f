"""kam.encode and kam.write: the layout chosen from the array and the
palette, pictures that read back as they were given (by kam and netpbm),
files that appear whole, and arrays that cannot be pictures refused."""

import os

import numpy as np
import pytest

import kam
from conftest import netpbm_reads, random_indexes

GREYS = np.repeat(np.arange(256, dtype=np.uint8)[:, None], 3, axis=1)


@pytest.mark.parametrize("top,palette_length,bits,planes", [
    (1, None, 1, 1), (3, None, 1, 2), (15, None, 1, 4), (200, None, 8, 1),
    (0, 2, 1, 1), (1, 3, 1, 2), (2, 4, 1, 2), (4, 5, 1, 4), (15, 16, 1, 4), (3, 17, 8, 1),
    (255, 256, 8, 1),
])
def test_the_layout_follows_the_palette_or_else_the_largest_index(tmp_path, top, palette_length,
                                                                 bits, planes):
    indexes = random_indexes(11, 29, top + 1, seed=top)
    indexes[0, 0] = top
    palette = None
    if palette_length:
        palette = np.random.default_rng(palette_length).integers(1, 256, size=(palette_length, 3))
    data = kam.encode(indexes, palette)
    assert (data[3], data[65]) == (bits, planes)
    picture = kam.read(data)
    np.testing.assert_array_equal(picture.pixels, indexes)
    colours = 1 << (bits * planes)
    assert len(picture.palette) == colours
    if palette is not None:
        # The entries the layout has beyond the palette's come back black.
        want = np.zeros((colours, 3), np.uint8)
        want[:palette_length] = palette
        np.testing.assert_array_equal(picture.palette, want)
    (tmp_path / "p.pcx").write_bytes(data)
    np.testing.assert_array_equal(netpbm_reads(tmp_path / "p.pcx"), picture.to_rgb())


def test_without_a_palette_black_and_white_the_ega_colours_or_greys():
    two = kam.read(kam.encode(np.array([[0, 1]], np.uint8)))
    np.testing.assert_array_equal(two.palette, [(0, 0, 0), (255, 255, 255)])
    sixteen = kam.read(kam.encode(np.array([[0, 9]], np.uint8)))
    np.testing.assert_array_equal(sixteen.palette, kam._EGA)
    four = kam.read(kam.encode(np.array([[0, 3]], np.uint8)))
    np.testing.assert_array_equal(four.palette, kam._EGA[:4])
    many = kam.read(kam.encode(np.array([[0, 99]], np.uint8)))
    np.testing.assert_array_equal(many.palette, GREYS)


def test_rgb_pictures_are_24_bit_and_a_palette_list_is_taken():
    rgb = np.random.default_rng(1).integers(0, 256, size=(3, 5, 3), dtype=np.uint8)
    data = kam.encode(rgb)
    assert (data[3], data[65]) == (8, 3)
    np.testing.assert_array_equal(kam.read(data).pixels, rgb)
    # A palette as a list of tuples, and a non-contiguous picture.
    indexes = np.asfortranarray(random_indexes(4, 6, 2, seed=2))
    picture = kam.read(kam.encode(indexes, [(10, 20, 30), (200, 100, 0)]))
    np.testing.assert_array_equal(picture.pixels, indexes)
    np.testing.assert_array_equal(picture.palette, [(10, 20, 30), (200, 100, 0)])


def test_write_puts_the_file_in_place_whole(tmp_path):
    indexes = random_indexes(8, 8, 16, seed=3)
    path = tmp_path / "out.pcx"
    kam.write(path, indexes)
    assert path.read_bytes() == kam.encode(indexes)
    # A picture that cannot be written leaves the file as it was.
    with pytest.raises(kam.Error):
        kam.write(str(path), indexes.astype(np.int32))
    assert path.read_bytes() == kam.encode(indexes)
    kam.write(str(path), indexes * 0)
    assert kam.read(path).pixels.max() == 0
    assert sorted(os.listdir(tmp_path)) == ["out.pcx"]
    missing = pytest.raises(OSError, kam.write, tmp_path / "no" / "out.pcx", indexes).value
    assert missing.filename == str(tmp_path / "no" / "out.pcx")
    assert "cannot write in" in missing.strerror


@pytest.mark.parametrize("pixels,palette,text", [
    (np.zeros((4, 4), np.int64), None, "pixels are uint8, not int64"),
    (np.zeros((4, 4), np.float32), None, "pixels are uint8, not float32"),
    (np.zeros((4, 4, 4), np.uint8), None, "not an array of shape (4, 4, 4)"),
    (np.zeros(16, np.uint8), None, "not an array of shape (16,)"),
    (np.zeros((0, 4), np.uint8), None, "1 to 32767 pixels each way, not 4 x 0"),
    (np.zeros((1, 32768), np.uint8), None, "not 32768 x 1"),
    (np.zeros((2, 2), np.uint8), np.zeros((4,), np.uint8), "a palette is (n, 3)"),
    (np.zeros((2, 2), np.uint8), np.zeros((257, 3), np.uint8), "not uint8 of shape (257, 3)"),
    (np.zeros((2, 2), np.uint8), [(0, 0, 0), (0, 0, 256)], "palette values are 0 to 255"),
    (np.zeros((2, 2), np.uint8), [(0.5, 0, 0)], "a palette is (n, 3) integers"),
    (np.full((2, 2), 4, np.uint8), [(0, 0, 0)] * 4, "pixel value 4 has no palette entry (the palette has 4)"),
    (np.zeros((2, 2, 3), np.uint8), [(0, 0, 0)], "an RGB picture takes no palette"),
])
def test_arrays_and_palettes_that_cannot_be_pictures_are_refused(pixels, palette, text):
    with pytest.raises(kam.Error) as caught:
        kam.encode(pixels, palette)
    assert text in str(caught.value)
    assert caught.value.code == "argument"


def test_a_palette_every_reader_takes_for_another_is_refused_by_the_library():
    # Two equal colours of a black-and-white picture read as black and white.
    with pytest.raises(kam.Error) as caught:
        kam.encode(np.array([[0, 1]], np.uint8), [(9, 9, 9), (9, 9, 9)])
    assert caught.value.code == "indistinctPalette"
    assert str(caught.value).startswith("palette of two equal colours")
