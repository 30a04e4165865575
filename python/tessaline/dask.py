"""Days of a recording on Dask: every day replayed in parallel, each from the
book the days before it left.

Needs the ``dask`` extra (``pip install tessaline[dask]``: dask[distributed]
and pandas)::

    from tessaline.dask import replay_days, snapshot_days
    frame = replay_days(day_paths, ["midPrice"], every=100)   # nothing runs yet
    frame.compute()                                           # or frame.to_parquet(...)

The graph has three stages. (1) Every day's effect on the book
(`tessaline.book_effect`: its last write per level, its last trade, and
whether it opens with a snapshot) is read from an empty book, all days at
once, and so are its edges (`day_edges`: its first and last receive times and
update ids). (2) One small task checks that the days are in order
(`check_day_order`: a day out of order or given twice is a ValueError, a
break in the update ids between two days a warning) and folds the effects in
day order into the state each day starts from; it handles a few thousand
levels per day, so it is the only serial part and takes milliseconds. (3) Every day is replayed at once with
`tessaline.replay(..., start=state)`. The result equals replaying the days one
after the other, each from `final_book` of the one before, row for row and bit
for bit. Tasks are pure functions of the paths: a worker that dies is replaced
and its tasks run again with the same result.

Workers must be able to import tessaline and read the paths (install the wheel
on every machine and keep the recordings on a file system mounted at the same
path everywhere). Warnings the tasks raise on a distributed worker (rows that
do not decode, a damaged day, a break in the update ids) are raised again on
the client, as warnings there.
"""

from __future__ import annotations

import os
import pickle
import tempfile
import threading
import warnings
from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING, Any, TypeVar

import dask
import dask.dataframe as dd
import pandas as pd
from dask.delayed import Delayed

import tessaline
from tessaline._days import DayEdges, check_day_order, day_edges
from tessaline._replay import _checked_instrument, _checked_variables
from tessaline._sweep import SweepResult, _broadcast

if TYPE_CHECKING:
    from distributed import Client

__all__ = ["replay_days", "snapshot_days", "day_effects", "day_starts", "sweep_days"]

_HEADER = ",".join(tessaline._core.CSV_COLUMNS) + "\n"  # the core's columns, in its order


# ---------------------------------------------------------------- warnings
# A warning raised in a task on a distributed worker is shown on the worker's
# stderr only. Each task here runs with its thread marked, and the worker's
# showwarning (wrapped once per process) sends the marked threads' warnings
# to the clients, which raise them again (distributed's "warn" event, as
# distributed.warn sends it). Warnings of other code on the worker are left
# alone, and no filter is touched (catch_warnings is not safe across the
# threads of a worker).

_task_thread = threading.local()
_wrapping = threading.Lock()
T = TypeVar("T")


def _show_and_forward(shown: Callable[..., None]) -> Callable[..., None]:
    def showwarning(message: Warning | str, category: type[Warning], filename: str, lineno: int,
                    file: Any = None, line: str | None = None) -> None:
        worker = getattr(_task_thread, "worker", None)
        if worker is not None:
            worker.log_event("warn", {"message": pickle.dumps(message), "category": pickle.dumps(category)})
        shown(message, category, filename, lineno, file, line)

    showwarning.forwards_to_clients = True  # type: ignore[attr-defined]
    return showwarning


def _in_task(function: Callable[..., T], *args: Any) -> T:
    """`function(*args)` as a task: on a distributed worker, its warnings
    also go to the clients."""
    try:
        from distributed import get_worker

        worker = get_worker()
    except (ImportError, ValueError):  # not on a worker: the caller sees the warnings anyway
        return function(*args)
    with _wrapping:
        if not getattr(warnings.showwarning, "forwards_to_clients", False):
            warnings.showwarning = _show_and_forward(warnings.showwarning)
    _task_thread.worker = worker
    try:
        return function(*args)
    finally:
        _task_thread.worker = None


# ---------------------------------------------------------------- the tasks

def _effect(path: str, market: str | None = None, symbol: str | None = None) -> tessaline.BookEffect:
    return _in_task(lambda: tessaline.book_effect(path, market=market, symbol=symbol))


def _edges(path: str) -> DayEdges:
    return _in_task(day_edges, path)


def _starts(*effects: tessaline.BookEffect) -> list[tessaline.BookState | None]:
    """The state each day starts from: None for the first day and for a day
    that opens with a snapshot (it starts from an empty book anyway)."""
    starts: list[tessaline.BookState | None] = []
    state = tessaline.BookState()
    for index, effect in enumerate(effects):
        starts.append(None if index == 0 or effect.resets else state)
        state = state.then(effect)
    return starts


def _ends(*effects: tessaline.BookEffect) -> list[tessaline.BookState]:
    """The state each day ends in."""
    ends: list[tessaline.BookState] = []
    state = tessaline.BookState()
    for effect in effects:
        state = state.then(effect)
        ends.append(state)
    return ends


