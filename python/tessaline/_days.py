"""Days, not files: the effect of a recording on any book, and its composition.

A book is a map from (side, price) to quantity where the last write wins and
quantity 0 removes; the metrics read it and the latest trade. A file's effect
(its last write per level, its last trade, and whether it opens with a
snapshot) can be computed from an empty book, for every day at once, and the
effects then fold in file order into the state each day starts from.
"""

from __future__ import annotations

import functools
import os
import warnings
from collections.abc import Iterable

from tessaline._core import (
    BookEffect,
    BookState,
    _book_effect,
    _book_effect_from_bytes,
    _book_state_from_bytes,
)
from tessaline._paths import checked_recording_path, native_path

__all__ = ["book_effect", "compose"]


def book_effect(path: str | os.PathLike[str]) -> BookEffect:
    """The effect of a header-mapped recording on any book, read once from an empty one.

    ``state.then(book_effect(path))`` is the state that replaying `path` from
    `state` ends in. A file whose first depth rows are snapshot levels resets
    (``effect.resets``): the state before it does not matter. Raises ValueError
    for a file that writes a level at a NaN price (no effect can stand for it)
    and for a file none of whose data rows decodes; a damaged compressed file
    gives the effect of the rows before the damage, with a RuntimeWarning.
    Rows that do not decode are skipped with a RuntimeWarning, as `replay`
    skips them; the file is read without holding the interpreter lock.
    """
    text = checked_recording_path(path)
    effect, rows, bad_count, first_bad, damage = _book_effect(native_path(text))
    first = first_bad.decode("utf-8", errors="replace")
    if rows == 0 and bad_count:
        raise ValueError(f"{text}: none of the {bad_count} data rows decodes (first: {first}); "
                         "book_effect reads header-mapped CSV files (plain text, gzip or Zstandard, "
                         "with a header row naming the columns)")
    if bad_count:
        warnings.warn(f"{text}: {bad_count} row(s) do not decode and were skipped (first: {first})",
                      RuntimeWarning, stacklevel=2)
    if damage:
        warnings.warn(f"{damage.decode('utf-8', errors='replace')}: the rows after the damage are missing; "
                      "the effect is that of the rows before it", RuntimeWarning, stacklevel=2)
    return effect


def compose(items: Iterable[BookState | BookEffect]) -> BookState | BookEffect:
    """Effects (and states) in file order folded into one, left to right.

    The result is a BookState when any item is a state (a state stands for
    itself: what came before it does not matter), else a BookEffect (its
    ``state()`` is the book it leaves on an empty one); an empty sequence
    gives the empty BookState. Composition is associative, so the fold may be
    split anywhere (a prefix scan, a tree).
    """
    items = list(items)
    for item in items:
        if not isinstance(item, (BookState, BookEffect)):
            raise TypeError(f"compose() takes BookState and BookEffect items, not {type(item).__name__}")
    if not items:
        return BookState()
    return functools.reduce(_then, items)


def _then(done: BookState | BookEffect, item: BookState | BookEffect) -> BookState | BookEffect:
    if isinstance(item, BookState):
        return item
    return done.then(item)


# What pickle calls to rebuild a state or an effect from its bytes (the
# classes' __reduce__ names these).
def state_from_bytes(data: bytes) -> BookState:
    return _book_state_from_bytes(data)


def effect_from_bytes(data: bytes) -> BookEffect:
    return _book_effect_from_bytes(data)
