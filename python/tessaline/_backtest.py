"""tessaline.Backtest: a strategy written in plain Python steps through a
recording while the extension matches its orders against the replayed book,
with queue position, latencies, fees, position and PnL."""

from __future__ import annotations

import dataclasses
import math
import numbers
import os
import warnings
from operator import attrgetter
from typing import Any, Callable, Iterable, NamedTuple, Sequence, Union

from tessaline import _core
from tessaline._days import check_days
from tessaline._paths import checked_recording_path, native_path
from tessaline._replay import BadLines, BookSide, ReplayResult, _bad_lines_of, _checked_start
from tessaline._terms import contract_terms, report_days

_MARKETS = ("SPOT", "USD_M_FUTURES", "COIN_M_FUTURES")
_TIFS = ("GTC", "GTX", "IOC", "FOK")
_KINDS = ("limit", "market")
_SIDES = ["buy", "sell"]


@dataclasses.dataclass(frozen=True)
class PowerQueue:
    """The probabilistic queue estimate with f(x) = x**n. norm=1:
    p = f(back) / (f(back) + f(front)); norm=2: p = f(back) / f(back + front);
    norm=3: p = 1 - f(front / (front + back))."""

    n: float
    norm: int = 1

    def __post_init__(self) -> None:
        if not isinstance(self.n, numbers.Real) or not math.isfinite(self.n) or self.n < 0:
            raise ValueError(f"PowerQueue: n must be a non-negative number, not {self.n!r}")
        if self.norm not in (1, 2, 3):
            raise ValueError(f"PowerQueue: norm must be 1, 2 or 3, not {self.norm!r}")


@dataclasses.dataclass(frozen=True)
class LogQueue:
    """The probabilistic queue estimate with f(x) = log(1 + x), norm 1 or 2
    (as PowerQueue)."""

    norm: int = 1

    def __post_init__(self) -> None:
        if self.norm not in (1, 2):
            raise ValueError(f"LogQueue: norm must be 1 or 2, not {self.norm!r}")


QueueModel = Union[str, PowerQueue, LogQueue]


class Order(NamedTuple):
    """An order as the strategy has been told of it."""

    order_id: int
    status: str  # sent, open, partially_filled, filled, cancelled, expired
    side: str
    kind: str
    price: float
    quantity: float
    leaves: float
    executed_quantity: float
    executed_price: float  # the average, NaN before a fill
    queue_ahead: float  # the exchange's current estimate while the order rests, else NaN
    cancel_sent: bool
    sent_time: int
    update_time: int


_STAT_NAMES = (
    "net_pnl",
    "gross_pnl",
    "fees",
    "funding",
    "fills",
    "maker_share",
    "traded_quantity",
    "traded_value",
    "largest_position",
    "max_drawdown",
    "sharpe",
)


@dataclasses.dataclass(frozen=True)
class BacktestStats:
    """The summary of a run. net_pnl: final equity − initial balance (an open
    position marked at the last mid); gross_pnl: net + fees; sharpe: mean
    over standard deviation (ddof 1) of the equity changes between records,
    not annualised."""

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

    def to_dict(self) -> dict[str, float]:
        return {name: getattr(self, name) for name in _STAT_NAMES}

    def __str__(self) -> str:
        width = max(len(name) for name in _STAT_NAMES)
        return "\n".join(f"{name:<{width}}  {value:.10g}" for name, value in self.to_dict().items())


