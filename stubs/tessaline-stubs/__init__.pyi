"""Type stub of the tessaline extension module.

Replays recorded exchange market data (CSV) through a limit order book and
measures the book after every event. The module holds the six classes of the
extension, its version string, then what continues a replay across files
(``BookState``, ``BookEffect``, ``book_effect``, ``compose``), then the
columnar replay for research (``replay``, ``final_book`` and the classes of
their results) and ``check`` with its ``RecordingReport``. The Dask helpers
live in the submodule ``tessaline.dask``.

Console output of the module (timing lines, the book dump, reports of rows that
do not decode) goes to the process's native standard output and standard
error, not through ``sys.stdout`` / ``sys.stderr``. The columnar replay writes
nothing there.

Every path argument takes a ``str`` (encoded with the file-system encoding
and its error handler, as ``open()`` does, so names that are not valid UTF-8
work too), ``bytes`` or any ``os.PathLike``.
"""

import dataclasses
import enum
import os
from collections.abc import Callable, Iterable, Iterator, Mapping, Sequence
from typing import Any, NamedTuple

import numpy
import numpy as np
import numpy.typing
import numpy.typing as npt
import pandas

__version__: str

class OrderBookEntry:
    """One price level of one side of a book: a depth-update level or a
    snapshot level. Made with every field at its default (0, 0.0, False, "");
    fields are set by assignment."""

    def __init__(self) -> None: ...
    timestamp_of_receive: int
    stream: str
    event_type: str
    event_time: int
    transaction_time: int
    symbol: str
    first_update_id: int
    final_update_id: int
    final_update_id_in_last_stream: int
    is_ask: bool
    price: float
    quantity: float
    ps_unknown_field: str
    def __repr__(self) -> str:
        """``<OrderBookEntry price=... qty=... is_ask=0|1>``"""
    def to_list(self) -> list[int | str | float]:
        """The thirteen field values in field order; ``is_ask`` as the int 0 or 1.

        Raises ``UnicodeDecodeError`` when a text field is not valid UTF-8."""
    @property
    def field_names(self) -> list[str]:
        """The thirteen field names, in the order of ``to_list()``."""

class OrderBook:
    """A book built by hand: asks ascending, bids descending, best first.

    The book refers to the entries given to ``add_order`` (it does not copy
    them) and keeps each of them alive as long as the book."""

    def __init__(self) -> None: ...
    def add_order(self, arg0: OrderBookEntry, /) -> None:
        """Dodaje lub usuwa zlecenie

        A non-zero quantity inserts the level or replaces the level at the same
        price; a zero quantity removes the level at that price."""
    def print_order_book(self) -> None:
        """Wypisuje stan orderbooka

        Writes the coloured dump to the process's standard output."""
    @property
    def asks(self) -> list[OrderBookEntry]:
        """Ask levels, lowest price first: the very entries that were added."""
    @property
    def bids(self) -> list[OrderBookEntry]:
        """Bid levels, highest price first: the very entries that were added."""

class FinalOrderBookSnapshot:
    """The book left at the end of ``compute_final_depth_snapshot``, as copies
    of its levels."""

    def __init__(self) -> None: ...
    @property
    def bids(self) -> list[OrderBookEntry]:
        """Bid levels, highest price first."""
    @property
    def asks(self) -> list[OrderBookEntry]:
        """Ask levels, lowest price first."""
    def __repr__(self) -> str:
        """``<FinalOrderBookSnapshot bids=N asks=M>``"""

class OrderBookMetricsEntry:
    """One row of metrics. No constructor: calling ``OrderBookMetricsEntry()``
    raises ``TypeError``."""

    @property
    def best_ask(self) -> float: ...
    @property
    def best_bid(self) -> float: ...
    @property
    def mid_price(self) -> float: ...
    @property
    def best_volume_imbalance(self) -> float: ...
    @property
    def queue_imbalance(self) -> float: ...
    @property
    def volume_imbalance(self) -> float: ...
    @property
    def gap(self) -> float: ...
    @property
    def is_aggressor_ask(self) -> bool: ...

