"""kam.Error and the warnings a picture carries: plain Python, so that the
extension can raise the error and Dask can carry both between processes."""

from typing import Optional, Tuple


class Error(ValueError):
    """A picture or an argument that kam refuses, with the reason in the
    tools' own words: ``str(error)`` is ``"file: reason"`` (or the reason
    alone for bytes in memory). Failures of the file services (a file that
    cannot be opened, read or written) are ``OSError`` instead.

    Attributes:
        reason: the reason alone, e.g. ``"not a PCX file"``.
        filename: the file it concerns, or None.
        code: the library's name for the reason, e.g. ``"notPcx"``,
            ``"notSixteenColour"``, ``"truncated"``, ``"badImage"``; or
            ``"argument"`` for an argument the package itself refuses.
    """

    def __init__(self, reason: str, filename: Optional[str] = None, code: str = "argument"):
        super().__init__(f"{filename}: {reason}" if filename else reason)
        self.reason = reason
        self.filename = filename
        self.code = code

    def __reduce__(self) -> Tuple[type, Tuple[str, Optional[str], str]]:
        return (type(self), (self.reason, self.filename, self.code))


class PictureWarning(str):
    """What kam made up for while reading a picture, as the viewer says it:
    a string, with the library's name for it in ``code`` (``"truncated"``:
    the data ends early and the rest reads as 0xFF bytes; ``"noPalette"``:
    an 8-bit picture without its palette, given the grey ramp)."""

    code: str

    def __new__(cls, text: str, code: str) -> "PictureWarning":
        warning = super().__new__(cls, text)
        warning.code = code
        return warning

    def __reduce__(self) -> Tuple[type, Tuple[str, str]]:
        return (type(self), (str(self), self.code))
