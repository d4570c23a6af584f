"""kam for Python: PCX pictures read exactly into NumPy arrays, written back,
and turned into kam's black and white.

    >>> import kam
    >>> picture = kam.read("card.pcx")            # a path, bytes or a file
    >>> picture.width, picture.height, picture.pixels.shape
    (320, 240, (240, 320))
    >>> picture.palette[picture.pixels[0, 0]]     # the colour netpbm shows
    array([0, 0, 0], dtype=uint8)
    >>> kam.write("copy.pcx", picture.pixels, picture.palette)
    >>> black_and_white = kam.to_mono("card.pcx", mask="0000000011111111")
    >>> kam.convert("card.pcx", "card-bw.pcx")    # what `kam card.pcx card-bw.pcx` writes

Every layout the library reads is read: 1 bit in 1 to 4 planes, 2, 4 or 8
bits in 1 plane, 24- and 32-bit colour, run-length coded or not; a picture
whose data ends early reads as the viewer shows it, with a warning. The
colours are those netpbm shows (see doc/colours.md for the two palettes it
shows otherwise).

``import kam.pillow`` makes Pillow read PCX files through kam;
``kam.batch.convert_many`` converts many pictures on a Dask cluster or on
local threads.

Errors raise ``kam.Error`` (a ``ValueError``) with the tools' own text, and
failures of the file services ``OSError`` with the file's name; nothing is
printed. The library works without the interpreter's lock, so threads read
and convert in parallel.
"""

import os
from typing import BinaryIO, List, Optional, Tuple, Union

import numpy as np

from . import _kam
from ._errors import Error, PictureWarning

__all__ = [
    "Error",
    "Picture",
    "PictureInfo",
    "PictureWarning",
    "Source",
    "convert",
    "encode",
    "read",
    "read_info",
    "to_mono",
    "write",
]

__version__: str = _kam.__version__

#: What the reading functions take: a path, a file's bytes, or a binary file
#: object open for reading.
Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, BinaryIO]

#: The longest side of a PCX picture, in pixels.
MAX_SIDE = 32767
#: The characters of a mask: one for each colour index.
MASK_LENGTH = 16
#: The bytes of a PCX header; the longest header template that counts.
HEADER_BYTES = 128
# An 8-bit picture's palette at the end of the file: the byte 0x0C and 768.
_TRAILING_PALETTE_BYTES = 769

# The standard 16 EGA colours, which readers show for a header palette of
# all zeros.
_EGA = np.array(
    [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170),
     (170, 0, 0), (170, 0, 170), (170, 85, 0), (170, 170, 170),
     (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255),
     (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255)],
    dtype=np.uint8)
_BLACK_AND_WHITE = np.array([(0, 0, 0), (255, 255, 255)], dtype=np.uint8)


class PictureInfo:
    """What a picture is, without its pixels (``read_info``).

    Attributes:
        width, height: its size in pixels.
        bits_per_pixel, planes: its layout in the file (1 x 4 for 16
            colours in planes, 8 x 1 for 256 colours, 8 x 3 for 24-bit
            colour, ...).
        palette: a ``(n, 3)`` uint8 array, the colour of each index as
            netpbm shows it (n is 2 to the power bits x planes), or None for
            true colour.
        warnings: what kam made up for (``PictureWarning`` strings), as the
            viewer says it; empty for a whole picture.
    """

    __slots__ = ("width", "height", "bits_per_pixel", "planes", "palette", "warnings")

    def __init__(self, width: int, height: int, bits_per_pixel: int, planes: int,
                 palette: Optional[np.ndarray], warnings: List[PictureWarning]):
        self.width = width
        self.height = height
        self.bits_per_pixel = bits_per_pixel
        self.planes = planes
        self.palette = palette
        self.warnings = warnings

    @property
    def true_colour(self) -> bool:
        """True for 24- and 32-bit pictures, whose pixels are RGB."""
        return self.palette is None

    def __repr__(self) -> str:
        colours = "true colour" if self.palette is None else f"{len(self.palette)} colours"
        warned = f", warnings={self.warnings!r}" if self.warnings else ""
        return (f"<{type(self).__name__} {self.width} x {self.height}, "
                f"{self.bits_per_pixel} bit x {self.planes} planes, {colours}{warned}>")


class Picture(PictureInfo):
    """A whole picture (``read``): the fields of ``PictureInfo``, and

    Attributes:
        pixels: a uint8 array, ``(height, width)`` colour indexes for
            pictures of up to 256 colours, ``(height, width, 3)`` red, green
            and blue for true colour (a 32-bit picture's fourth plane scales
            its colour, as netpbm shows it).
    """

    __slots__ = ("pixels",)

    def __init__(self, info: PictureInfo, pixels: np.ndarray):
        super().__init__(info.width, info.height, info.bits_per_pixel, info.planes,
                         info.palette, info.warnings)
        self.pixels = pixels

    def to_rgb(self) -> np.ndarray:
        """The picture as a ``(height, width, 3)`` uint8 array of the colours
        shown (a new array; for true colour a copy of the pixels)."""
        if self.palette is None:
            return self.pixels.copy()
        return self.palette[self.pixels]