class BacktestResult:
    """`fills` and `records` as columns (the protocol of ReplayResult:
    to_pandas, Arrow, polars), and `stats()`."""

    __slots__ = ("fills", "records", "_stats")

    def __init__(self, raw: dict[str, Any]) -> None:
        no_bad_lines = BadLines(0, ())
        self.fills = ReplayResult(raw["fills"], no_bad_lines, categories={"side": _SIDES})
        self.records = ReplayResult(raw["records"], no_bad_lines)
        self._stats = BacktestStats(**raw["stats"])

    def stats(self) -> BacktestStats:
        return self._stats

    def __repr__(self) -> str:
        return f"<BacktestResult fills={len(self.fills)} records={len(self.records)}>"

    def plot(self) -> Any:
        """Equity, position and mid over the strategy's time (needs matplotlib)."""
        import matplotlib.pyplot as plt

        records = self.records
        time = records["local_time"]
        figure, axes = plt.subplots(3, 1, sharex=True, figsize=(10, 7))
        axes[0].plot(time, records["equity"])
        axes[0].set_ylabel("equity")
        axes[1].step(time, records["position"], where="post")
        axes[1].set_ylabel("position")
        axes[2].plot(time, (records["best_bid"] + records["best_ask"]) / 2)
        axes[2].set_ylabel("mid")
        axes[2].set_xlabel("local time")
        figure.tight_layout()
        return figure


def _positive(value: object, name: str) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not math.isfinite(value) or value <= 0:
        raise ValueError(f"{name} must be a positive number, not {value!r}")
    return float(value)


def _finite(value: object, name: str) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not math.isfinite(value):
        raise ValueError(f"{name} must be a finite number, not {value!r}")
    return float(value)


