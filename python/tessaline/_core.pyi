# Generated from the built extension by tools/generate_core_stub.py: do not edit.
from __future__ import annotations
import collections.abc
import numpy
import numpy.typing
import os
import tessaline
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
    def __repr__(self) -> str:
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
    def __repr__(self) -> str:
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
    def __repr__(self) -> str:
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
class _BookEffectRead:
    """
    A file's book effect and what reading it found.
    """
    def __repr__(self) -> str:
        ...
    def to_dict(self: tessaline._BookEffectRead) -> dict:
        """
        Plain dicts, lists, numbers and strings (json.dumps takes it as is).
        """
    @property
    def bad_rows(self) -> int:
        ...
    @property
    def effect(self) -> tessaline.BookEffect:
        ...
    @property
    def first_bad_message(self) -> str:
        ...
    @property
    def rows(self) -> int:
        ...
    @property
    def stream_damage(self) -> str:
        ...
class _BadLine:
    """
    A row that did not decode: its line number, its text and why.
    """
    def __repr__(self) -> str:
        ...
    def to_dict(self: tessaline._BadLine) -> dict:
        """
        Plain dicts, lists, numbers and strings (json.dumps takes it as is).
        """
    @property
    def line(self) -> str:
        ...
    @property
    def line_number(self) -> int:
        ...
    @property
    def message(self) -> str:
        ...
class _LoadReport:
    """
    What a load of a file tells (see tessaline._replay).
    """
    def __repr__(self) -> str:
        ...
    def to_dict(self: tessaline._LoadReport) -> dict:
        """
        Plain dicts, lists, numbers and strings (json.dumps takes it as is).
        """
    @property
    def bad_line_count(self) -> int:
        ...
    @property
    def bad_lines(self) -> list[tessaline._BadLine]:
        ...
    @property
    def events(self) -> int:
        ...
    @property
    def start_ignored(self) -> bool:
        ...
    @property
    def stopped(self) -> bool:
        ...
    @property
    def stream_damage(self) -> str | None:
        ...
class _ColumnarReplay:
    """
    A replay's load report and its columns.
    """
    def __repr__(self) -> str:
        ...
    def take_columns(self: tessaline._ColumnarReplay, variables: collections.abc.Sequence[str], levels: typing.SupportsInt | typing.SupportsIndex) -> dict:
        """
        Hands the columns over (once): name → array.
        """
    def to_dict(self: tessaline._ColumnarReplay) -> dict:
        """
        Plain dicts, lists, numbers and strings (json.dumps takes it as is).
        """
    @property
    def load(self) -> tessaline._LoadReport:
        ...
class _FinalBook:
    """
    A final-book replay's load report, state and levels.
    """
    def __repr__(self) -> str:
        ...
    def take_columns(self: tessaline._FinalBook) -> dict:
        """
        Hands the columns over (once): side, price, quantity.
        """
    def to_dict(self: tessaline._FinalBook) -> dict:
        """
        Plain dicts, lists, numbers and strings (json.dumps takes it as is).
        """
    @property
    def has_last_trade(self) -> bool:
        ...
    @property
    def last_trade_buyer_is_maker(self) -> bool:
        ...
    @property
    def load(self) -> tessaline._LoadReport:
        ...
    @property
    def state(self) -> tessaline.BookState | None:
        ...
class BadRow:
    """
    A data row that does not decode: its line, its text (cut to 200 bytes) and why.
    """
    def __repr__(self) -> str:
        ...
    def to_dict(self: tessaline.BadRow) -> dict:
        """
        Plain dicts, lists, numbers and strings (json.dumps takes it as is).
        """
    @property
    def line(self) -> int:
        ...
    @property
    def message(self) -> str:
        ...
    @property
    def text(self) -> str:
        ...
class RowCounts:
    """
    Rows of one market and symbol, by kind.
    """
    def __repr__(self) -> str:
        ...
    def to_dict(self: tessaline.RowCounts) -> dict:
        """
        Plain dicts, lists, numbers and strings (json.dumps takes it as is).
        """
    @property
    def depth_messages(self) -> int:
        ...
    @property
    def depth_update_rows(self) -> int:
        ...
    @property
    def snapshot_levels(self) -> int:
        ...
    @property
    def trades(self) -> int:
        ...
