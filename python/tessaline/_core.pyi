# Generated from the built extension by tools/generate_core_stub.py: do not edit.
from __future__ import annotations
import collections.abc
import numpy
import numpy.typing
import os
import tessaline
import tessaline._check
from tessaline._check import BadRow
from tessaline._check import BookHealth
from tessaline._check import LineValue
from tessaline._check import RecordingReport
from tessaline._check import RowCounts
from tessaline._check import Snapshots
from tessaline._check import Stretch
from tessaline._check import SymbolReport
from tessaline._check import TimeChecks
from tessaline._check import TradeChecks
from tessaline._check import UpdateIdFinding
from tessaline._check import UpdateIds
from tessaline._core import _Backtest
from tessaline._core import _DecodedRecording
from tessaline._core import _SweepRecording
import typing
import typing_extensions
__all__: list[str] = ['BadRow', 'BookEffect', 'BookHealth', 'BookState', 'CSV_COLUMNS', 'FinalOrderBookSnapshot', 'LastTrade', 'LineValue', 'MAX_LINE_BYTES', 'METRIC_NAMES', 'OrderBook', 'OrderBookEntry', 'OrderBookMetrics', 'OrderBookMetricsEntry', 'OrderBookSessionSimulator', 'RecordingReport', 'RowCounts', 'STREAM_MAGIC_BYTES', 'Snapshots', 'Stretch', 'SymbolReport', 'TimeChecks', 'TradeChecks', 'UpdateIdFinding', 'UpdateIds']
class OrderBookEntry:
    event_type: str
    is_ask: bool
    ps_unknown_field: str
    stream: str
    symbol: str
    def __init__(self: tessaline.OrderBookEntry) -> None:
        ...
    def __repr__(self: tessaline.OrderBookEntry) -> str:
        ...
    def to_list(self: tessaline.OrderBookEntry) -> list:
        ...
    @property
    def event_time(self) -> int:
        ...
    @event_time.setter
    def event_time(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def field_names(self) -> list:
        ...
    @property
    def final_update_id(self) -> int:
        ...
    @final_update_id.setter
    def final_update_id(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def final_update_id_in_last_stream(self) -> int:
        ...
    @final_update_id_in_last_stream.setter
    def final_update_id_in_last_stream(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def first_update_id(self) -> int:
        ...
    @first_update_id.setter
    def first_update_id(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def price(self) -> float:
        ...
    @price.setter
    def price(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def quantity(self) -> float:
        ...
    @quantity.setter
    def quantity(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def timestamp_of_receive(self) -> int:
        ...
    @timestamp_of_receive.setter
    def timestamp_of_receive(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def transaction_time(self) -> int:
        ...
    @transaction_time.setter
    def transaction_time(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
class OrderBook:
    def __init__(self: tessaline.OrderBook) -> None:
        ...
    def add_order(self: tessaline.OrderBook, arg0: tessaline.OrderBookEntry) -> None:
        """
        Dodaje lub usuwa zlecenie
        """
    def print_order_book(self: tessaline.OrderBook) -> None:
        """
        Wypisuje stan orderbooka
        """
    @property
    def asks(self) -> list[tessaline.OrderBookEntry]:
        ...
    @property
    def bids(self) -> list[tessaline.OrderBookEntry]:
        ...
class FinalOrderBookSnapshot:
    def __init__(self: tessaline.FinalOrderBookSnapshot) -> None:
        ...
    def __repr__(self: tessaline.FinalOrderBookSnapshot) -> str:
        ...
    @property
    def asks(self) -> list[tessaline.OrderBookEntry]:
        ...
    @property
    def bids(self) -> list[tessaline.OrderBookEntry]:
        ...
class OrderBookMetricsEntry:
    @property
    def best_ask(self) -> float:
        ...
    @property
    def best_bid(self) -> float:
        ...
    @property
    def best_volume_imbalance(self) -> float:
        ...
    @property
    def gap(self) -> float:
        ...
    @property
    def is_aggressor_ask(self) -> bool:
        ...
    @property
    def mid_price(self) -> float:
        ...
    @property
    def queue_imbalance(self) -> float:
        ...
    @property
    def volume_imbalance(self) -> float:
        ...
class OrderBookMetrics:
    def __init__(self: tessaline.OrderBookMetrics, variables: list[str]) -> None:
        ...
    def to_csv(self: tessaline.OrderBookMetrics, path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> None:
        """
        Zapisuje metryki do pliku CSV
        """
    @property
    def entries(self) -> list[tessaline.OrderBookMetricsEntry]:
        """
        Lista wpisów OrderBookMetricsEntry
        """
class OrderBookSessionSimulator:
    def __init__(self: tessaline.OrderBookSessionSimulator) -> None:
        ...
    def compute_backtest(self: tessaline.OrderBookSessionSimulator, csv_path: str | bytes | os.PathLike[str] | os.PathLike[bytes], variables: list[str], python_callback: typing.Any = None) -> None:
        """
        Uruchamia backtest; zwraca void
        """
    def compute_final_depth_snapshot(self: tessaline.OrderBookSessionSimulator, csv_path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> tessaline.FinalOrderBookSnapshot:
        """
        Zwraca FinalOrderBookSnapshot
        """
    def compute_variables(self: tessaline.OrderBookSessionSimulator, csv_path: str | bytes | os.PathLike[str] | os.PathLike[bytes], variables: list[str]) -> list:
        """
        Oblicza metryki z pliku CSV i zwraca listę list wartości
        """
class LastTrade:
    """
    The latest trade of a book state (its numbers; text cells are not kept).
    """
    def __eq__(self: tessaline.LastTrade, other: typing.Any) -> bool:
        ...
    def __hash__(self: tessaline.LastTrade) -> int:
        ...
    def __repr__(self: tessaline.LastTrade) -> str:
        ...
    @property
    def event_time(self) -> int:
        ...
    @property
    def is_buyer_market_maker(self) -> bool:
        ...
    @property
    def price(self) -> float:
        ...
    @property
    def quantity(self) -> float:
        ...
    @property
    def timestamp_of_receive(self) -> int:
        ...
    @property
    def trade_id(self) -> int:
        ...
    @property
    def transaction_time(self) -> int:
        ...
class BookState:
    """
    What a replay needs to continue: the book's levels and the latest trade.
    
    BookState() is the empty book; BookState(bids, asks) one of these levels
    ((n, 2) price and quantity rows, best first) and no trade. Compares equal
    by value, pickles to 16 bytes a level, and belongs to no file.
    """
    def __eq__(self: tessaline.BookState, other: typing.Any) -> bool:
        ...
    def __hash__(self: tessaline.BookState) -> int:
        ...
    def __init__(self: tessaline.BookState, bids: typing.Any = None, asks: typing.Any = None) -> None:
        ...
    def __reduce__(self: tessaline.BookState) -> tuple[typing.Any, tuple[bytes]]:
        ...
    def __repr__(self: tessaline.BookState) -> str:
        ...
    def then(self: tessaline.BookState, next: tessaline.BookEffect) -> tessaline.BookState:
        """
        The state after a file with effect `next` is replayed from this state.
        """
    @property
    def asks(self) -> numpy.typing.NDArray[numpy.float64]:
        ...
    @property
    def bids(self) -> numpy.typing.NDArray[numpy.float64]:
        ...
    @property
    def last_trade(self) -> tessaline.LastTrade | None:
        ...
class BookEffect:
    """
    What one file does to any book: its last write to every price it touches
    (quantity 0 removes), its last trade, and whether it opens with a snapshot
    (resets: the state before it is dropped).
    """
    def __eq__(self: tessaline.BookEffect, other: typing.Any) -> bool:
        ...
    def __hash__(self: tessaline.BookEffect) -> int:
        ...
    def __init__(self: tessaline.BookEffect, state: tessaline.BookState) -> None:
        """
        The effect that replaces any state with `state`.
        """
    def __reduce__(self: tessaline.BookEffect) -> tuple[typing.Any, tuple[bytes]]:
        ...
    def __repr__(self: tessaline.BookEffect) -> str:
        ...
    def state(self: tessaline.BookEffect) -> tessaline.BookState:
        """
        The state this effect leaves on an empty book.
        """
    def then(self: tessaline.BookEffect, next: tessaline.BookEffect) -> tessaline.BookEffect:
        """
        This effect followed by `next`, as one effect.
        """
    @property
    def asks(self) -> numpy.typing.NDArray[numpy.float64]:
        ...
    @property
    def bids(self) -> numpy.typing.NDArray[numpy.float64]:
        ...
    @property
    def last_trade(self) -> tessaline.LastTrade | None:
        ...
    @property
    def resets(self) -> bool:
        ...
def _arrow_stream(names: list, arrays: list, categories: list) -> typing_extensions.CapsuleType:
    ...
def _book_effect(path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> tuple:
    ...
def _book_effect_from_bytes(arg0: bytes) -> tessaline.BookEffect:
    ...
def _book_state_from_bytes(arg0: bytes) -> tessaline.BookState:
    ...
def _check_recording(path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> tessaline._check.RecordingReport:
    """
    The findings of a recording check (see tessaline.check).
    """
def _decode_recordings(paths: collections.abc.Sequence[str], market: str | None, symbol: str | None, feed_latency: typing.SupportsInt | typing.SupportsIndex | None) -> _DecodedRecording:
    ...
def _final_book(path: str | bytes | os.PathLike[str] | os.PathLike[bytes], stop_at_first_bad_line: bool, progress: typing.Any, start: tessaline.BookState | None = None) -> dict:
    ...
def _names_a_depth_stream(path: str) -> bool:
    """
    Whether the file name is that of a positional depth-stream file (market and stream in the name).
    """
def _open_sweep(paths: collections.abc.Sequence[str], market: str | None, symbol: str | None, feed_latency: typing.SupportsInt | typing.SupportsIndex | None) -> _SweepRecording:
    ...
def _replay_columns(path: str | bytes | os.PathLike[str] | os.PathLike[bytes], variables: collections.abc.Sequence[str], levels: typing.SupportsInt | typing.SupportsIndex, every: typing.SupportsInt | typing.SupportsIndex, stop_at_first_bad_line: bool, progress: typing.Any, start: tessaline.BookState | None = None) -> dict:
    ...
def _run_sweep(recording: _SweepRecording, terms: dict, queues: collections.abc.Sequence[tuple[str, typing.SupportsFloat | typing.SupportsIndex, typing.SupportsInt | typing.SupportsIndex]], every: typing.SupportsInt | typing.SupportsIndex, parameters: dict, reference: str, reference_values: typing.Any, steps: typing.SupportsInt | typing.SupportsIndex, records: bool, fills: bool, funding: collections.abc.Sequence[tuple[typing.SupportsInt | typing.SupportsIndex, typing.SupportsFloat | typing.SupportsIndex]]) -> dict:
    ...
def _stream_format(first_bytes: bytes) -> str:
    """
    "plain", "gzip" or "zstd": what a file's first bytes say it holds.
    """
CSV_COLUMNS: tuple = ('StreamType', 'Market', 'TimestampOfReceive', 'Stream', 'EventType', 'EventTime', 'TransactionTime', 'Symbol', 'FirstUpdateId', 'FinalUpdateId', 'FinalUpdateIdInLastStream', 'IsAsk', 'Price', 'Quantity', 'PSUnknownField', 'TradeId', 'IsBuyerMarketMaker', 'MUnknownParameter', 'XUnknownParameter')
MAX_LINE_BYTES: int = 67108864
METRIC_NAMES: tuple = ('bestAsk', 'bestBid', 'midPrice', 'bestVolumeImbalance', 'queueImbalance', 'volumeImbalance', 'gap', 'isAggressorAsk')
STREAM_MAGIC_BYTES: int = 4
