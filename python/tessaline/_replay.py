"""The columnar replay: `replay` and `final_book`, and the result they return.

The reading and the replay run in the extension, without the interpreter
lock; this module checks the arguments, turns bad rows into warnings or
errors and wraps the columns (NumPy arrays that own the native memory) in a
`ReplayResult`, which hands them on to pandas, polars or any Arrow reader.
"""

from __future__ import annotations

import dataclasses
import enum
import operator
import os
import warnings
from collections.abc import Callable, Iterator, Sequence
from typing import TYPE_CHECKING, Any, Literal, NamedTuple, TypeVar, get_args

from tessaline import _core
from tessaline._paths import checked_recording_path, native_path

if TYPE_CHECKING:
    import numpy as np
    import pandas

# NumPy is imported by the calls that need it, so that `import tessaline`
# (the six replay and book classes) works without it.

# The metric names, in the order of the core's one table of them.
VARIABLES: tuple[str, ...] = _core.METRIC_NAMES

OnBadLines = Literal["warn", "raise", "skip"]
_ON_BAD_LINES: tuple[str, ...] = get_args(OnBadLines)
# The columns that hold a time, which to_pandas(index=...) can index by.
TimeKey = Literal["timestamp_of_receive", "event_time", "transaction_time", "grid_time"]
_SHOWN_BAD_LINES = 3


class EventKind(enum.IntEnum):
    """The `kind` column: what row of the file an event came from."""

    DEPTH_UPDATE = 0
    SNAPSHOT_LEVEL = 1
    TRADE = 2


class BookSide(enum.IntEnum):
    """The `side` column of `final_book`."""

    BID = 0
    ASK = 1


class BadLine(NamedTuple):
    """A row of the file that did not decode: its 1-based line number in the
    file, the line's text and why it failed."""

    line_number: int
    line: str
    message: str


@dataclasses.dataclass(frozen=True)
class BadLines:
    """How many rows did not decode, and the first few of them."""

    count: int
    first: tuple[BadLine, ...]


class ReplayResult:
    """Columns of equal length, in order, each a NumPy array: a table, like
    a DataFrame, and not a Mapping.

    `result["midPrice"]` gives a column without copying; `len(result)` is
    the number of rows, iterating gives the column names and `columns`
    lists them. `to_numpy()` (a dict of the arrays), `to_pandas()` and the
    Arrow PyCapsule stream interface (`pyarrow.table(result)`,
    `polars.DataFrame(result)`, DuckDB) hand the columns on. The coded
    columns (`kind`, `side`) are int8 codes in NumPy and categorical in
    every other export (pandas categoricals, Arrow dictionary arrays).
    """

    __slots__ = ("_columns", "_levels", "_categories", "_bad_lines", "_state")

    def __init__(
        self,
        columns: dict[str, np.ndarray],
        bad_lines: BadLines,
        *,
        levels: np.ndarray | None = None,
        categories: dict[str, list[str]] | None = None,
        state: _core.BookState | None = None,
    ) -> None:
        self._columns = columns
        self._levels = levels
        self._categories = categories or {}
        self._bad_lines = bad_lines
        self._state = state

    @property
    def bad_lines(self) -> BadLines:
        """How many rows did not decode, and the first few of them."""
        return self._bad_lines

    @property
    def state(self) -> _core.BookState | None:
        """final_book's: the BookState a replay of the next file starts from
        (None for replay, and for a book that no state can hold)."""
        return self._state

    @property
    def columns(self) -> list[str]:
        """The column names, in order."""
        return list(self._columns)

    def __getitem__(self, name: str) -> np.ndarray:
        return self._columns[name]

    def __iter__(self) -> Iterator[str]:
        return iter(self._columns)

    def __len__(self) -> int:
        for column in self._columns.values():
            return len(column)
        return 0

    def __contains__(self, name: object) -> bool:
        return name in self._columns

    def __repr__(self) -> str:
        return f"<ReplayResult rows={len(self)} columns={len(self._columns)} bad_lines={self.bad_lines.count}>"

    def to_numpy(self) -> dict[str, np.ndarray]:
        """The columns as a new dict of the same arrays (nothing is copied)."""
        return dict(self._columns)

    def levels_array(self) -> np.ndarray:
        """The book levels as one float64 array of shape (rows, 4, levels):
        [:, 0] ask prices, [:, 1] ask quantities, [:, 2] bid prices,
        [:, 3] bid quantities, level 1 first; NaN beyond a side's depth.
        The very memory behind the level columns, which are strided views
        into it."""
        if self._levels is None:
            raise ValueError("this result has no book levels: call replay(..., levels=N) with N > 0")
        return self._levels

    def to_pandas(self, index: TimeKey | None = None) -> pandas.DataFrame:
        """A pandas DataFrame of the columns, the coded ones (`kind`, `side`)
        as categoricals. Numbers are not copied where pandas can avoid it.

        index: a time column (`timestamp_of_receive`, `event_time`,
        `transaction_time`, or `grid_time` of a replay with `every`) to
        index the rows by, as a DatetimeIndex of datetime64[ms] in UTC (the
        recordings' times are milliseconds since the epoch); the column
        then leaves the columns, as with DataFrame.set_index."""
        import pandas

        if index is not None and index not in get_args(TimeKey):
            raise ValueError(f"index must be one of {', '.join(map(repr, get_args(TimeKey)))} or None, not {index!r}")
        if index is not None and index not in self._columns:
            raise ValueError(f"this result has no {index!r} column (grid_time comes with replay(..., every=N))")
        data: dict[str, Any] = {}
        for name, column in self._columns.items():
            categories = self._categories.get(name)
            if name == index:
                continue
            if categories is not None:
                data[name] = pandas.Categorical.from_codes(column, categories=pandas.Index(categories))
            else:
                data[name] = column
        frame = pandas.DataFrame(data, copy=False)
        if index is not None:
            times = self._columns[index].astype("datetime64[ms]")
            frame.index = pandas.DatetimeIndex(times, name=index).tz_localize("UTC")
        return frame

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
        """The columns as one Arrow record batch, through the Arrow C stream
        interface (numbers without copying, except the level columns, which
        are strided views of one block and are made contiguous first; `kind`
        and `side` dictionary-encoded: int8 codes and their names).

        requested_schema (a schema capsule): the columns cast to it, with
        pyarrow; a schema they cannot be cast to raises (pyarrow's error),
        and without pyarrow any requested schema raises NotImplementedError."""
        import numpy as np

        names = list(self._columns)
        arrays = [np.ascontiguousarray(column) for column in self._columns.values()]
        categories = [self._categories.get(name) for name in names]
        capsule = _core._arrow_stream(names, arrays, categories)
        if requested_schema is None:
            return capsule
        try:
            import pyarrow
        except ImportError:
            raise NotImplementedError(
                "ReplayResult exports its own schema only without pyarrow: pass requested_schema=None"
            ) from None
        table = pyarrow.RecordBatchReader._import_from_c_capsule(capsule).read_all()
        return table.cast(pyarrow.Schema._import_from_c_capsule(requested_schema)).__arrow_c_stream__()