class UpdateIdFinding:
    """
    One break in the update ids of depth messages.
    
    ``kind`` is "gap" (ids missing), "overlap" (the message starts inside the previous one), "repeated" (the previous message's ids again), "out_of_order" (ends at or before the previous message's end) or "inverted" (FirstUpdateId > FinalUpdateId). ``line`` is the message's first row. For SPOT, ``expected``/``found`` are the FirstUpdateId the previous message calls for and the one found; for the futures markets they are the previous FinalUpdateId and this FinalUpdateIdInLastStream. ``missing`` is the number of ids missing where the market's rule tells it (SPOT gaps), else None.
    """
    def __repr__(self) -> str:
        ...
    def to_dict(self: tessaline.UpdateIdFinding) -> dict:
        """
        Plain dicts, lists, numbers and strings (json.dumps takes it as is).
        """
    @property
    def expected(self) -> int:
        ...
    @property
    def found(self) -> int:
        ...
    @property
    def kind(self) -> str:
        ...
    @property
    def line(self) -> int:
        ...
    @property
    def missing(self) -> int | None:
        ...
class UpdateIds:
    """
    Update-id continuity, message to message.
    """
    def __repr__(self) -> str:
        ...
    def to_dict(self: tessaline.UpdateIds) -> dict:
        """
        Plain dicts, lists, numbers and strings (json.dumps takes it as is).
        """
    @property
    def breaks(self) -> int:
        """
        Breaks of every kind.
        """
    @property
    def examples(self) -> list[tessaline.UpdateIdFinding]:
        ...
    @property
    def gaps(self) -> int:
        ...
    @property
    def ids_missing(self) -> int:
        ...
    @property
    def inverted(self) -> int:
        ...
    @property
    def out_of_order(self) -> int:
        ...
    @property
    def overlaps(self) -> int:
        ...
    @property
    def repeated(self) -> int:
        ...
class Snapshots:
    """
    Runs of consecutive snapshot levels.
    """
    def __repr__(self) -> str:
        ...
    def to_dict(self: tessaline.Snapshots) -> dict:
        """
        Plain dicts, lists, numbers and strings (json.dumps takes it as is).
        """
    @property
    def count(self) -> int:
        ...
    @property
    def lines(self) -> list[int]:
        ...
    @property
    def messages_before_first(self) -> int:
        ...
class LineValue:
    """
    A line and what its example is about.
    """
    def __repr__(self) -> str:
        ...
    def to_dict(self: tessaline.LineValue) -> dict:
        """
        Plain dicts, lists, numbers and strings (json.dumps takes it as is).
        """
    @property
    def line(self) -> int:
        ...
    @property
    def value(self) -> int:
        ...
class TimeChecks:
    """
    TimestampOfReceive and EventTime, in the recording's own unit.
    
    The delay is TimestampOfReceive - EventTime, one sample per depth message and per trade; median and p99 are nearest-rank. The longest silence is the largest rise of TimestampOfReceive between consecutive rows, and ``longest_silence_line`` the row that ends it.
    """
    def __repr__(self) -> str:
        ...
    def to_dict(self: tessaline.TimeChecks) -> dict:
        """
        Plain dicts, lists, numbers and strings (json.dumps takes it as is).
        """
    @property
    def delay_max(self) -> int | None:
        ...
    @property
    def delay_median(self) -> int | None:
        ...
    @property
    def delay_min(self) -> int | None:
        ...
    @property
    def delay_p99(self) -> int | None:
        ...
    @property
    def delay_samples(self) -> int:
        ...
    @property
    def largest_step_back(self) -> int:
        ...
    @property
    def longest_silence(self) -> int:
        ...
    @property
    def longest_silence_line(self) -> int | None:
        ...
    @property
    def step_back_examples(self) -> list[tessaline.LineValue]:
        ...
    @property
    def steps_back(self) -> int:
        ...
class TradeChecks:
    """
    Trade ids: repeats are ids at or below one already seen; jumps skip ids.
    """
    def __repr__(self) -> str:
        ...
    def to_dict(self: tessaline.TradeChecks) -> dict:
        """
        Plain dicts, lists, numbers and strings (json.dumps takes it as is).
        """
    @property
    def ids_missing(self) -> int:
        ...
    @property
    def jump_examples(self) -> list[tessaline.LineValue]:
        ...
    @property
    def jumps(self) -> int:
        ...
    @property
    def repeat_examples(self) -> list[tessaline.LineValue]:
        ...
    @property
    def repeats(self) -> int:
        ...
