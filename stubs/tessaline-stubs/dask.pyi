"""Type stub of tessaline.dask: days of a recording replayed on Dask, each
continued from the book the days before it left (needs the ``dask`` extra)."""

import os
from collections.abc import Sequence

import dask.dataframe
from dask.delayed import Delayed
from distributed import Client

from tessaline import BookState

__all__ = ["replay_days", "snapshot_days", "day_effects", "day_starts"]

def day_effects(paths: Sequence[str | os.PathLike[str]]) -> list[Delayed]:
    """One delayed ``book_effect`` per day, all independent."""

def day_starts(paths: Sequence[str | os.PathLike[str]]) -> list[Delayed]:
    """One delayed start state per day (None where the day needs none)."""

def replay_days(
    paths: Sequence[str | os.PathLike[str]],
    variables: Sequence[str] | None = None,
    *,
    levels: int = 0,
    every: int | None = None,
    client: Client | None = None,
) -> dask.dataframe.DataFrame:
    """The columnar replay of consecutive daily files, each continued from the
    days before it: one partition per file, in order. Lazy unless ``client``
    is given (then persisted on it)."""

def snapshot_days(paths: Sequence[str | os.PathLike[str]], *, client: Client | None = None) -> list[BookState]:
    """The state every day ends in, from the day effects alone."""