def _in_order(fold: Callable[..., T], edges: list[DayEdges], *effects: tessaline.BookEffect) -> T:
    """`fold(*effects)` once the days are known to be in order (ValueError
    for days out of order or given twice, a warning for a break in the
    update ids between two days)."""
    _in_task(check_day_order, edges)
    return fold(*effects)


def _replay_day(path: str, start: tessaline.BookState | None, variables: list[str], levels: int,
                every: int | None, market: str | None = None, symbol: str | None = None) -> pd.DataFrame:
    return _in_task(lambda: tessaline.replay(path, variables, levels=levels, every=every, start=start,
                                             market=market, symbol=symbol).to_pandas())


# ---------------------------------------------------------------- the graph

def _paths(paths: Sequence[str | os.PathLike[str]]) -> list[str]:
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be a sequence of paths, one per day, not a single path")
    texts = [os.fspath(path) for path in paths]
    for text in texts:
        if not isinstance(text, str):
            raise TypeError(f"paths must be str or os.PathLike of str, not {type(text).__name__}")
    if not texts:
        raise ValueError("paths is empty: give one path per day, in day order")
    # The workers open the files from their own working directories.
    return [os.path.abspath(text) for text in texts]


def _token(texts: list[str], *more: object) -> str:
    """Names the tasks of these files as they are now: a file rewritten since
    gets new task names, so a cluster never hands back results of its old
    content (the tasks are pure functions of the files)."""
    stamps: list[tuple[int, int] | None] = []
    for text in texts:
        try:
            status = os.stat(text)
            stamps.append((status.st_size, status.st_mtime_ns))
        except OSError:
            stamps.append(None)  # the error comes when the task runs
    return str(dask.base.tokenize(texts, stamps, *more))


def day_effects(paths: Sequence[str | os.PathLike[str]], *, market: str | None = None,
                symbol: str | None = None) -> list[Delayed]:
    """One delayed `book_effect` per day, all independent (of the instrument
    `market` and `symbol` pick, as in `tessaline.book_effect`)."""
    texts = _paths(paths)
    market, symbol = _checked_instrument(market, symbol)
    token = _token(texts, market, symbol)
    return [dask.delayed(_effect, pure=True)(text, market, symbol, dask_key_name=f"book-effect-{index}-{token}")
            for index, text in enumerate(texts)]


def _day_edges_of(paths: Sequence[str | os.PathLike[str]]) -> list[Delayed]:
    """One delayed `day_edges` per day, all independent."""
    texts = _paths(paths)
    token = _token(texts)
    return [dask.delayed(_edges, pure=True)(text, dask_key_name=f"day-edges-{index}-{token}")
            for index, text in enumerate(texts)]


def day_starts(paths: Sequence[str | os.PathLike[str]], *, market: str | None = None,
               symbol: str | None = None) -> list[Delayed]:
    """One delayed start state per day (None where the day needs none), from
    one task that checks the order of the days and folds their effects (of
    the instrument `market` and `symbol` pick)."""
    texts = _paths(paths)
    market, symbol = _checked_instrument(market, symbol)
    token = _token(texts, market, symbol)
    starts = dask.delayed(_in_order, pure=True, nout=len(texts))(
        _starts, _day_edges_of(texts), *day_effects(texts, market=market, symbol=symbol),
        dask_key_name=f"day-starts-{token}")
    return [starts[index] for index in range(len(texts))]


def _meta(variables: Sequence[str] | None, levels: int, every: int | None, market: str | None = None,
          symbol: str | None = None) -> pd.DataFrame:
    """The columns and types of a day's frame: the replay of a file without
    rows (this also checks the arguments before anything is scheduled)."""
    with tempfile.TemporaryDirectory(prefix="tessaline-meta-") as directory:
        empty = os.path.join(directory, "empty.csv")
        with open(empty, "w", encoding="ascii") as out:
            out.write(_HEADER)
        with warnings.catch_warnings():  # rowless on purpose
            warnings.filterwarnings("ignore", ".*: the file holds no data rows", RuntimeWarning)
            return tessaline.replay(empty, variables, levels=levels, every=every, market=market,
                                    symbol=symbol).to_pandas()