class Stretch:
    """
    A run of consecutive states: its length and first line (None when empty).
    """
    def __repr__(self) -> str:
        ...
    def to_dict(self: tessaline.Stretch) -> dict:
        """
        Plain dicts, lists, numbers and strings (json.dumps takes it as is).
        """
    @property
    def length(self) -> int:
        ...
    @property
    def start_line(self) -> int | None:
        ...
class BookHealth:
    """
    The book replayed row by row (each symbol its own book).
    
    A level row after which the best bid is at or above the best ask counts as inside a message when more rows of the same depth message (or snapshot) follow, else at the message's end. ``longest_crossed`` is in level rows; ``longest_empty_side`` in message ends after which a side that had levels holds none.
    """
    def __repr__(self) -> str:
        ...
    def to_dict(self: tessaline.BookHealth) -> dict:
        """
        Plain dicts, lists, numbers and strings (json.dumps takes it as is).
        """
    @property
    def crossed_at_message_end(self) -> int:
        ...
    @property
    def crossed_at_message_end_lines(self) -> list[int]:
        ...
    @property
    def crossed_inside_message(self) -> int:
        ...
    @property
    def empty_side_message_ends(self) -> int:
        ...
    @property
    def longest_crossed(self) -> tessaline.Stretch:
        ...
    @property
    def longest_empty_side(self) -> tessaline.Stretch:
        ...
class SymbolReport:
    """
    What the check found for one market and symbol.
    """
    def __repr__(self) -> str:
        ...
    def findings(self: tessaline.SymbolReport) -> list[str]:
        """
        One short line per kind of finding that makes the symbol not clean.
        """
    def to_dict(self: tessaline.SymbolReport) -> dict:
        """
        Plain dicts, lists, numbers and strings (json.dumps takes it as is).
        """
    @property
    def book(self) -> tessaline.BookHealth:
        ...
    @property
    def clean(self) -> bool:
        ...
    @property
    def market(self) -> str:
        ...
    @property
    def rows(self) -> tessaline.RowCounts:
        ...
    @property
    def snapshots(self) -> tessaline.Snapshots:
        ...
    @property
    def symbol(self) -> str:
        ...
    @property
    def time(self) -> tessaline.TimeChecks:
        ...
    @property
    def trades(self) -> tessaline.TradeChecks:
        ...
    @property
    def update_ids(self) -> tessaline.UpdateIds:
        ...
class RecordingReport:
    """
    What ``tessaline.check`` found in one file.
    
    ``stream_damage`` says why the file's text ended before its end (a damaged compressed stream, or a file that shrank while read; None when it did not). ``file_findings`` says what is wrong with the file as a whole (no data rows, line ends that are lone carriage returns). ``clean`` is True when the text is whole, the file holds data rows, no row fails to decode and, for every market and symbol, the update ids run on without a break, TimestampOfReceive never steps back, no message leaves the book crossed or locked, and no trade id repeats.
    """
    def __repr__(self) -> str:
        ...
    def __str__(self: tessaline.RecordingReport) -> str:
        ...
    def to_dict(self: tessaline.RecordingReport) -> dict:
        """
        Plain dicts, lists, numbers and strings (json.dumps takes it as is).
        """
    @property
    def bad_row_examples(self) -> list[tessaline.BadRow]:
        ...
    @property
    def bad_rows(self) -> int:
        ...
    @property
    def bytes(self) -> int:
        ...
    @property
    def clean(self) -> bool:
        ...
    @property
    def file_findings(self) -> list[str]:
        ...
    @property
    def lines(self) -> int:
        ...
    @property
    def path(self) -> str:
        ...
    @property
    def rows(self) -> int:
        ...
    @property
    def stream_damage(self) -> str | None:
        ...
    @property
    def symbols(self) -> list[tessaline.SymbolReport]:
        ...
class _RecordingSource:
    def day_report(self: tessaline._RecordingSource, day: typing.SupportsInt | typing.SupportsIndex) -> tuple:
        ...
    @property
    def clock_offsets(self) -> list[int]:
        ...
    @property
    def days_read(self) -> int:
        ...
    @property
    def market(self) -> str | None:
        ...
    @property
    def start_ignored(self) -> bool:
        ...
    @property
    def symbol(self) -> str | None:
        ...
class _AccountTerms:
    """
    The contract and the money of a strategy's account.
    """
    def __init__(self: tessaline._AccountTerms, **kwargs) -> None:
        ...
    def __repr__(self) -> str:
        ...
    @property
    def contract(self) -> str:
        ...
    @property
    def contract_size(self) -> float:
        ...
    @property
    def initial_balance(self) -> float:
        ...
    @property
    def maker_fee(self) -> float:
        ...
    @property
    def taker_fee(self) -> float:
        ...
