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
from dataclasses import dataclass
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
# The report's parts are plain frozen dataclasses, reached through its fields.

@dataclass(frozen=True)
class _BadRow:
    line: int
    text: str
    message: str

@dataclass(frozen=True)
class _RowCounts:
    snapshot_levels: int
    depth_update_rows: int
    depth_messages: int
    trades: int

@dataclass(frozen=True)
class _UpdateIdFinding:
    kind: str
    line: int
    expected: int
    found: int
    missing: int | None

@dataclass(frozen=True)
class _UpdateIds:
    gaps: int
    ids_missing: int
    overlaps: int
    repeated: int
    out_of_order: int
    inverted: int
    examples: list[_UpdateIdFinding]
    @property
    def breaks(self) -> int: ...

@dataclass(frozen=True)
class _Snapshots:
    count: int
    lines: list[int]
    messages_before_first: int

@dataclass(frozen=True)
class _LineValue:
    line: int
    value: int

@dataclass(frozen=True)
class _TimeChecks:
    steps_back: int
    largest_step_back: int
    step_back_examples: list[_LineValue]
    delay_samples: int
    delay_min: int | None
    delay_median: int | None
    delay_p99: int | None
    delay_max: int | None
    longest_silence: int
    longest_silence_line: int | None

@dataclass(frozen=True)
class _TradeChecks:
    repeats: int
    jumps: int
    ids_missing: int
    repeat_examples: list[_LineValue]
    jump_examples: list[_LineValue]

@dataclass(frozen=True)
class _Stretch:
    length: int
    start_line: int | None

@dataclass(frozen=True)
class _BookHealth:
    crossed_inside_message: int
    crossed_at_message_end: int
    crossed_at_message_end_lines: list[int]
    longest_crossed: _Stretch
    empty_side_message_ends: int
    longest_empty_side: _Stretch

@dataclass(frozen=True)
class _SymbolReport:
    market: str
    symbol: str
    rows: _RowCounts
    update_ids: _UpdateIds
    snapshots: _Snapshots
    time: _TimeChecks
    trades: _TradeChecks
    book: _BookHealth
    clean: bool
    def findings(self) -> list[str]: ...

@dataclass(frozen=True)
class RecordingReport:
    """What ``tessaline.check`` found in one file (a frozen dataclass)."""
    path: str
    bytes: int
    lines: int
    rows: int
    bad_rows: int
    bad_row_examples: list[_BadRow]
    stream_damage: str | None
    symbols: list[_SymbolReport]
    clean: bool
    def to_dict(self) -> dict[str, Any]: ...

def check(path: str | os.PathLike[str]) -> RecordingReport:
    """Checks a header-mapped recording in one pass: update-id continuity,
    snapshots, receive-time order and delays, trade ids and the replayed book,
    per market and symbol. Raises ``RuntimeError`` when the file cannot be
    opened."""

# ---------------------------------------------------------------- tessaline.Backtest

class _Order(NamedTuple):
    order_id: int
    status: str
    side: str
    kind: str
    price: float
    quantity: float
    leaves: float
    executed_quantity: float
    executed_price: float
    queue_ahead: float
    cancel_sent: bool
    sent_time: int
    update_time: int

class Backtest:
    """Orders against one instrument's replayed book: matching after every
    row at exchange time, the strategy's view at local time, latencies,
    queue models, fees, position and PnL."""

    market: str
    symbol: str
    clock_offset: int | list[int]
    contract: str
    def __init__(
        self,
        path_or_paths: str | os.PathLike[str] | Sequence[str | os.PathLike[str]],
        *,
        tick_size: float,
        lot_size: float,
        contract: str | None = None,
        contract_size: float | None = None,
        maker_fee: float = 0.0,
        taker_fee: float = 0.0,
        initial_balance: float = 0.0,
        order_latency: tuple[int, int] = (0, 0),
        feed_latency: str | int = "recorded",
        queue: str | PowerQueue | LogQueue = "risk_averse",
        partial_fills: bool = False,
        funding: Iterable[tuple[int, float]] | None = None,
        market: str | None = None,
        symbol: str | None = None,
        start: object = None,
    ) -> None: ...
    def elapse(self, duration: int) -> bool: ...
    def wait(self, timeout: int | None = None) -> bool: ...
    @property
    def now(self) -> int: ...
    @property
    def best_bid(self) -> float: ...
    @property
    def best_ask(self) -> float: ...
    @property
    def best_bid_qty(self) -> float: ...
    @property
    def best_ask_qty(self) -> float: ...
    def depth(self, n: int) -> npt.NDArray[np.float64]: ...
    def qty_at(self, price: float, side: str | BookSide) -> float: ...
    def trades(self) -> ReplayResult: ...
    def buy(self, order_id: int, price: float, qty: float, *, tif: str = "GTC", kind: str = "limit") -> None: ...
    def sell(self, order_id: int, price: float, qty: float, *, tif: str = "GTC", kind: str = "limit") -> None: ...
    def cancel(self, order_id: int) -> None: ...
    @property
    def orders(self) -> list[_Order]: ...
    @property
    def position(self) -> float: ...
    @property
    def balance(self) -> float: ...
    @property
    def fees(self) -> float: ...
    @property
    def equity(self) -> float: ...
    def result(self) -> BacktestResult: ...

class BacktestResult:
    """``fills`` and ``records`` as columns (as ReplayResult), and ``stats()``."""

    fills: ReplayResult
    records: ReplayResult
    def __init__(self, raw: dict[str, Any]) -> None: ...
    def stats(self) -> BacktestStats: ...
    def plot(self) -> Any: ...

@dataclass(frozen=True)
class BacktestStats:
    """The summary of a run (a frozen dataclass)."""
    net_pnl: float
    gross_pnl: float
    fees: float
    funding: float
    fills: int
    maker_share: float
    traded_quantity: float
    traded_value: float
    largest_position: float
    max_drawdown: float
    sharpe: float
    def to_dict(self) -> dict[str, float]: ...

@dataclass(frozen=True)
class LogQueue:
    """The probabilistic queue estimate with f(x) = log(1 + x), norm 1 or 2."""
    norm: int = 1
    def __post_init__(self) -> None: ...

@dataclass(frozen=True)
class PowerQueue:
    """The probabilistic queue estimate with f(x) = x**n, norm 1, 2 or 3."""
    n: float
    norm: int = 1
    def __post_init__(self) -> None: ...
