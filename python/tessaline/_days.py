"""Days, not files: the effect of a recording on any book, and its composition.

A book is a map from (side, price) to quantity where the last write wins and
quantity 0 removes; the metrics read it and the latest trade. A file's effect
(its last write per level, its last trade, and whether it opens with a
snapshot) can be computed from an empty book, for every day at once, and the
effects then fold in file order into the state each day starts from.

A list of days is only meaningful in order: `day_edges` reads what the order
is judged by (a day's first and last receive times, the update ids at its two
ends) and `check_day_order` is the rule, for every operation that takes days.
"""

from __future__ import annotations

import dataclasses
import functools
import gzip
import zlib
import os
import warnings
from collections.abc import Iterable, Iterator, Sequence
from typing import IO, Any

from tessaline._core import (
    BookEffect,
    BookState,
    LastTrade,
    _book_effect,
    _book_effect_from_bytes,
    _book_state_from_bytes,
)
from tessaline._paths import checked_recording_path, native_path
from tessaline._replay import _checked_instrument

__all__ = ["book_effect", "compose", "DayEdges", "day_edges", "check_day_order", "check_days"]


def book_effect(
    path: str | os.PathLike[str], *, market: str | None = None, symbol: str | None = None
) -> BookEffect:
    """The effect of a header-mapped recording on any book, read once from an empty one.

    ``state.then(book_effect(path))`` is the state that replaying `path` from
    `state` ends in. A file whose first depth rows are snapshot levels resets
    (``effect.resets``): the state before it does not matter. Raises ValueError
    for a file that writes a level at a NaN price (no effect can stand for it)
    and for a file none of whose data rows decodes; a damaged compressed file
    gives the effect of the rows before the damage, with a RuntimeWarning.
    Rows that do not decode are skipped with a RuntimeWarning, as `replay`
    skips them; the file is read without holding the interpreter lock.
    `market` and `symbol` pick one instrument of a file that holds several,
    as in `replay` (and raise as there).
    """
    chosen_market, chosen_symbol = _checked_instrument(market, symbol)
    text = checked_recording_path(path)
    read = _book_effect(native_path(text), chosen_market, chosen_symbol)
    rows, bad_count, first, damage = read.rows, read.bad_rows, read.first_bad_message, read.stream_damage
    if rows == 0 and bad_count:
        raise ValueError(f"{text}: none of the {bad_count} data rows decodes (first: {first}); "
                         "book_effect reads header-mapped CSV files (plain text, gzip or Zstandard, "
                         "with a header row naming the columns)")
    if rows == 0 and not bad_count and not damage:
        warnings.warn(f"{text}: the file holds no data rows", RuntimeWarning, stacklevel=2)
    if bad_count:
        warnings.warn(f"{text}: {bad_count} row(s) do not decode and were skipped (first: {first})",
                      RuntimeWarning, stacklevel=2)
    if damage:
        warnings.warn(f"{damage}: the rows after the damage are missing; "
                      "the effect is that of the rows before it", RuntimeWarning, stacklevel=2)
    return read.effect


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


# The printed forms of the classes: the trade by its id, the book by its
# depth.
def _trade_repr(self: LastTrade) -> str:
    return (f"LastTrade(trade_id={self.trade_id}, transaction_time={self.transaction_time}, "
            f"is_buyer_market_maker={self.is_buyer_market_maker})")


def _trade_id(trade: LastTrade | None) -> str:
    return "None" if trade is None else str(trade.trade_id)


def _state_repr(self: BookState) -> str:
    return f"<BookState bids={len(self.bids)} asks={len(self.asks)} last_trade={_trade_id(self.last_trade)}>"


def _effect_repr(self: BookEffect) -> str:
    return (f"<BookEffect resets={self.resets} bids={len(self.bids)} asks={len(self.asks)} "
            f"last_trade={_trade_id(self.last_trade)}>")


LastTrade.__repr__ = _trade_repr  # type: ignore[method-assign,assignment]
BookState.__repr__ = _state_repr  # type: ignore[method-assign,assignment]
BookEffect.__repr__ = _effect_repr  # type: ignore[method-assign,assignment]


# ---------------------------------------------------------------------------
# The order of days

@dataclasses.dataclass(frozen=True)
class DayEdges:
    """What the order of a day among others is judged by.

    first_time / last_time: TimestampOfReceive of the day's first and last
    data rows (None when it has none that decodes). opens_with_snapshot: its
    first depth rows are snapshot levels (its update ids start afresh).
    first_update: (FirstUpdateId, FinalUpdateIdInLastStream) of its first
    depth update (the second None on spot); last_final_id: FinalUpdateId of
    its last depth update.
    """

    path: str
    market: str | None
    first_time: int | None
    last_time: int | None
    opens_with_snapshot: bool
    first_update: tuple[int, int | None] | None
    last_final_id: int | None

    def same_content(self, other: DayEdges) -> bool:
        return dataclasses.replace(self, path=other.path) == other and self.first_time is not None