class _MatchingTerms:
    """
    The instrument's units, the account and the order latencies.
    """
    def __init__(self: tessaline._MatchingTerms, **kwargs) -> None:
        ...
    def __repr__(self) -> str:
        ...
    @property
    def account(self) -> tessaline._AccountTerms:
        ...
    @property
    def entry_latency(self) -> int:
        ...
    @property
    def lot_size(self) -> float:
        ...
    @property
    def partial_fills(self) -> bool:
        ...
    @property
    def response_latency(self) -> int:
        ...
    @property
    def tick_size(self) -> float:
        ...
class _QueueModel:
    """
    How the queue in front of a resting order is estimated.
    """
    def __init__(self: tessaline._QueueModel, **kwargs) -> None:
        ...
    def __repr__(self) -> str:
        ...
    @property
    def exponent(self) -> float:
        ...
    @property
    def kind(self) -> str:
        ...
    @property
    def norm(self) -> int:
        ...
class _FundingRate:
    """
    A funding rate and its exchange time.
    """
    def __init__(self: tessaline._FundingRate, **kwargs) -> None:
        ...
    def __repr__(self) -> str:
        ...
    @property
    def rate(self) -> float:
        ...
    @property
    def time(self) -> int:
        ...
class _BacktestSettings:
    """
    One strategy's simulation: terms, queue model and funding.
    """
    def __init__(self: tessaline._BacktestSettings, **kwargs) -> None:
        ...
    def __repr__(self) -> str:
        ...
    @property
    def funding(self) -> list[tessaline._FundingRate]:
        ...
    @property
    def queue(self) -> tessaline._QueueModel:
        ...
    @property
    def terms(self) -> tessaline._MatchingTerms:
        ...
