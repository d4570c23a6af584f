"""Many pictures turned into kam's black and white at once: on the workers of
a Dask cluster (``dask.distributed``; the pictures and the results in a
folder every worker sees under the same path), or without one on local
threads.

    >>> from dask.distributed import Client
    >>> import kam.batch
    >>> client = Client("tcp://scheduler-host:8786")
    >>> results = kam.batch.convert_many(glob.glob("/shared/in/*.pcx"), "/shared/bw",
    ...                                  client=client)
    >>> [r.error for r in results if not r.ok]
    ['/shared/in/photo.pcx: not a PCX file']

A result appears in the output folder only when whole: each picture is
converted into a hidden folder of the batch inside it and renamed into
place, and that folder is removed when the batch ends. A picture that fails
does not stop the others, and a worker lost in the middle of a batch costs
only a retry of its pictures on another (Dask reschedules them).
"""

import os
import shutil
import sys
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor
from typing import Iterable, List, NamedTuple, Optional, Sequence, Union

import kam

__all__ = ["Result", "convert_many", "result_name"]

PathLike = Union[str, "os.PathLike[str]"]

# The hidden folder of a batch in the output folder: its results until they
# are whole.
_STAGING_PREFIX = ".kam-batch-"


class Result(NamedTuple):
    """What became of one source: the result's path, or the error's text
    (``"file: reason"``, the tools' own words)."""

    source: str
    path: Optional[str]
    error: Optional[str]

    @property
    def ok(self) -> bool:
        """True when the picture was converted."""
        return self.error is None


def result_name(source: PathLike, suffix: str = "-bw") -> str:
    """The file name of a source's result: its name with ``suffix`` before
    the extension (``.pcx`` when it has none): ``"pic.pcx"`` gives
    ``"pic-bw.pcx"``."""
    base = os.path.basename(os.fsdecode(os.fspath(source)))
    stem, extension = os.path.splitext(base)
    return stem + suffix + (extension or ".pcx")


def _error_text(error: BaseException, source: str = "", shown: str = "") -> str:
    """``"file: reason"``, naming the source as the caller named it."""
    if isinstance(error, (kam.Error, OSError)):
        reason = error.reason if isinstance(error, kam.Error) else error.strerror
        name = error.filename
        if reason:
            if name is not None and os.fsdecode(name) == source:
                name = shown
            return f"{name}: {reason}" if name else reason
    return f"{type(error).__name__}: {error}"


def _convert_one(source: str, destination: str, staging: str, mask: Optional[str],
                 template: Optional[bytes], shown: str = "") -> Optional[str]:
    """Converts one picture (on a worker or a thread): whole into the
    staging folder, then renamed over the destination. Returns None, or the
    error's text, the source named `shown`."""
    try:
        staged = os.path.join(staging, os.path.basename(destination))
        kam.convert(source, staged, mask=mask, template=template)
        os.replace(staged, destination)
        return None
    except Exception as error:  # every failure is this picture's alone
        return _error_text(error, source, shown or source)


def _plan(sources: Sequence[str], out_dir: str, suffix: str):
    """For each source: its destination (absolute) and the error that keeps
    it from being converted, if any (a result name another source of the
    batch has, a result that would replace another source)."""
    taken = {}
    absolute_sources = {os.path.normcase(os.path.abspath(s)): s for s in sources}
    plan = []
    for source in sources:
        destination = os.path.abspath(os.path.join(out_dir, result_name(source, suffix)))
        key = os.path.normcase(destination)
        own = os.path.normcase(os.path.abspath(source))
        if key in taken:
            plan.append((destination, f"{source}: its result {destination} is also the result "
                                      f"of {taken[key]} in this batch"))
            continue
        if key in absolute_sources and key != own:
            plan.append((destination, f"{source}: its result would replace "
                                      f"{absolute_sources[key]}, another picture of this batch"))
            continue
        taken[key] = source
        plan.append((destination, None))
    return plan


