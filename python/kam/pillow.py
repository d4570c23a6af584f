"""A Pillow plugin that reads PCX files through kam: ``import kam.pillow``
(or ``kam.pillow.register()``), and ``PIL.Image.open`` reads every PCX
layout with the pixels and colours netpbm shows.

The size, mode and palette are known when the file is opened (from its
header and, for an 8-bit picture, its last 769 bytes); the pixels are
decoded at ``load()``. Code written for Pillow keeps working: where Pillow's
own reader shows a picture's colours right, the plugin gives the same mode
and pixel values ("1" for black and white, "L" for an 8-bit picture with the
grey-ramp palette or none, "P" with its palette, "RGB" for 24-bit colour);
where Pillow refuses a layout or shows other colours, the mode that shows
netpbm's colours: "P" with the picture's palette, "RGB" for 32-bit colour.
A picture whose data ends early raises ``OSError`` at ``load()``, as Pillow's
own readers do, unless ``PIL.ImageFile.LOAD_TRUNCATED_IMAGES`` is set: then
it loads as the viewer shows it. Saving as PCX stays Pillow's own.
"""

import struct
from typing import Optional, Tuple

import numpy as np
from PIL import Image, ImageFile, ImagePalette, PcxImagePlugin

import kam

__all__ = ["KamPcxImageFile", "register", "unregister"]

#: The decoder's name among Pillow's decoders.
DECODER = "kam.pcx"

_PCX_MARKER = 10
_RUN_LENGTH_ENCODINGS = (0, 1)
_BITS = (1, 2, 4, 8)
_GREY_RAMP = np.repeat(np.arange(256, dtype=np.uint8)[:, None], 3, axis=1)
_BLACK_AND_WHITE = np.array([(0, 0, 0), (255, 255, 255)], dtype=np.uint8)
# Where a header keeps the resolution Pillow reports as "dpi".
_RESOLUTION_AT = 12


def _accept(prefix: bytes) -> bool:
    """The PCX marker, or (as kam reads files whose first byte is another)
    a run-length byte of 0 or 1 and a bit count kam reads; the header's
    own checks come at open."""
    if len(prefix) < 4:
        return False
    return prefix[0] == _PCX_MARKER or (prefix[2] in _RUN_LENGTH_ENCODINGS and prefix[3] in _BITS)


def _mode(info: kam.PictureInfo) -> Tuple[str, str]:
    """Pillow's mode for a picture, and the raw mode its kam pixels come in."""
    if info.palette is None:
        return "RGB", "RGB"
    palette = info.palette
    if info.bits_per_pixel == 1 and info.planes == 1 and np.array_equal(palette, _BLACK_AND_WHITE):
        return "1", "1;8"
    if info.bits_per_pixel == 8 and info.planes == 1 and np.array_equal(palette, _GREY_RAMP):
        return "L", "L"
    return "P", "P"


class KamPcxImageFile(ImageFile.ImageFile):
    """A PCX file read through kam (see the module's text)."""

    format = "PCX"
    format_description = "Paintbrush (read by kam)"

    def _open(self) -> None:
        """Size, mode and palette from the header (and the end of the file);
        the pixels wait for load()."""
        start = self.fp.tell()
        head = self.fp.read(kam.HEADER_BYTES)
        if not _accept(head):
            raise SyntaxError("not a PCX file")
        self.fp.seek(start)
        name = self.filename if isinstance(self.filename, str) and self.filename else None
        try:
            info = kam.read_info(_NamedFile(self.fp, name))
        except kam.Error as error:
            # Not a picture kam reads: other plugins may try it.
            raise SyntaxError(str(error)) from error
        mode, rawmode = _mode(info)
        self.mode = mode
        self._size = (info.width, info.height)
        if mode == "P":
            self.palette = ImagePalette.raw("RGB", info.palette.tobytes())
        self.info["dpi"] = struct.unpack_from("<HH", head, _RESOLUTION_AT)
        self.tile = [(DECODER, (0, 0) + self.size, start, (rawmode, name))]


class _NamedFile:
    """A file object that answers ``name`` with the picture's file name, for
    kam's messages, and leaves everything else to the file."""

    def __init__(self, fp, name: Optional[str]):
        self._fp = fp
        self.name = name

    def __getattr__(self, attribute):
        return getattr(self._fp, attribute)


class _KamDecoder(ImageFile.PyDecoder):
    """Reads the whole file from its start through kam.read and hands the
    pixels to Pillow as its raw mode."""

    _pulls_fd = True

    def decode(self, buffer: bytes) -> Tuple[int, int]:
        """Decodes the whole picture at once (Pillow's decoder protocol:
        -1 when done, 0 for no error)."""
        rawmode, name = self.args
        data = self.fd.read()
        try:
            picture = kam.read(data)
        except kam.Error as error:
            raise OSError(f"{name}: {error.reason}" if name else error.reason) from error
        short = [w for w in picture.warnings if w.code == "truncated"]
        if short and not ImageFile.LOAD_TRUNCATED_IMAGES:
            raise OSError(f"image file is truncated ({short[0]})")
        self.set_as_raw(picture.pixels.tobytes(), rawmode)
        return -1, 0


def _open_pcx_with(factory, accept) -> None:
    """Makes `factory` Pillow's opener of PCX files."""
    Image.register_open(factory.format, factory, accept)
    # The format keeps its place among those Pillow tries, once.
    Image.ID[:] = list(dict.fromkeys(Image.ID))


def register() -> None:
    """Makes Pillow open PCX files through kam (done on ``import
    kam.pillow``; doing it again changes nothing). Pillow's own PCX plugin
    is imported first (above), so that it never registers itself over this
    one when Pillow loads its plugins later."""
    Image.register_decoder(DECODER, _KamDecoder)
    _open_pcx_with(KamPcxImageFile, _accept)
    Image.register_extension(KamPcxImageFile.format, ".pcx")


def unregister() -> None:
    """Gives PCX files back to Pillow's own reader (``register()`` takes
    them again)."""
    _open_pcx_with(PcxImagePlugin.PcxImageFile, PcxImagePlugin._accept)


register()