def _fields(raw: tuple) -> PictureInfo:
    """A PictureInfo from the extension's fields."""
    width, height, bits, planes, palette, warnings = raw
    return PictureInfo(width, height, bits, planes, palette,
                       [PictureWarning(text, code) for text, code in warnings])


def _source_bytes(source: Source) -> Tuple[Union[bytes, bytearray, memoryview], Optional[str]]:
    """The bytes of a source and the name to give in messages."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return source, None
    if isinstance(source, (str, os.PathLike)):
        path = os.fsdecode(os.fspath(source))
        with open(path, "rb") as f:
            return f.read(), path
    if hasattr(source, "read"):
        data = source.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError(f"the file object gave {type(data).__name__}, not bytes: "
                            "open it in binary mode ('rb')")
        name = getattr(source, "name", None)
        return data, name if isinstance(name, str) else None
    raise TypeError("a source is a path, bytes, bytearray, memoryview or a binary file "
                    f"object, not {type(source).__name__}")


def read(source: Source) -> Picture:
    """Reads a PCX picture whole.

    ``source`` is a path (``str`` or ``os.PathLike``), the file's bytes
    (``bytes``, ``bytearray``, ``memoryview``) or a binary file object (read
    to its end). Every layout the library reads is taken; a picture whose
    data ends early reads as the viewer shows it (the rest as 0xFF bytes) and
    an 8-bit picture without its palette in greys, each with its warning in
    ``picture.warnings``.

    Raises ``kam.Error`` for what is not a picture kam reads (with the tools'
    text: ``"not a PCX file"``, ...) and ``OSError`` when the file cannot be
    read. The interpreter's lock is released while the picture is decoded.
    """
    data, name = _source_bytes(source)
    fields, pixels = _kam.decode(data, name)
    return Picture(_fields(fields), pixels)


def read_info(source: Source) -> PictureInfo:
    """What ``read`` would give, without the pixels: size, layout, palette
    (and, for an 8-bit picture without its palette, that warning). From a
    path or a seekable file only the header and, for the palette of an 8-bit
    picture, the last 769 bytes are read; the data is not looked at, so a cut
    picture shows no warning here."""
    if isinstance(source, (str, os.PathLike)):
        path = os.fsdecode(os.fspath(source))
        with open(path, "rb") as f:
            return _fields(_kam.describe(_head_and_tail(f), path))
    if hasattr(source, "read") and hasattr(source, "seek"):
        name = getattr(source, "name", None)
        return _fields(_kam.describe(_head_and_tail(source), name if isinstance(name, str) else None))
    data, name = _source_bytes(source)
    return _fields(_kam.describe(data, name))


def _head_and_tail(f: BinaryIO) -> bytes:
    """The header and the last 769 bytes of a seekable file (from its
    current position): all that read_info needs."""
    start = f.tell()
    head = f.read(HEADER_BYTES)
    end = f.seek(0, os.SEEK_END)
    if end - start <= HEADER_BYTES + _TRAILING_PALETTE_BYTES:
        f.seek(start)
        return f.read()
    f.seek(end - _TRAILING_PALETTE_BYTES)
    return head + f.read(_TRAILING_PALETTE_BYTES)


def _check_mask(mask: Optional[str]) -> Optional[str]:
    """The mask, refused as kam refuses it when shorter than 16 characters."""
    if mask is None:
        return None
    if not isinstance(mask, str):
        raise TypeError(f"a mask is a str, not {type(mask).__name__}")
    if len(mask) < MASK_LENGTH:
        count = f"{len(mask)} character" + ("" if len(mask) == 1 else "s")
        raise Error(f'mask "{mask}" has {count}; {MASK_LENGTH} needed')
    return mask


def _check_template(template: Optional[Union[bytes, bytearray, memoryview]]) -> Optional[bytes]:
    """The template's bytes."""
    if template is None:
        return None
    if not isinstance(template, (bytes, bytearray, memoryview)):
        raise TypeError(f"a header template is bytes, not {type(template).__name__}")
    return bytes(template)


def to_mono(source: Source, mask: Optional[str] = None,
            template: Optional[Union[bytes, bytearray, memoryview]] = None) -> bytes:
    """The black-and-white PCX file that the ``kam`` command writes for
    ``source`` (a 16-colour picture: 1 bit in 4 planes, or 4 bits in 1
    plane, or 1 bit in 2 or 3 planes), byte for byte.

    ``mask``: kam's mask, 16 characters (more are ignored), the digit ``0``
    making its colour black and any other character white; None for the
    halftone patterns. ``template``: the bytes of the ``color.sys`` in the
    folder where kam would run (up to 128 count, as kam reads them), laid over
    the result's header; None for a folder without one.

    Raises ``kam.Error`` for a source kam refuses (``"not a 16-colour PCX
    picture (8 bits per pixel, 1 plane)"``, ...) or a short mask. Reads no
    ``color.sys`` and shares nothing between threads; the interpreter's lock
    is released while converting.
    """
    mask = _check_mask(mask)
    template = _check_template(template)
    data, name = _source_bytes(source)
    return _kam.to_mono(data, name, mask, template)