class OrderBookMetrics:
    """A table of metric rows with its column names (camel-case variable names)."""

    def __init__(self, variables: list[str]) -> None: ...
    def to_csv(self, path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> None:
        """Zapisuje metryki do pliku CSV

        Writes a header line of the variable names, then one line per row. An
        unopenable path is reported on standard error; nothing is raised."""
    @property
    def entries(self) -> list[OrderBookMetricsEntry]:
        """Lista wpisów OrderBookMetricsEntry"""

class OrderBookSessionSimulator:
    """Replays one recorded CSV file per call; holds no state between calls."""

    def __init__(self) -> None: ...
    def compute_backtest(
        self,
        csv_path: str | bytes | os.PathLike[str] | os.PathLike[bytes],
        variables: list[str],
        python_callback: object = None,
    ) -> None:
        """Uruchamia backtest; zwraca void

        Replays a header-mapped file and prints three timing lines.
        ``variables`` and ``python_callback`` are accepted and not used.
        Raises ``RuntimeError`` when the file cannot be opened."""
    def compute_final_depth_snapshot(
        self, csv_path: str | bytes | os.PathLike[str] | os.PathLike[bytes]
    ) -> FinalOrderBookSnapshot:
        """Zwraca FinalOrderBookSnapshot

        Replays a positional file (layout chosen by its file name) and returns
        the book's levels. Never raises: a failure is reported on standard
        error as ``Exception: ...`` and an empty snapshot is returned."""
    def compute_variables(
        self, csv_path: str | bytes | os.PathLike[str] | os.PathLike[bytes], variables: list[str]
    ) -> list[list[float | int]]:
        """Oblicza metryki z pliku CSV i zwraca listę list wartości

        Replays a header-mapped file and returns one row per event after which
        both sides hold two or more levels and a trade has been seen, one value
        per name of ``variables`` (bestAsk, bestBid, midPrice, gap,
        bestVolumeImbalance, queueImbalance, volumeImbalance: float;
        isAggressorAsk: int 0 or 1). Prints three timing lines and writes the
        rows to the module's diagnostic CSV path.

        Raises ``RuntimeError`` for a file that cannot be opened, a metric that
        cannot be computed, or an unknown variable name."""

class LastTrade:
    """The latest trade of a book state (its numbers; text cells are not kept)."""

    @property
    def timestamp_of_receive(self) -> int: ...
    @property
    def event_time(self) -> int: ...
    @property
    def transaction_time(self) -> int: ...
    @property
    def trade_id(self) -> int: ...
    @property
    def price(self) -> float: ...
    @property
    def quantity(self) -> float: ...
    @property
    def is_buyer_market_maker(self) -> bool: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __repr__(self) -> str: ...

class BookState:
    """What a replay needs to continue: the book's levels and the latest trade.

    ``BookState()`` is the empty book; ``BookState(bids, asks)`` one of these
    levels ((n, 2) price and quantity rows, best first) and no trade. Compares
    equal by value, pickles to 16 bytes a level, and belongs to no file.
    ``final_book(path).state`` gives the state a file leaves."""

    def __init__(self, bids: object = None, asks: object = None) -> None: ...
    @property
    def bids(self) -> numpy.typing.NDArray[numpy.float64]:
        """Bid levels as an (n, 2) array of price and quantity, best (highest) first."""
    @property
    def asks(self) -> numpy.typing.NDArray[numpy.float64]:
        """Ask levels as an (n, 2) array of price and quantity, best (lowest) first."""
    @property
    def last_trade(self) -> LastTrade | None:
        """The latest trade, or None before any."""
    def then(self, next: BookEffect) -> BookState:
        """The state after a file with effect ``next`` is replayed from this state."""
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __repr__(self) -> str: ...
    def __reduce__(self) -> tuple[object, tuple[bytes]]: ...

class BookEffect:
    """What one file does to any book: its last write to every price it touches
    (quantity 0 removes), its last trade, and whether it opens with a snapshot
    (``resets``: the state before it is dropped). Effects compose in file
    order, exactly and associatively."""

    def __init__(self, state: BookState) -> None:
        """The effect that replaces any state with ``state``."""
    @property
    def resets(self) -> bool: ...
    @property
    def bids(self) -> numpy.typing.NDArray[numpy.float64]:
        """Last writes to bid prices, (n, 2) price and quantity, best first."""
    @property
    def asks(self) -> numpy.typing.NDArray[numpy.float64]:
        """Last writes to ask prices, (n, 2) price and quantity, best first."""
    @property
    def last_trade(self) -> LastTrade | None: ...
    def then(self, next: BookEffect) -> BookEffect:
        """This effect followed by ``next``, as one effect."""
    def state(self) -> BookState:
        """The state this effect leaves on an empty book."""
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __repr__(self) -> str: ...
    def __reduce__(self) -> tuple[object, tuple[bytes]]: ...

def book_effect(path: str | os.PathLike[str]) -> BookEffect:
    """The effect of a header-mapped recording on any book, read once from an
    empty one: ``state.then(book_effect(path))`` is the state that replaying
    ``path`` from ``state`` ends in. ValueError for a file that writes a level
    at a NaN price; rows that do not decode are skipped with a RuntimeWarning."""

def compose(items: Iterable[BookState | BookEffect]) -> BookState | BookEffect:
    """Effects (and states) in file order folded into one: a BookState when
    any item is a state, else a BookEffect; the empty BookState for none."""

class BadLine(NamedTuple):
    """A row that did not decode: its 1-based line number, the line, why."""

    line_number: int
    line: str
    message: str

@dataclasses.dataclass(frozen=True)
class BadLines:
    """How many rows did not decode, and the first few of them."""

    count: int
    first: tuple[BadLine, ...]

class BookSide(enum.IntEnum):
    """The ``side`` column of ``final_book``."""

    BID = 0
    ASK = 1

class EventKind(enum.IntEnum):
    """The ``kind`` column: what row of the file an event came from."""

    DEPTH_UPDATE = 0
    SNAPSHOT_LEVEL = 1
    TRADE = 2

class ReplayResult(Mapping[str, npt.NDArray[Any]]):
    """Columns of equal length, in order, each a NumPy array. ``len()`` is
    the number of rows; iterating gives the column names."""

    bad_lines: BadLines
    state: BookState | None
    """final_book's: the state a replay of the next file starts from (None
    for replay's results, and for a book holding a NaN price)."""
    def __init__(
        self,
        columns: dict[str, npt.NDArray[Any]],
        bad_lines: BadLines,
        *,
        levels: npt.NDArray[np.float64] | None = None,
        categories: dict[str, list[str]] | None = None,
    ) -> None: ...
    @property
    def columns(self) -> list[str]:
        """The column names, in order."""
    def __getitem__(self, name: str) -> npt.NDArray[Any]: ...
    def __iter__(self) -> Iterator[str]: ...
    def __len__(self) -> int: ...
    def __contains__(self, name: object) -> bool: ...
    def to_numpy(self) -> dict[str, npt.NDArray[Any]]:
        """The columns as a new dict of the same arrays (nothing is copied)."""
    def levels_array(self) -> npt.NDArray[np.float64]:
        """The book levels as one (rows, 4, levels) view: ask prices, ask
        quantities, bid prices, bid quantities."""
    def to_pandas(self) -> pandas.DataFrame:
        """A pandas DataFrame of the columns (``kind``, ``side`` categorical)."""
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
        """The columns as one Arrow record batch (Arrow PyCapsule interface)."""

def final_book(
    path: str | os.PathLike[str],
    *,
    on_bad_lines: str = "warn",
    progress: bool | Callable[[int, int], object] | None = None,
    start: BookState | None = None,
) -> ReplayResult:
    """The book a header-mapped recording leaves: columns side, price, quantity;
    ``.state`` to continue from. ``start``: the state the file continues."""

def replay(
    path: str | os.PathLike[str],
    variables: Sequence[str] | None = None,
    *,
    levels: int = 0,
    every: int | None = None,
    on_bad_lines: str = "warn",
    progress: bool | Callable[[int, int], object] | None = None,
    start: BookState | None = None,
) -> ReplayResult:
    """Replays a header-mapped recording; the metric rows as keyed columns.
    ``start``: the state the file continues (``final_book(previous).state``);
    a file that opens with a snapshot ignores it, with a UserWarning."""

# ---------------------------------------------------------------- tessaline.check
# The report's parts are read-only classes of the extension, reached through its fields.

class _BadRow:
    @property
    def line(self) -> int: ...
    @property
    def text(self) -> str: ...
    @property
    def message(self) -> str: ...
    def to_dict(self) -> dict[str, Any]: ...
    def __repr__(self) -> str: ...

class _RowCounts:
    @property
    def snapshot_levels(self) -> int: ...
    @property
    def depth_update_rows(self) -> int: ...
    @property
    def depth_messages(self) -> int: ...
    @property
    def trades(self) -> int: ...
    def to_dict(self) -> dict[str, Any]: ...
    def __repr__(self) -> str: ...

class _UpdateIdFinding:
    @property
    def kind(self) -> str: ...
    @property
    def line(self) -> int: ...
    @property
    def expected(self) -> int: ...
    @property
    def found(self) -> int: ...
    @property
    def missing(self) -> int | None: ...
    def to_dict(self) -> dict[str, Any]: ...
    def __repr__(self) -> str: ...

class _UpdateIds:
    @property
    def gaps(self) -> int: ...
    @property
    def ids_missing(self) -> int: ...
    @property
    def overlaps(self) -> int: ...
    @property
    def repeated(self) -> int: ...
    @property
    def out_of_order(self) -> int: ...
    @property
    def inverted(self) -> int: ...
    @property
    def examples(self) -> list[_UpdateIdFinding]: ...
    @property
    def breaks(self) -> int: ...
    def to_dict(self) -> dict[str, Any]: ...
    def __repr__(self) -> str: ...

class _Snapshots:
    @property
    def count(self) -> int: ...
    @property
    def lines(self) -> list[int]: ...
    @property
    def messages_before_first(self) -> int: ...
    def to_dict(self) -> dict[str, Any]: ...
    def __repr__(self) -> str: ...

class _LineValue:
    @property
    def line(self) -> int: ...
    @property
    def value(self) -> int: ...
    def to_dict(self) -> dict[str, Any]: ...
    def __repr__(self) -> str: ...

class _TimeChecks:
    @property
    def steps_back(self) -> int: ...
    @property
    def largest_step_back(self) -> int: ...
    @property
    def step_back_examples(self) -> list[_LineValue]: ...
    @property
    def delay_samples(self) -> int: ...
    @property
    def delay_min(self) -> int | None: ...
    @property
    def delay_median(self) -> int | None: ...
    @property
    def delay_p99(self) -> int | None: ...
    @property
    def delay_max(self) -> int | None: ...
    @property
    def longest_silence(self) -> int: ...
    @property
    def longest_silence_line(self) -> int | None: ...
    def to_dict(self) -> dict[str, Any]: ...
    def __repr__(self) -> str: ...

class _TradeChecks:
    @property
    def repeats(self) -> int: ...
    @property
    def jumps(self) -> int: ...
    @property
    def ids_missing(self) -> int: ...
    @property
    def repeat_examples(self) -> list[_LineValue]: ...
    @property
    def jump_examples(self) -> list[_LineValue]: ...
    def to_dict(self) -> dict[str, Any]: ...
    def __repr__(self) -> str: ...

class _Stretch:
    @property
    def length(self) -> int: ...
    @property
    def start_line(self) -> int | None: ...
    def to_dict(self) -> dict[str, Any]: ...
    def __repr__(self) -> str: ...

class _BookHealth:
    @property
    def crossed_inside_message(self) -> int: ...
    @property
    def crossed_at_message_end(self) -> int: ...
    @property
    def crossed_at_message_end_lines(self) -> list[int]: ...
    @property
    def longest_crossed(self) -> _Stretch: ...
    @property
    def empty_side_message_ends(self) -> int: ...
    @property
    def longest_empty_side(self) -> _Stretch: ...
    def to_dict(self) -> dict[str, Any]: ...
    def __repr__(self) -> str: ...

class _SymbolReport:
    @property
    def market(self) -> str: ...
    @property
    def symbol(self) -> str: ...
    @property
    def rows(self) -> _RowCounts: ...
    @property
    def update_ids(self) -> _UpdateIds: ...
    @property
    def snapshots(self) -> _Snapshots: ...
    @property
    def time(self) -> _TimeChecks: ...
    @property
    def trades(self) -> _TradeChecks: ...
    @property
    def book(self) -> _BookHealth: ...
    @property
    def clean(self) -> bool: ...
    def findings(self) -> list[str]: ...
    def to_dict(self) -> dict[str, Any]: ...
    def __repr__(self) -> str: ...

class RecordingReport:
    """What ``tessaline.check`` found in one file (read-only)."""
    @property
    def path(self) -> str: ...
    @property
    def bytes(self) -> int: ...
    @property
    def lines(self) -> int: ...
    @property
    def rows(self) -> int: ...
    @property
    def bad_rows(self) -> int: ...
    @property
    def bad_row_examples(self) -> list[_BadRow]: ...
    @property
    def stream_damage(self) -> str | None: ...
    @property
    def file_findings(self) -> list[str]: ...
    @property
    def symbols(self) -> list[_SymbolReport]: ...
    @property
    def clean(self) -> bool: ...
    def to_dict(self) -> dict[str, Any]: ...
    def __repr__(self) -> str: ...
    def __str__(self) -> str: ...

def check(path: str | os.PathLike[str]) -> RecordingReport:
    """Checks a header-mapped recording in one pass: update-id continuity,
    snapshots, receive-time order and delays, trade ids and the replayed book,
    per market and symbol. Raises ``RuntimeError`` when the file cannot be
    opened."""