class _TextBar:
    """A progress bar on standard error for local batches without tqdm."""

    WIDTH = 40

    def __init__(self, total: int):
        self.total = total
        self.done = 0
        self.lock = threading.Lock()
        self._draw()

    def update(self, n: int = 1) -> None:
        with self.lock:
            self.done += n
            self._draw()

    def _draw(self) -> None:
        filled = self.WIDTH * self.done // max(self.total, 1)
        sys.stderr.write(f"\r[{'#' * filled}{' ' * (self.WIDTH - filled)}] "
                         f"{self.done}/{self.total}")
        sys.stderr.flush()

    def close(self) -> None:
        sys.stderr.write("\n")
        sys.stderr.flush()


def _local_bar(total: int):
    """tqdm's bar where it is installed, else a line of our own."""
    try:
        from tqdm import tqdm
    except ImportError:
        return _TextBar(total)
    return tqdm(total=total, unit="picture")


def convert_many(sources: Iterable[PathLike], out_dir: PathLike, *, client=None,
                 mask: Optional[str] = None, template: Optional[bytes] = None,
                 suffix: str = "-bw", progress: bool = True,
                 threads: Optional[int] = None) -> List[Result]:
    """Converts every source as ``kam.convert`` does, into ``out_dir``
    (made when missing), each result named by ``result_name(source,
    suffix)``.

    With ``client`` (a ``dask.distributed.Client``) the pictures are
    converted on its workers: ``out_dir`` and the sources must be in a
    folder every worker sees under the same path, and every worker must be
    able to import kam. Without one they are converted on ``threads`` local
    threads (default: one a processor). ``mask`` and ``template`` as for
    ``kam.to_mono``. ``progress`` shows a bar (``dask.distributed.progress``
    with a client, else ``tqdm`` where installed, else a line on standard
    error).

    Returns a ``Result`` for each source, in order: the result's path, or
    the error's text. A picture that fails does not stop the others; a
    result appears in ``out_dir`` only when whole, and nothing else is left
    there.
    """
    sources = [os.fsdecode(os.fspath(s)) for s in sources]
    out_dir = os.fsdecode(os.fspath(out_dir))
    mask = kam._check_mask(mask)
    template = kam._check_template(template)
    plan = _plan(sources, out_dir, suffix)
    os.makedirs(out_dir, exist_ok=True)
    staging = tempfile.mkdtemp(prefix=_STAGING_PREFIX, dir=out_dir)
    try:
        work = [(i, s, d) for i, (s, (d, refused)) in enumerate(zip(sources, plan)) if not refused]
        errors: List[Optional[str]] = [refused for _, refused in plan]
        if client is not None:
            outcomes = _on_cluster(client, work, staging, mask, template, progress)
        else:
            outcomes = _on_threads(work, staging, mask, template, progress, threads)
        for (i, _, _), outcome in zip(work, outcomes):
            errors[i] = outcome
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    results = []
    for source, error in zip(sources, errors):
        path = None if error else os.path.join(out_dir, result_name(source, suffix))
        results.append(Result(source, path, error))
    return results


def _on_cluster(client, work, staging, mask, template, progress) -> List[Optional[str]]:
    """Converts `work` on the client's workers; an error's text (or None)
    for each."""
    if not work:
        return []
    futures = client.map(_convert_one, [os.path.abspath(s) for _, s, _ in work],
                         [d for _, _, d in work], [staging] * len(work), [mask] * len(work),
                         [template] * len(work), [s for _, s, _ in work], pure=False)
    if progress:
        from dask.distributed import progress as show_progress
        show_progress(futures)
    outcomes = []
    for (_, source, _), future in zip(work, futures):
        try:
            outcomes.append(future.result())
        except Exception as error:  # the task itself failed: a worker lost too often
            outcomes.append(f"{source}: {_error_text(error)}")
    return outcomes


def _on_threads(work, staging, mask, template, progress, threads) -> List[Optional[str]]:
    """Converts `work` on local threads; an error's text (or None) for
    each."""
    bar = _local_bar(len(work)) if progress and work else None
    try:
        with ThreadPoolExecutor(max_workers=threads or os.cpu_count() or 1) as pool:
            futures = [pool.submit(_convert_one, os.path.abspath(s), d, staging, mask, template,
                                   s)
                       for _, s, d in work]
            if bar is not None:
                for future in futures:
                    future.add_done_callback(lambda _: bar.update(1))
            return [future.result() for future in futures]
    finally:
        if bar is not None:
            bar.close()