def convert(source_path: Union[str, "os.PathLike[str]"],
            destination_path: Union[str, "os.PathLike[str]"], mask: Optional[str] = None,
            template: Optional[Union[bytes, bytearray, memoryview]] = None) -> None:
    """Converts the file ``source_path`` into ``destination_path`` as the
    ``kam`` command does (``to_mono``'s bytes), with the command's safety:
    the result appears only when complete, so a failure leaves an existing
    destination as it was, and the destination may be the source itself.
    ``mask`` and ``template`` as for ``to_mono``.

    Raises ``kam.Error`` for a source kam refuses, ``OSError`` (with the
    file's name) when a file cannot be read or written.
    """
    mask = _check_mask(mask)
    template = _check_template(template)
    _kam.convert(os.fsdecode(os.fspath(source_path)), os.fsdecode(os.fspath(destination_path)),
                 mask, template)


def _as_palette(palette) -> np.ndarray:
    """A palette as a (n, 3) uint8 array, refused unless it can be one."""
    entries = np.asarray(palette)
    if (entries.ndim != 2 or entries.shape[1] != 3 or not 1 <= entries.shape[0] <= 256
            or entries.dtype.kind not in "iu"):
        raise Error("a palette is (n, 3) integers, red, green and blue for n = 1 to 256 "
                    f"colours; not {entries.dtype} of shape {entries.shape}")
    if entries.size and (entries.min() < 0 or entries.max() > 255):
        raise Error("palette values are 0 to 255")
    return np.ascontiguousarray(entries, dtype=np.uint8)


def _layout(colours: int) -> Tuple[int, int]:
    """Bits per pixel and planes for a picture of so many colours: black and
    white, 4 and 16 colours in planes, 256 in one plane of bytes."""
    if colours <= 2:
        return 1, 1
    if colours <= 4:
        return 1, 2
    if colours <= 16:
        return 1, 4
    return 8, 1


def _default_palette(colours: int) -> np.ndarray:
    """The colours a picture without a palette is written with: black and
    white, the standard EGA colours (the first four for 4 colours), a grey
    ramp for 256."""
    if colours == 2:
        return _BLACK_AND_WHITE
    if colours <= 16:
        return _EGA[:colours]
    return np.repeat(np.arange(256, dtype=np.uint8)[:, None], 3, axis=1)


def encode(pixels: np.ndarray, palette: Optional[np.ndarray] = None) -> bytes:
    """A PCX file of a picture, as bytes.

    ``pixels``: a uint8 array, ``(height, width)`` colour indexes or
    ``(height, width, 3)`` red, green and blue (1 to 32767 pixels each way).
    ``palette``: for colour indexes, a ``(n, 3)`` array of 0 to 255 (n = 1 to
    256, every index below n); None for black and white, the standard EGA
    colours or a grey ramp, as the indexes need.

    The layout follows from the palette's length, or without one from the
    largest index: 1 plane for 2 colours, 2 planes for 4, 4 planes for 16 (the
    16-colour layout kam converts), 8 bits for 256 (the palette after the
    data), 24-bit colour for RGB; encoded as the library's ``encodePcx``
    does, so ``read`` gives back the pixels and the palette (entries the
    layout has beyond the palette's come back black). Raises ``kam.Error``
    for an array or palette that cannot be such a picture.
    """
    image = np.asarray(pixels)
    if image.dtype != np.uint8:
        raise Error(f"pixels are uint8, not {image.dtype}")
    rgb = image.ndim == 3 and image.shape[2] == 3
    if image.ndim != 2 and not rgb:
        raise Error("pixels are (height, width) colour indexes or (height, width, 3) RGB, "
                    f"not an array of shape {image.shape}")
    height, width = image.shape[:2]
    if not (1 <= width <= MAX_SIDE and 1 <= height <= MAX_SIDE):
        raise Error(f"a PCX picture is 1 to {MAX_SIDE} pixels each way, not {width} x {height}")
    image = np.ascontiguousarray(image)
    if rgb:
        if palette is not None:
            raise Error("an RGB picture takes no palette")
        return _kam.encode(image, None, 8, 3)
    top = int(image.max())
    if palette is None:
        bits, planes = _layout(top + 1)
        entries = _default_palette(1 << (bits * planes))
    else:
        entries = _as_palette(palette)
        if top >= len(entries):
            raise Error(f"pixel value {top} has no palette entry (the palette has "
                        f"{len(entries)})")
        bits, planes = _layout(len(entries))
    return _kam.encode(image, entries, bits, planes)


def write(path: Union[str, "os.PathLike[str]"], pixels: np.ndarray,
          palette: Optional[np.ndarray] = None) -> None:
    """Writes ``encode(pixels, palette)`` to ``path``, which appears only
    when complete (an existing file is replaced whole, or kept as it was on
    a failure). Raises ``kam.Error`` as ``encode`` does, ``OSError`` when
    the file cannot be written."""
    data = encode(pixels, palette)
    _kam.write_file(os.fsdecode(os.fspath(path)), data)
