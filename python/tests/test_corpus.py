"""The real pictures of ../shared/pcx-corpus (their sources in its
SOURCES.md): after ``import kam.pillow``, ``Image.open(f).convert("RGB")``
is netpbm's reading of every file netpbm reads, and so is ``kam.read``;
every other file is read or refused with one clear error. No file is left
out, and a missing corpus fails."""

import numpy as np
import pytest
from PIL import Image

import kam
import kam.pillow
from conftest import CORPUS, netpbm_reads

FILES = sorted(p.name for p in CORPUS.glob("*.pcx")) if CORPUS.is_dir() else []


def test_the_corpus_is_there(corpus):
    assert len(FILES) >= 80, f"only {len(FILES)} pictures in {corpus}"


@pytest.mark.parametrize("name", FILES)
def test_a_real_picture_shows_as_netpbm_shows_it(corpus, name):
    kam.pillow.register()
    path = corpus / name
    netpbm = netpbm_reads(path)
    if netpbm is None:
        # netpbm does not read it: kam reads it or says why, and so does
        # Pillow with the plugin; nothing else happens.
        try:
            kam.read(path)
        except kam.Error:
            pass
        try:
            with Image.open(path) as im:
                im.load()
        except (Image.UnidentifiedImageError, OSError):
            pass
        return
    with Image.open(path) as im:
        assert im.format == "PCX" and isinstance(im, kam.pillow.KamPcxImageFile)
        np.testing.assert_array_equal(np.asarray(im.convert("RGB")), netpbm)
    picture = kam.read(path)
    assert picture.warnings == []
    np.testing.assert_array_equal(picture.to_rgb(), netpbm)