def _checked_on_bad_lines(on_bad_lines: OnBadLines) -> bool:
    if on_bad_lines not in _ON_BAD_LINES:
        raise ValueError(f"on_bad_lines must be one of {', '.join(map(repr, _ON_BAD_LINES))}, not {on_bad_lines!r}")
    return on_bad_lines == "raise"


def _checked_variables(variables: Sequence[str] | None) -> list[str]:
    if variables is None:
        return list(VARIABLES)
    if isinstance(variables, str):
        raise TypeError("variables must be a list of names, not a single str: use [name]")
    names = list(variables)
    unknown = [name for name in names if name not in VARIABLES]
    if unknown:
        raise ValueError(f"unknown variable {unknown[0]!r}: choose from {', '.join(VARIABLES)}")
    repeated = sorted({name for name in names if names.count(name) > 1})
    if repeated:
        raise ValueError(f"variable {repeated[0]!r} is asked for twice: name each variable once")
    return names


def _checked_count(value: object, name: str, *, allow_none: bool, minimum: int) -> int:
    if value is None and allow_none:
        return 0
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an int, not bool")
    try:
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an int, not {type(value).__name__}") from None
    if number < minimum or number > 2**63 - 1:
        raise ValueError(f"{name} must be at least {minimum}, not {number}")
    return number


class _TqdmProgress:
    """A tqdm bar over the file's bytes, fed by the progress callback."""

    def __init__(self, path: str) -> None:
        from tqdm.auto import tqdm

        self._bar = tqdm(total=os.path.getsize(path), unit="B", unit_scale=True, desc=os.path.basename(path))

    def __call__(self, done: int, total: int) -> None:
        self._bar.total = total
        self._bar.update(done - self._bar.n)

    def close(self) -> None:
        self._bar.update(self._bar.total - self._bar.n)
        self._bar.close()


def _progress_callback(progress: bool | Callable[[int, int], object] | None, path: str) -> Any:
    if progress is None or progress is False:
        return None
    if progress is True:
        try:
            return _TqdmProgress(path)
        except ImportError:
            return None
    if not callable(progress):
        raise TypeError("progress must be None, True or a callable taking (bytes_done, bytes_total)")
    return progress


# The key columns of a replay, in order, before its metrics.
_KEY_COLUMNS = ("event", "timestamp_of_receive", "event_time", "transaction_time", "kind")
# What the extension's replays return: a load report and columns to take.
_Replayed = TypeVar("_Replayed", _core._ColumnarReplay, _core._FinalBook)