_GZIP_MAGIC = b"\x1f\x8b"
_ZSTD_MAGIC = b"\x28\xb5\x2f\xfd"
_CHUNK = 1 << 20
_DEPTH_UPDATE = b"DIFFERENCE_DEPTH_STREAM"
_SNAPSHOT = b"DEPTH_SNAPSHOT"


def _is_zstd(magic: bytes) -> bool:
    # A frame, or a skippable frame (magic 0x184D2A50..5F) before one.
    return magic == _ZSTD_MAGIC or (len(magic) == 4 and magic[1:] == b"\x2a\x4d\x18" and magic[0] & 0xF0 == 0x50)


def _decompressed(raw: IO[bytes]) -> tuple[Any, tuple[type[Exception], ...]]:
    """A binary stream of the file's text, decompressed by its first bytes,
    and the errors that reading it raises where the stream is damaged."""
    magic = raw.read(4)
    raw.seek(0)
    if magic.startswith(_GZIP_MAGIC):
        return gzip.GzipFile(fileobj=raw), (EOFError, OSError, zlib.error)
    if _is_zstd(magic):
        import zstandard  # ImportError: see day_edges

        reader = zstandard.ZstdDecompressor().stream_reader(raw, read_across_frames=True)
        return reader, (zstandard.ZstdError, OSError)
    return raw, (OSError,)


_LONGEST_LINE = 1 << 24  # far above any real row: a longer "line" is not kept whole


def _blocks(stream: Any, damage: tuple[type[Exception], ...]) -> Iterator[bytes]:
    """The stream in blocks of whole lines, each starting at a line start,
    up to damage in the stream: the day's edges are then those of the rows
    before it, as the replay keeps them (and says so). Read a step at a time
    (read1), so that what decoded before the damage is kept."""
    read = getattr(stream, "read1", stream.read)
    carry = b""
    parts: list[bytes] = []
    size = 0
    damaged = False
    while True:
        try:
            chunk = read(_CHUNK)
        except damage:
            chunk, damaged = b"", True
        parts.append(chunk)
        size += len(chunk)
        if size < _CHUNK and chunk:
            continue
        data = carry + b"".join(parts)
        parts, size = [], 0
        end = data.rfind(b"\n") + 1
        if end:
            yield data[:end]
            carry = data[end:]
        else:
            carry = data if len(data) <= _LONGEST_LINE else b""
        if not chunk:
            break
    if carry and not damaged:  # a damaged stream's last piece of a line is no row
        yield carry


def _int(cell: bytes) -> int | None:
    try:
        return int(cell)
    except ValueError:
        return None


class _Columns:
    """The cells of a row by the header's column names."""

    def __init__(self, header: bytes) -> None:
        names = header.rstrip(b"\r").removeprefix(b"\xef\xbb\xbf").split(b",")
        self.index = {name.strip().decode("ascii", "replace"): i for i, name in enumerate(names)}

    def cell(self, line: bytes, name: str) -> bytes:
        cells = line.rstrip(b"\r").split(b",")
        index = self.index.get(name)
        return cells[index] if index is not None and index < len(cells) else b""


_LOOK_BACK = 1000  # lines tried from a block's end for one that decodes


def _last_value(block: bytes, columns: _Columns, name: str, prefix: bytes = b"") -> int | None:
    """The cell `name` of the block's last line that starts with `prefix`
    and has a whole number there (a bad row at the end is passed over)."""
    end = len(block)
    for _ in range(_LOOK_BACK):
        at = block.rfind(b"\n" + prefix, 0, end) + 1
        if at == 0 and not block.startswith(prefix):
            return None
        stop = block.find(b"\n", at, end)
        value = _int(columns.cell(block[at:] if stop < 0 else block[at:stop], name))
        if value is not None:
            return value
        if at == 0:
            return None
        end = at - 1
    return None


def _plain_tail(raw: IO[bytes], consumed: int, columns: _Columns) -> tuple[int | None, int | None]:
    """The last receive time and FinalUpdateId of a plain file past
    `consumed`, read backwards from its end in growing windows."""
    size = os.fstat(raw.fileno()).st_size
    window = _CHUNK
    while True:
        start = max(consumed, size - window)
        raw.seek(start)
        data = raw.read(size - start)
        if start > consumed:
            data = data[data.find(b"\n") + 1:]  # from the first whole line
        time = _last_value(data, columns, "TimestampOfReceive")
        final_id = _last_value(data, columns, "FinalUpdateId", _DEPTH_UPDATE + b",")
        if start == consumed or (time is not None and final_id is not None):
            return time, final_id
        window *= 8


