"""Types of the extension kam._kam (python/bindings.cpp); the package kam is
the interface to use."""

from typing import List, Optional, Tuple, Union

import numpy as np

_Bytes = Union[bytes, bytearray, memoryview]
_Fields = Tuple[int, int, int, int, Optional[np.ndarray], List[Tuple[str, str]]]

__version__: str

def decode(data: _Bytes, name: Optional[str]) -> Tuple[_Fields, np.ndarray]: ...
def describe(data: _Bytes, name: Optional[str]) -> _Fields: ...
def to_mono(data: _Bytes, name: Optional[str], mask: Optional[str],
            template: Optional[bytes]) -> bytes: ...
def convert(source: str, destination: str, mask: Optional[str],
            template: Optional[bytes]) -> None: ...
def encode(pixels: np.ndarray, palette: Optional[np.ndarray], bits_per_pixel: int,
           planes: int) -> bytes: ...
def write_file(path: str, data: bytes) -> None: ...