def _bad_lines_of(load: _core._LoadReport) -> BadLines:
    first = tuple(BadLine(bad.line_number, bad.line, bad.message) for bad in load.bad_lines)
    return BadLines(load.bad_line_count, first)


def _describe(bad: BadLines) -> str:
    shown = "; ".join(f"line {b.line_number}: {b.message} ({b.line[:120]!r})" for b in bad.first[:_SHOWN_BAD_LINES])
    return shown


def _checked_start(start: object) -> _core.BookState | None:
    if start is None or isinstance(start, _core.BookState):
        return start
    raise TypeError(
        f"start must be a BookState (final_book(previous).state, or compose(effects).state()), "
        f"not {type(start).__name__}"
    )


def _checked_instrument(market: object, symbol: object) -> tuple[str | None, str | None]:
    for value, name in ((market, "market"), (symbol, "symbol")):
        if value is not None and not isinstance(value, str):
            raise TypeError(f"{name} must be a str or None, not {type(value).__name__}")
    return market, symbol  # type: ignore[return-value]


def _warn_if_start_ignored(path: str, load: _core._LoadReport) -> None:
    if load.start_ignored:
        warnings.warn(
            f"{path}: the file opens with a depth snapshot, so it starts from an empty book and start= "
            "is ignored; pass start=None for such files",
            UserWarning,
            stacklevel=3,
        )


def _run(path: str, on_bad_lines: OnBadLines, progress: Any, call: Callable[[Any], _Replayed]) -> _Replayed:
    callback = _progress_callback(progress, path)
    try:
        raw = call(callback)
    finally:
        if isinstance(callback, _TqdmProgress):
            callback.close()
    _reported(path, raw.load, on_bad_lines)
    return raw


def _reported(path: str, load: _core._LoadReport, on_bad_lines: OnBadLines, stacklevel: int = 4) -> None:
    """Raises or warns for the rows of `load` (a load's report) that did not
    decode, as on_bad_lines says; `stacklevel` names the user's caller."""
    bad = _bad_lines_of(load)
    if load.stopped:
        first = bad.first[0]
        raise ValueError(
            f"{path}: line {first.line_number} does not decode: {first.message} ({first.line[:200]!r}); "
            "fix or remove the line, or pass on_bad_lines='warn' or 'skip' to go on without it"
        )
    if load.events == 0 and bad.count > 0:
        raise ValueError(
            f"{path}: none of the {bad.count} data rows decodes ({_describe(bad)}); "
            "replay reads header-mapped CSV files (plain text, gzip or Zstandard, with a header row naming the columns)"
        )
    if bad.count > 0 and on_bad_lines == "warn":
        warnings.warn(
            f"{path}: {bad.count} row(s) do not decode and were skipped: {_describe(bad)}; "
            "see result.bad_lines, or pass on_bad_lines='skip' to silence this",
            RuntimeWarning,
            stacklevel=stacklevel,
        )
    damage = load.stream_damage
    if load.events == 0 and bad.count == 0 and not damage:
        warnings.warn(f"{path}: the file holds no data rows", RuntimeWarning, stacklevel=stacklevel)
    if damage:
        # Rows are missing, not skipped: on_bad_lines='skip' does not silence it.
        text = f"{damage}: the rows after the damage are missing; the result holds the rows before it"
        if on_bad_lines == "raise":
            raise ValueError(text)
        warnings.warn(text, RuntimeWarning, stacklevel=stacklevel)


def _grid_time(receive: np.ndarray, every: int) -> np.ndarray:
    """The multiple of `every` each row's receive time rounds up to: the
    grid time a kept row stands for."""
    import numpy as np

    steps = np.floor_divide(receive, every)
    steps += receive != steps * every
    return steps * every