def day_edges(path: str | os.PathLike[str]) -> DayEdges:
    """The edges of a header-mapped day (plain, gzip or Zstandard), read in
    one pass at the speed of decompression: only the rows at its two ends
    are decoded. Raises like `book_effect` for a path that names no file."""
    text = checked_recording_path(path)
    columns: _Columns | None = None
    market: str | None = None
    first_time: int | None = None
    opens_with_snapshot = False
    first_update: tuple[int, int | None] | None = None
    first_depth_seen = False
    head_done = False
    last_time: int | None = None
    last_final_id: int | None = None
    consumed = 0
    with open(text, "rb") as raw:
        try:
            stream, damage = _decompressed(raw)
        except ImportError:
            warnings.warn(f"{text}: the order of this day is not checked: reading a Zstandard day's first "
                          "and last rows needs the zstandard package (pip install zstandard)",
                          RuntimeWarning, stacklevel=2)
            return DayEdges(text, None, None, None, False, None, None)
        for block in _blocks(stream, damage):
            if not head_done:  # rows one by one only until the day's first depth row
                for line in block.split(b"\n"):
                    if columns is None:
                        if line.strip() and not line.startswith(b"#"):
                            columns = _Columns(line)
                        continue
                    if first_time is None and (time := _int(columns.cell(line, "TimestampOfReceive"))) is not None:
                        first_time = time
                        market = columns.cell(line, "Market").decode("ascii", "replace") or None
                    kind = line[: line.find(b",")]
                    if not first_depth_seen and kind in (_SNAPSHOT, _DEPTH_UPDATE):
                        first_depth_seen = True
                        opens_with_snapshot = kind == _SNAPSHOT
                        first = _int(columns.cell(line, "FirstUpdateId"))
                        if kind == _DEPTH_UPDATE and first is not None:
                            first_update = (first, _int(columns.cell(line, "FinalUpdateIdInLastStream")))
                    head_done = first_depth_seen and first_time is not None
                    if head_done:
                        break
            if columns is None:
                continue
            time = _last_value(block, columns, "TimestampOfReceive")
            last_time = last_time if time is None else time
            final_id = _last_value(block, columns, "FinalUpdateId", _DEPTH_UPDATE + b",")
            last_final_id = last_final_id if final_id is None else final_id
            consumed += len(block)
            if stream is raw and head_done:
                break  # a plain file's last rows are read from its end
        if stream is raw and head_done and columns is not None:
            time, final_id = _plain_tail(raw, consumed, columns)
            last_time = last_time if time is None else time
            last_final_id = last_final_id if final_id is None else final_id
    return DayEdges(text, market, first_time, last_time, opens_with_snapshot, first_update, last_final_id)


def check_day_order(days: Sequence[DayEdges]) -> None:
    """The rule for a list of days, in the order given.

    ValueError naming the pair for a file given twice (the same file, or the
    same content) and for days out of order (a day whose first row was
    received before the previous day's last). A warning (RuntimeWarning)
    naming the pair where the update ids do not run on from one day to the
    next (spot: FirstUpdateId is the previous FinalUpdateId + 1; futures:
    FinalUpdateIdInLastStream is the previous FinalUpdateId); a day that
    opens with a snapshot restarts its ids and is not checked.
    """
    seen: dict[tuple[int, int] | str, int] = {}
    for index, day in enumerate(days):
        try:
            status = os.stat(day.path)
            key: tuple[int, int] | str = (status.st_dev, status.st_ino)
        except OSError:
            key = os.path.abspath(day.path)
        if key in seen:
            raise ValueError(f"day {index} ({day.path}) is day {seen[key]} ({days[seen[key]].path}) "
                             "given twice")
        seen[key] = index
    for index in range(1, len(days)):
        before, day = days[index - 1], days[index]
        pair = f"day {index - 1} ({before.path}) and day {index} ({day.path})"
        if before.same_content(day):
            raise ValueError(f"{pair}: the same day given twice (the same rows at both ends)")
        if before.last_time is not None and day.first_time is not None and day.first_time < before.last_time:
            raise ValueError(f"{pair} are out of order: day {index} starts at TimestampOfReceive "
                             f"{day.first_time}, before day {index - 1} ends ({before.last_time})")
        _warn_if_ids_break(before, day, index, pair)


def _warn_if_ids_break(before: DayEdges, day: DayEdges, index: int, pair: str) -> None:
    if day.opens_with_snapshot or day.first_update is None or before.last_final_id is None:
        return
    if before.market is None or before.market != day.market:
        return
    spot = day.market.upper() == "SPOT"
    expected = before.last_final_id + 1 if spot else before.last_final_id
    found = day.first_update[0] if spot else day.first_update[1]
    if found is None or found == expected:
        return
    name = "FirstUpdateId" if spot else "FinalUpdateIdInLastStream"
    what = "a gap in the update ids" if found > expected else "update ids that overlap"
    warnings.warn(f"{pair}: {what}: day {index} opens with {name} {found}, "
                  f"{expected} was expected after the previous day's FinalUpdateId {before.last_final_id}",
                  RuntimeWarning, stacklevel=3)


def check_days(paths: Sequence[str | os.PathLike[str]]) -> list[DayEdges]:
    """`check_day_order` of the days' edges, read here one after the other."""
    edges = [day_edges(path) for path in paths]
    check_day_order(edges)
    return edges