def replay_days(
    paths: Sequence[str | os.PathLike[str]],
    variables: Sequence[str] | None = None,
    *,
    levels: int = 0,
    every: int | None = None,
    market: str | None = None,
    symbol: str | None = None,
    client: Client | None = None,
) -> dd.DataFrame:
    """The columnar replay of consecutive daily files, each continued from
    the days before it, as a dask DataFrame with one partition per file in
    the order given.

    Partition i equals ``tessaline.replay(paths[i], variables, levels=levels,
    every=every, start=..., market=market, symbol=symbol).to_pandas()`` where
    start is the state the earlier files leave (a day that opens with a
    snapshot starts from an empty book); its `event` column counts that
    file's events from 0. `market` and `symbol` pick the one instrument of
    days that hold several, as in `tessaline.replay`, for every day (the
    states carried from day to day are that instrument's); the order of the
    days is judged as without them.
    Nothing runs until the frame is computed, on the scheduler active then
    (a distributed Client once one exists). With `client`, the frame is
    persisted on that cluster at once and backed by its results.

    Raises at once for unknown variables, bad `levels` / `every` or an
    unknown `market`; errors
    reading a file (a missing file, a file none of whose rows decodes) and
    days out of order or given twice (ValueError naming the pair, see
    `tessaline._days.check_day_order`) surface when the frame is computed. Rows
    that do not decode are skipped with a warning, and a break in the update
    ids between two days is a warning: raised on the client, from a
    distributed worker too. With `every`, each day is
    thinned on its own: where a day ends inside a step of the grid, that
    step keeps the day's last row as well as the next day's.
    """
    texts = _paths(paths)
    names = _checked_variables(variables)
    market, symbol = _checked_instrument(market, symbol)
    meta = _meta(names, levels, every, market, symbol)
    token = _token(texts, names, levels, every, market, symbol)
    starts = day_starts(texts, market=market, symbol=symbol)
    parts = [
        dask.delayed(_replay_day, pure=True)(text, starts[index], names, levels, every, market, symbol,
                                             dask_key_name=f"replay-day-{index}-{token}")
        for index, text in enumerate(texts)
    ]
    frame = dd.from_delayed(parts, meta=meta, verify_meta=False)
    if client is not None:
        frame = client.persist(frame)
    return frame


def snapshot_days(paths: Sequence[str | os.PathLike[str]], *, market: str | None = None, symbol: str | None = None,
                  client: Client | None = None) -> list[tessaline.BookState]:
    """The state (book and latest trade) every day ends in, computed now from
    the day effects alone (no day is replayed in full): with `client` on
    that cluster, else on the active Dask scheduler. `market` and `symbol`
    pick one instrument, as in `replay_days`."""
    texts = _paths(paths)
    market, symbol = _checked_instrument(market, symbol)
    token = _token(texts, market, symbol)
    ends = dask.delayed(_in_order, pure=True)(_ends, _day_edges_of(texts),
                                              *day_effects(texts, market=market, symbol=symbol),
                                              dask_key_name=f"day-ends-{token}")
    result: Any = client.compute(ends).result() if client is not None else ends.compute()
    return list(result)


# ---------------------------------------------------------------- sweeps

def _sweep_part(paths: list[str], arguments: dict[str, Any]) -> SweepResult:
    return _in_task(lambda: tessaline.sweep(paths, **arguments))


def sweep_days(
    paths: Sequence[str | os.PathLike[str]],
    *,
    bid_offset: Any,
    ask_offset: Any,
    qty: Any,
    max_position: Any,
    skew: Any = 0.0,
    client: Client | None = None,
    parts: int | None = None,
    **arguments: Any,
) -> SweepResult:
    """`tessaline.sweep` over consecutive days, its strategies split across
    the workers: each part replays every day once, in order, continuing the
    book and each of its strategies' position and balance from day to day
    (as `tessaline.sweep(paths, ...)` does), and the parts' results are put
    together into one table, as one sweep of all the strategies gives.

    `parts`: how many pieces the strategies are cut into (by default one per
    worker of `client`, or per core without one). The other arguments are
    `tessaline.sweep`'s; a 2-D `reference` is cut with the strategies.
    Runs now: with `client` on that cluster, else on the active Dask
    scheduler. Arguments that do not broadcast raise at once."""
    import numpy as np

    texts = _paths(paths)
    arrays = _broadcast(
        {"bid_offset": bid_offset, "ask_offset": ask_offset, "qty": qty, "skew": skew, "max_position": max_position}
    )
    strategies = len(arrays["qty"])
    if parts is None:
        parts = len(client.scheduler_info()["workers"]) if client is not None else (os.cpu_count() or 1)
    if isinstance(parts, bool) or not isinstance(parts, int) or parts < 1:
        raise ValueError(f"parts must be a positive integer, not {parts!r}")
    reference = arguments.get("reference", "mid")
    if not isinstance(reference, str):
        reference = np.asarray(reference, dtype=np.float64)
        if reference.ndim == 2 and reference.shape[0] != strategies:
            raise ValueError(f"reference has {reference.shape[0]} rows for {strategies} strategies: one row per strategy")
    edges = np.linspace(0, strategies, min(parts, strategies) + 1).astype(int)
    token = _token(texts, arrays, arguments)
    tasks = []
    for index, (low, high) in enumerate(zip(edges[:-1], edges[1:])):
        part = {**arguments, **{name: values[low:high] for name, values in arrays.items()}}
        if not isinstance(reference, str) and reference.ndim == 2:
            part["reference"] = reference[low:high]
        tasks.append(dask.delayed(_sweep_part, pure=True)(texts, part, dask_key_name=f"sweep-part-{index}-{token}"))
    results = client.gather(client.compute(tasks)) if client is not None else dask.compute(*tasks)
    return SweepResult.concatenated(list(results))