def replay(
    path: str | os.PathLike[str],
    variables: Sequence[str] | None = None,
    *,
    levels: int = 0,
    every: int | None = None,
    on_bad_lines: OnBadLines = "warn",
    progress: bool | Callable[[int, int], object] | None = None,
    start: _core.BookState | None = None,
    market: str | None = None,
    symbol: str | None = None,
) -> ReplayResult:
    """Replays a header-mapped recording and returns its metric rows as columns.

    The rows are those `OrderBookSessionSimulator.compute_variables` gives
    for the same file, with the same values, each keyed by `event` (its
    index among the file's decoded events), `timestamp_of_receive`,
    `event_time`, `transaction_time` (0 where the row kind has no such
    field) and `kind` (`EventKind`); then the requested metrics
    (`variables`, all eight when None), then with `levels=N` the top N
    levels of each side: ask_price_1..N, ask_qty_1..N, bid_price_1..N,
    bid_qty_1..N (NaN beyond a side's depth).

    every: keeps, for each multiple of `every` on the timestamp_of_receive
    axis (in the recording's unit), the last row at or before it: the last
    of each run of rows (in file order) whose time rounds up to the same
    multiple. Only the rows kept have their metrics computed, so only they
    can raise (volumeImbalance of a book with no volume). A `grid_time`
    column, after `kind`, holds that multiple for each row kept (the index
    of the resampled table: `to_pandas(index="grid_time")`).
    on_bad_lines: "warn" (one warning), "raise" (ValueError at the first
    row that does not decode) or "skip"; `result.bad_lines` tells either way.
    progress: True for a tqdm bar (when tqdm is installed), or a callable
    receiving (bytes_done, bytes_total) at most ten times a second.
    start: a `BookState` (`final_book(previous_file).state`) to continue
    from, as if the file followed the state's file directly; `event` still
    counts this file's events from 0. A file whose first depth rows are
    snapshot levels starts from an empty book anyway (a UserWarning says
    so). A state is one instrument's: the one `market`/`symbol` pick.
    market, symbol: the one instrument to replay in a file that holds
    several ("SPOT", "USD_M_FUTURES" or "COIN_M_FUTURES", and the Symbol
    cell); either alone suffices where it tells the instrument. Rows without
    a symbol (snapshot levels) belong to the one symbol their market's other
    rows name. A file of several instruments without them, a choice that
    picks none, and rows without a symbol in a market that names several
    raise ValueError naming the file and its instruments.

    The file is read and replayed without holding the interpreter lock;
    Ctrl-C stops it with KeyboardInterrupt. Nothing is written to the
    process's stdout or stderr. A file without data rows gives an empty
    result and a RuntimeWarning naming it; a UTF-8 byte order mark before
    the header is skipped. With `every`, the file is replayed as it is
    read: memory follows the rows kept and the book, not the file.
    """
    names = _checked_variables(variables)
    level_count = _checked_count(levels, "levels", allow_none=False, minimum=0)
    step = _checked_count(every, "every", allow_none=True, minimum=1)
    stop_at_first = _checked_on_bad_lines(on_bad_lines)
    seed = _checked_start(start)
    chosen_market, chosen_symbol = _checked_instrument(market, symbol)
    text = checked_recording_path(path)
    raw = _run(
        text,
        on_bad_lines,
        progress,
        lambda callback: _core._replay_columns(
            native_path(text), names, level_count, step, stop_at_first, callback, seed, chosen_market, chosen_symbol
        ),
    )
    _warn_if_start_ignored(text, raw.load)
    taken = raw.take_columns(names, level_count)
    columns: dict[str, np.ndarray] = {key: taken[key] for key in _KEY_COLUMNS}
    if step:
        columns["grid_time"] = _grid_time(columns["timestamp_of_receive"], step)
    for name in names:
        columns[name] = taken[name]
    level_block = taken.get("levels")
    if level_block is not None:
        for block, prefix in enumerate(("ask_price", "ask_qty", "bid_price", "bid_qty")):
            for level in range(level_count):
                columns[f"{prefix}_{level + 1}"] = level_block[:, block, level]
    return ReplayResult(
        columns,
        _bad_lines_of(raw.load),
        levels=level_block,
        categories={"kind": ["depth_update", "snapshot_level", "trade"]},
    )


def final_book(
    path: str | os.PathLike[str],
    *,
    on_bad_lines: OnBadLines = "warn",
    progress: bool | Callable[[int, int], object] | None = None,
    start: _core.BookState | None = None,
    market: str | None = None,
    symbol: str | None = None,
) -> ReplayResult:
    """Replays a header-mapped recording (snapshot levels, depth updates and
    trades) and returns the book it leaves as columns `side` (`BookSide`:
    bids first, then asks), `price` and `quantity`, each side best level
    first. `result.state` is the `BookState` to continue from (the book and
    the latest trade; None for a book that no state can hold: a NaN or
    infinite price, a NaN, infinite or negative quantity), for the
    next file's `start=`. Arguments, errors and the result behave as in
    `replay`."""
    stop_at_first = _checked_on_bad_lines(on_bad_lines)
    seed = _checked_start(start)
    chosen_market, chosen_symbol = _checked_instrument(market, symbol)
    text = checked_recording_path(path)
    raw = _run(
        text,
        on_bad_lines,
        progress,
        lambda callback: _core._final_book(
            native_path(text), stop_at_first, callback, seed, chosen_market, chosen_symbol
        ),
    )
    _warn_if_start_ignored(text, raw.load)
    return ReplayResult(raw.take_columns(), _bad_lines_of(raw.load), categories={"side": ["bid", "ask"]},
                        state=raw.state)