class _Backtest:
    def __init__(self: tessaline._Backtest, source: tessaline._RecordingSource, settings: tessaline._BacktestSettings) -> None:
        ...
    def cancel(self: tessaline._Backtest, order_id: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def depth(self: tessaline._Backtest, levels: typing.SupportsInt | typing.SupportsIndex) -> numpy.typing.NDArray[numpy.float64]:
        ...
    def elapse(self: tessaline._Backtest, duration: typing.SupportsInt | typing.SupportsIndex) -> bool:
        ...
    def orders(self: tessaline._Backtest) -> list:
        ...
    def qty_at(self: tessaline._Backtest, price: typing.SupportsFloat | typing.SupportsIndex, buy: bool) -> float:
        ...
    def result(self: tessaline._Backtest) -> dict:
        ...
    def send(self: tessaline._Backtest, order_id: typing.SupportsInt | typing.SupportsIndex, buy: bool, price: typing.SupportsFloat | typing.SupportsIndex, quantity: typing.SupportsFloat | typing.SupportsIndex, tif: str, market: bool) -> None:
        ...
    def trades(self: tessaline._Backtest) -> dict:
        ...
    def wait(self: tessaline._Backtest, timeout: typing.SupportsInt | typing.SupportsIndex | None) -> bool:
        ...
    @property
    def balance(self) -> float:
        ...
    @property
    def best_ask(self) -> float:
        ...
    @property
    def best_ask_qty(self) -> float:
        ...
    @property
    def best_bid(self) -> float:
        ...
    @property
    def best_bid_qty(self) -> float:
        ...
    @property
    def equity(self) -> float:
        ...
    @property
    def fees(self) -> float:
        ...
    @property
    def now(self) -> int:
        ...
    @property
    def position(self) -> float:
        ...
class _QuoteParameters:
    """
    One quoting schedule's parameters (instrument units).
    """
    def __init__(self: tessaline._QuoteParameters, **kwargs) -> None:
        ...
    def __repr__(self) -> str:
        ...
    @property
    def ask_offset(self) -> float:
        ...
    @property
    def bid_offset(self) -> float:
        ...
    @property
    def max_position(self) -> float:
        ...
    @property
    def qty(self) -> float:
        ...
    @property
    def skew(self) -> float:
        ...
class _SweepSettings:
    """
    Many quoting strategies over one walk.
    """
    def __init__(self: tessaline._SweepSettings, **kwargs) -> None:
        ...
    def __repr__(self) -> str:
        ...
    @property
    def every(self) -> int:
        ...
    @property
    def funding(self) -> list[tessaline._FundingRate]:
        ...
    @property
    def keep_fills(self) -> bool:
        ...
    @property
    def keep_records(self) -> bool:
        ...
    @property
    def queues(self) -> list[tessaline._QueueModel]:
        ...
    @property
    def reference(self) -> str:
        ...
    @property
    def reference_values(self) -> list[float]:
        ...
    @property
    def steps(self) -> int:
        ...
    @property
    def strategies(self) -> list[tessaline._QuoteParameters]:
        ...
    @property
    def terms(self) -> tessaline._MatchingTerms:
        ...
class _SweepRecording:
    def day_report(self: tessaline._SweepRecording, day: typing.SupportsInt | typing.SupportsIndex) -> tuple[str, tessaline._LoadReport]:
        ...
    def steps(self: tessaline._SweepRecording, every: typing.SupportsInt | typing.SupportsIndex, progress: typing.Any) -> numpy.typing.NDArray[numpy.int64]:
        ...
    @property
    def clock_offsets(self) -> list[int]:
        ...
    @property
    def days_read(self) -> int:
        ...
    @property
    def market(self) -> str:
        ...
    @property
    def symbol(self) -> str:
        ...
def _arrow_stream(names: list, arrays: list, categories: list) -> typing_extensions.CapsuleType:
    ...
def _book_effect(path: str | bytes | os.PathLike[str] | os.PathLike[bytes], market: str | None = None, symbol: str | None = None) -> tessaline._BookEffectRead:
    ...
def _book_effect_from_bytes(arg0: bytes) -> tessaline.BookEffect:
    ...
def _book_state_from_bytes(arg0: bytes) -> tessaline.BookState:
    ...
def _check_recording(path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> tessaline.RecordingReport:
    """
    The findings of a recording check (see tessaline.check).
    """
def _final_book(path: str | bytes | os.PathLike[str] | os.PathLike[bytes], stop_at_first_bad_line: bool, progress: typing.Any, start: tessaline.BookState | None = None, market: str | None = None, symbol: str | None = None) -> tessaline._FinalBook:
    ...
def _names_a_depth_stream(path: str) -> bool:
    """
    Whether the file name is that of a positional depth-stream file (market and stream in the name).
    """
def _open_recordings(paths: collections.abc.Sequence[str | bytes | os.PathLike[str] | os.PathLike[bytes]], market: str | None, symbol: str | None, feed_latency: typing.SupportsInt | typing.SupportsIndex | None, start: tessaline.BookState | None) -> tessaline._RecordingSource:
    ...
def _open_sweep(paths: collections.abc.Sequence[str | bytes | os.PathLike[str] | os.PathLike[bytes]], market: str | None, symbol: str | None, feed_latency: typing.SupportsInt | typing.SupportsIndex | None, progress: typing.Any) -> tessaline._SweepRecording:
    ...
def _replay_columns(path: str | bytes | os.PathLike[str] | os.PathLike[bytes], variables: collections.abc.Sequence[str], levels: typing.SupportsInt | typing.SupportsIndex, every: typing.SupportsInt | typing.SupportsIndex, stop_at_first_bad_line: bool, progress: typing.Any, start: tessaline.BookState | None = None, market: str | None = None, symbol: str | None = None) -> tessaline._ColumnarReplay:
    ...
def _run_sweep(recording: tessaline._SweepRecording, settings: tessaline._SweepSettings, progress: typing.Any) -> dict:
    ...
def _stream_format(first_bytes: bytes) -> str:
    """
    "plain", "gzip" or "zstd": what a file's first bytes say it holds.
    """
CSV_COLUMNS: tuple = ('StreamType', 'Market', 'TimestampOfReceive', 'Stream', 'EventType', 'EventTime', 'TransactionTime', 'Symbol', 'FirstUpdateId', 'FinalUpdateId', 'FinalUpdateIdInLastStream', 'IsAsk', 'Price', 'Quantity', 'PSUnknownField', 'TradeId', 'IsBuyerMarketMaker', 'MUnknownParameter', 'XUnknownParameter')
MAX_LINE_BYTES: int = 67108864
METRIC_NAMES: tuple = ('bestAsk', 'bestBid', 'midPrice', 'bestVolumeImbalance', 'queueImbalance', 'volumeImbalance', 'gap', 'isAggressorAsk')
STREAM_MAGIC_BYTES: int = 4