def _time(value: object, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < 0:
        raise ValueError(f"{name} must be a non-negative integer (in the recording's time unit), not {value!r}")
    return int(value)


def _queue_model(queue: QueueModel) -> Any:
    """The core's QueueModel for a queue argument."""
    if isinstance(queue, PowerQueue):
        return _core._QueueModel(kind="power", exponent=float(queue.n), norm=queue.norm)
    if isinstance(queue, LogQueue):
        return _core._QueueModel(kind="log", norm=queue.norm)
    if queue == "risk_averse":
        return _core._QueueModel(kind="risk_averse")
    raise ValueError(f"queue must be 'risk_averse', a PowerQueue or a LogQueue, not {queue!r}")


def _funding_table(funding: Iterable[tuple[int, float]] | None) -> list[Any]:
    """The core's FundingRate list for a funding argument, by time."""
    if funding is None:
        return []
    table = []
    for entry in funding:
        time, rate = entry
        table.append((_time(time, "a funding time"), _finite(rate, "a funding rate")))
    return [_core._FundingRate(time=time, rate=rate) for time, rate in sorted(table, key=lambda row: row[0])]


def _matching_terms(tick: float, lot: float, contract: str, contract_size: float, fees: tuple[float, float],
                    balance: float, latencies: tuple[int, int], partial_fills: bool) -> Any:
    """The core's MatchingTerms, from arguments already checked."""
    account = _core._AccountTerms(contract=contract, contract_size=float(contract_size), maker_fee=fees[0],
                                 taker_fee=fees[1], initial_balance=balance)
    return _core._MatchingTerms(tick_size=tick, lot_size=lot, account=account, partial_fills=bool(partial_fills),
                               entry_latency=latencies[0], response_latency=latencies[1])


def _core_value(name: str, doc: str) -> Any:
    """A read-only property that reads the core's own through a getter
    written in C: the strategy reads these every step, and a Python
    function per read would cost it as much as the read."""
    return property(attrgetter(f"_core.{name}"), doc=doc)


def _side_is_buy(side: object) -> bool:
    if side in ("buy", "bid", BookSide.BID):
        return True
    if side in ("sell", "ask", BookSide.ASK):
        return False
    raise ValueError(f"side must be 'buy' (bid) or 'sell' (ask), not {side!r}")


class Backtest:
    """Orders against one instrument's replayed book.

    The exchange applies the rows in file order at their exchange time and
    matches the orders after every row; the strategy sees the rows later, at
    its local time, the book only where a depth message ends, and hears of
    its orders `order_latency[1]` after the exchange dealt with them. Times
    and latencies are in the recording's unit."""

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
        queue: QueueModel = "risk_averse",
        partial_fills: bool = False,
        funding: Iterable[tuple[int, float]] | None = None,
        market: str | None = None,
        symbol: str | None = None,
        start: object = None,
    ) -> None:
        several = isinstance(path_or_paths, (list, tuple))
        given: Sequence[Any] = path_or_paths if isinstance(path_or_paths, (list, tuple)) else [path_or_paths]
        paths = [checked_recording_path(path) for path in given]
        if not paths:
            raise ValueError("path_or_paths is an empty list: pass at least one recording")
        tick = _positive(tick_size, "tick_size")
        lot = _positive(lot_size, "lot_size")
        if contract not in (None, "linear", "inverse"):
            raise ValueError(f"contract must be 'linear', 'inverse' or None, not {contract!r}")
        if contract_size is not None:
            contract_size = _positive(contract_size, "contract_size")
        fees = (_finite(maker_fee, "maker_fee"), _finite(taker_fee, "taker_fee"))
        balance = _finite(initial_balance, "initial_balance")
        try:
            entry, response = order_latency
        except (TypeError, ValueError):
            raise ValueError(f"order_latency must be a pair (entry, response), not {order_latency!r}") from None
        latencies = (_time(entry, "the entry latency"), _time(response, "the response latency"))
        feed = None if feed_latency == "recorded" else _time(feed_latency, "feed_latency ('recorded' or a number)")
        queue_model = _queue_model(queue)
        table = _funding_table(funding)
        if market is not None and market not in _MARKETS:
            raise ValueError(f"market must be one of {', '.join(_MARKETS)}, not {market!r}")
        if symbol is not None and not isinstance(symbol, str):
            raise TypeError(f"symbol must be a str, not {type(symbol).__name__}")
        start_state = _checked_start(start)
        if several and len(paths) > 1:
            check_days(paths)  # out of order or twice: a ValueError naming the pair

        self._paths = paths
        self._several = several
        self._source = _core._open_recordings([native_path(path) for path in paths], market, symbol, feed,
                                              start_state)
        self._days_reported = 0
        self._report_days()
        if self._source.start_ignored:
            warnings.warn(
                f"{paths[0]}: the file opens with a depth snapshot, so it starts from an empty book and start= "
                "is ignored; pass start=None for such files",
                UserWarning,
                stacklevel=2,
            )
        self.market: str | None = self._source.market
        self.symbol: str | None = self._source.symbol
        contract, contract_size = contract_terms(contract, contract_size, self.market, self.symbol)
        self.contract: str = contract
        terms = _matching_terms(tick, lot, contract, contract_size, fees, balance, latencies, partial_fills)
        self._core = _core._Backtest(self._source, _core._BacktestSettings(terms=terms, queue=queue_model, funding=table))

    def _report_days(self) -> None:
        """Reports the bad rows of the days read since the last call, as replay does."""
        self._days_reported = report_days(self._source, self._days_reported, stacklevel=4)

    @property
    def clock_offset(self) -> int | list[int]:
        """The receive times' shift of "recorded" feed latency: one per file
        (a list for a list of days, of the days read so far), 0 with a
        given feed latency."""
        offsets = list(self._source.clock_offsets)
        return offsets if self._several else offsets[0]

    @property
    def bad_lines(self) -> BadLines | list[BadLines]:
        """The rows that did not decode and were skipped (a list, one per day
        read so far, for a list of days)."""
        days = [_bad_lines_of(self._source.day_report(day)[1]) for day in range(self._source.days_read)]
        return days if self._several else days[0]

    # ---- stepping ----
    # A strategy calls these every step: each checks the common case (a
    # plain int, float or str of the right kind) first and leaves the full
    # checks, with the same errors, to the rest.

    def elapse(self, duration: int) -> bool:
        """Moves the strategy's clock by `duration`; False once every row has reached the strategy."""
        if type(duration) is int and duration >= 0:
            going = self._core.elapse(duration)
        else:
            going = self._core.elapse(_time(duration, "duration"))
        if self._days_reported != self._source.days_read:
            self._report_days()
        return going

    def wait(self, timeout: int | None = None) -> bool:
        """Moves the clock to the next row or order response the strategy
        receives (at most `timeout` on); returns as elapse()."""
        going = self._core.wait(None if timeout is None else _time(timeout, "timeout"))
        if self._days_reported != self._source.days_read:
            self._report_days()
        return going

    # ---- the strategy's view ----

    now: int = _core_value("now", "The strategy's clock.")
    best_bid: float = _core_value("best_bid", "The best bid the strategy sees (NaN for an empty side).")
    best_ask: float = _core_value("best_ask", "The best ask the strategy sees (NaN for an empty side).")
    best_bid_qty: float = _core_value("best_bid_qty", "The quantity at the best bid (0 for an empty side).")
    best_ask_qty: float = _core_value("best_ask_qty", "The quantity at the best ask (0 for an empty side).")

    def depth(self, n: int) -> Any:
        """The best `n` levels as a float64 array of shape (4, n): ask
        prices, ask quantities, bid prices, bid quantities (levels_array's
        layout), NaN beyond a side's depth."""
        if isinstance(n, bool) or not isinstance(n, numbers.Integral) or n < 0:
            raise ValueError(f"n must be a non-negative integer, not {n!r}")
        return self._core.depth(int(n))

    def qty_at(self, price: float, side: str | BookSide) -> float:
        return self._core.qty_at(_finite(price, "price"), _side_is_buy(side))

    def trades(self) -> ReplayResult:
        """The trades seen since the last call (side: the aggressor's)."""
        return ReplayResult(self._core.trades(), BadLines(0, ()), categories={"side": _SIDES})

    # ---- orders ----

    def buy(self, order_id: int, price: float, qty: float, *, tif: str = "GTC", kind: str = "limit") -> None:
        if kind == "limit" and type(price) is float and price - price == 0.0 and type(qty) is float and tif in _TIFS:
            self._core.send(order_id, True, price, qty, tif, False)  # a finite float price: as _send checks
        else:
            self._send(order_id, True, price, qty, tif, kind)

    def sell(self, order_id: int, price: float, qty: float, *, tif: str = "GTC", kind: str = "limit") -> None:
        if kind == "limit" and type(price) is float and price - price == 0.0 and type(qty) is float and tif in _TIFS:
            self._core.send(order_id, False, price, qty, tif, False)
        else:
            self._send(order_id, False, price, qty, tif, kind)

    def _send(self, order_id: int, buy: bool, price: float, qty: float, tif: str, kind: str) -> None:
        if tif not in _TIFS:
            raise ValueError(f"tif must be one of {', '.join(_TIFS)}, not {tif!r}")
        if kind not in _KINDS:
            raise ValueError(f"kind must be 'limit' or 'market', not {kind!r}")
        if kind == "limit":
            price = _finite(price, "price")
        self._core.send(order_id, buy, float(price) if price is not None else math.nan, float(qty), tif, kind == "market")

    # The core's own method, with no Python frame in between: cancel(order_id).
    cancel: Callable[[int], None] = _core_value("cancel", "Sends a cancel; does nothing for an unknown or ended id.")

    @property
    def orders(self) -> list[Order]:
        """Live orders and those that ended since the last step."""
        return [Order(**row) for row in self._core.orders()]

    position: float = _core_value("position", "The position, in contracts (+ long, - short).")
    balance: float = _core_value("balance", "The balance, in the quote (linear) or the coin (inverse).")
    fees: float = _core_value("fees", "The fees paid so far (negative: rebates received).")
    equity: float = _core_value("equity", "The balance with the position marked at the mid the strategy last saw.")

    def result(self) -> BacktestResult:
        """Lets the orders and responses still on their way arrive, then the fills, records and stats."""
        return BacktestResult(self._core.result())
