"""tessaline.sweep: many quoting strategies, and each under several queue
models, in one walk over a recording. Orders never move the replayed
market, so every strategy sees the same book; the extension runs each
strategy's quoting schedule itself (no Python per step) with its own orders,
queue estimates, position and balance."""

from __future__ import annotations

import contextlib
import math
import numbers
import os
from typing import TYPE_CHECKING, Any, Callable, Iterable, Iterator, Sequence, Union, cast

from tessaline import _core
from tessaline._backtest import (
    _MARKETS,
    _STAT_NAMES,
    QueueModel,
    _finite,
    _funding_table,
    _positive,
    _matching_terms,
    _queue_model,
    _time,
)
from tessaline._paths import checked_recording_path, native_path
from tessaline._replay import BadLines, ReplayResult, _progress_callback, _TqdmProgress
from tessaline._terms import contract_terms, report_days

if TYPE_CHECKING:
    import numpy as np

# NumPy is imported by the calls that need it, as in _replay.py.

PathOrPaths = Union[str, "os.PathLike[str]", Sequence[Union[str, "os.PathLike[str]"]]]
Parameter = Union[float, Sequence[float], "np.ndarray"]

PARAMETER_NAMES = ("bid_offset", "ask_offset", "qty", "skew", "max_position")
# Statistics for which less is better: best() sorts them rising.
_SMALLER_IS_BETTER = ("max_drawdown", "fees", "funding", "largest_position")


class SweepResult(ReplayResult):
    """One row per strategy and queue model (row s·Q + q: strategy s under
    the q-th model): `strategy`, the parameters, `queue`, then the
    statistics of `BacktestStats`. The protocol of ReplayResult
    (`to_pandas()`, Arrow, polars). `steps`: how many steps the strategies
    acted at.

    With `records=True`: `equity` and `position`, float64 arrays of shape
    (len(record_times), rows): each strategy at every step, then at the
    moment the rows ran out (`record_times`, local time; None, as the
    records, without). With `fills=True`: `fills`, the table of Backtest's
    fills with the result's `row` first."""

    __slots__ = ("steps", "record_times", "equity", "position", "fills", "market", "symbol", "clock_offset")

    def __init__(
        self,
        columns: dict[str, np.ndarray],
        *,
        categories: dict[str, list[str]],
        steps: int,
        record_times: np.ndarray | None,
        equity: np.ndarray | None,
        position: np.ndarray | None,
        fills: ReplayResult | None,
        market: str,
        symbol: str,
        clock_offset: int | list[int],
    ) -> None:
        super().__init__(columns, BadLines(0, ()), categories=categories)
        self.steps = steps
        self.record_times = record_times
        self.equity = equity
        self.position = position
        self.fills = fills
        self.market = market
        self.symbol = symbol
        self.clock_offset = clock_offset

    def __repr__(self) -> str:
        return f"<SweepResult rows={len(self)} steps={self.steps}>"

    def rows(self, index: np.ndarray) -> SweepResult:
        """The rows at `index` (positions, in that order), records included
        (fills are not kept)."""
        import numpy as np

        index = np.asarray(index, dtype=np.int64)
        return SweepResult(
            {name: column[index] for name, column in self._columns.items()},
            categories=self._categories,
            steps=self.steps,
            record_times=self.record_times,
            equity=None if self.equity is None else self.equity[:, index],
            position=None if self.position is None else self.position[:, index],
            fills=None,
            market=self.market,
            symbol=self.symbol,
            clock_offset=self.clock_offset,
        )

    @staticmethod
    def concatenated(parts: Sequence[SweepResult]) -> SweepResult:
        """The parts' rows one after the other, as one sweep over all their
        strategies (parts of one sweep split by strategy, the same steps):
        `strategy` and the fills' `row` are numbered on."""
        import numpy as np

        if not parts:
            raise ValueError("no parts to put together")
        first = parts[0]
        columns = {}
        strategies = 0
        offsets = []
        for part in parts:
            offsets.append(strategies)
            strategies += len(np.unique(part["strategy"]))
        for name in first.columns:
            if name == "strategy":
                columns[name] = np.concatenate([part[name] + offset for part, offset in zip(parts, offsets)])
            else:
                columns[name] = np.concatenate([part[name] for part in parts])
        fills = None
        if first.fills is not None:
            rows_before = np.cumsum([0] + [len(part) for part in parts[:-1]])
            tables = [part.fills.to_numpy() for part in parts]  # type: ignore[union-attr]
            fill_columns = {name: np.concatenate([table[name] for table in tables]) for name in tables[0]}
            fill_columns["row"] = np.concatenate([table["row"] + before for table, before in zip(tables, rows_before)])
            fills = ReplayResult(fill_columns, BadLines(0, ()), categories={"side": ["buy", "sell"]})
        return SweepResult(
            columns,
            categories=first._categories,
            steps=first.steps,
            record_times=first.record_times,
            equity=None if first.equity is None else np.hstack([_kept(part.equity) for part in parts]),
            position=None if first.position is None else np.hstack([_kept(part.position) for part in parts]),
            fills=fills,
            market=first.market,
            symbol=first.symbol,
            clock_offset=first.clock_offset,
        )

    def __reduce__(self) -> Any:
        return (_rebuilt, (self._columns, self._categories, self.steps, self.record_times, self.equity, self.position,
                           None if self.fills is None else self.fills.to_numpy(), self.market, self.symbol,
                           self.clock_offset))

    def best(self, by: str = "sharpe", n: int = 10) -> SweepResult:
        """The `n` best rows by the statistic `by`: the largest first, except
        for max_drawdown, fees, funding and largest_position (the smallest
        first); NaN last."""
        import numpy as np

        if by not in _STAT_NAMES:
            raise ValueError(f"by must be one of {', '.join(_STAT_NAMES)}, not {by!r}")
        if isinstance(n, bool) or not isinstance(n, numbers.Integral) or n < 0:
            raise ValueError(f"n must be a non-negative integer, not {n!r}")
        values = np.asarray(self._columns[by], dtype=np.float64)
        key = values if by in _SMALLER_IS_BETTER else -values
        order = np.argsort(np.where(np.isnan(key), np.inf, key), kind="stable")
        return self.rows(order[: int(n)])


def _kept(records: np.ndarray | None) -> np.ndarray:
    if records is None:
        raise ValueError("parts of a sweep differ: some have records and some not")
    return records


def _rebuilt(columns: dict[str, np.ndarray], categories: dict[str, list[str]], steps: int,
             record_times: np.ndarray | None, equity: np.ndarray | None, position: np.ndarray | None, fills: dict[str, np.ndarray] | None,
             market: str, symbol: str, clock_offset: int | list[int]) -> SweepResult:
    """A SweepResult from its pickle (a Dask worker's part)."""
    return SweepResult(
        columns, categories=categories, steps=steps, record_times=record_times, equity=equity, position=position,
        fills=None if fills is None else ReplayResult(fills, BadLines(0, ()), categories={"side": ["buy", "sell"]}),
        market=market, symbol=symbol, clock_offset=clock_offset,
    )


def _paths(path_or_paths: PathOrPaths) -> tuple[list[str], bool]:
    several = isinstance(path_or_paths, (list, tuple))
    given = cast("Sequence[Union[str, os.PathLike[str]]]", path_or_paths if several else [path_or_paths])
    paths = [checked_recording_path(path) for path in given]
    if not paths:
        raise ValueError("path_or_paths is an empty list: pass at least one recording")
    return paths, several


def _every(every: object) -> int:
    if isinstance(every, bool) or not isinstance(every, numbers.Integral) or every <= 0:
        raise ValueError(f"every must be a positive integer (in the recording's time unit), not {every!r}")
    return int(every)


def _choice(market: str | None, symbol: str | None) -> None:
    if market is not None and market not in _MARKETS:
        raise ValueError(f"market must be one of {', '.join(_MARKETS)}, not {market!r}")
    if symbol is not None and not isinstance(symbol, str):
        raise TypeError(f"symbol must be a str, not {type(symbol).__name__}")


def _feed(feed_latency: str | int) -> int | None:
    return None if feed_latency == "recorded" else _time(feed_latency, "feed_latency ('recorded' or a number)")


def _open(paths: list[str], market: str | None, symbol: str | None, feed: int | None, progress: Any) -> Any:
    """The recordings opened: the first day loaded, the others when the walk reaches them."""
    native: list[Any] = [native_path(path) for path in paths]  # a str, or bytes for a name that is not UTF-8
    return _core._open_sweep(native, market, symbol, feed, progress)


class _WholeProgress:
    """One progress over a whole sweep, in bytes of the files: every day of
    each walk of the days (a first walk finds the steps where they must be
    known before). The extension reports the bytes of the file it reads,
    from its start to its end, so a report of fewer bytes than the last, or
    of another size, is of the next file. Each file counts for its size;
    the end is reported once, when the sweep is over."""

    def __init__(self, callback: Callable[[int, int], object], paths: list[str], walks: int) -> None:
        self._callback = callback
        self._days = len(paths)
        self._sizes = [os.path.getsize(path) for path in paths] * walks
        self._total = max(1, sum(self._sizes))
        self._file = 0  # the index in _sizes of the file being read
        self._before = 0  # the bytes of the files before it
        self._last: tuple[int, int] | None = None  # the last report of that file
        self._shown = 0

    def __call__(self, done: int, total: int) -> None:
        if self._last is not None and (done < self._last[0] or total != self._last[1]):
            self._next_file()
        self._last = (done, total)
        if total > 0:
            self._show(self._before + self._sizes[self._file] * min(done, total) // total)

    def begin_walk(self, walk: int) -> None:
        """The next report is of the first file of walk `walk` (from 0)."""
        while self._file < walk * self._days and self._file + 1 < len(self._sizes):
            self._next_file()
        self._last = None

    def end(self) -> None:
        self._shown = self._total
        self._callback(self._total, self._total)

    def _next_file(self) -> None:
        if self._file + 1 < len(self._sizes):
            self._before += self._sizes[self._file]
            self._file += 1
        self._last = None

    def _show(self, done: int) -> None:
        done = min(done, self._total - 1)  # the end is end()'s
        if done > self._shown:
            self._shown = done
            self._callback(done, self._total)


@contextlib.contextmanager
def _progress(progress: bool | Callable[[int, int], object] | None, paths: list[str],
              walks: int) -> Iterator[_WholeProgress | None]:
    """The progress callable of `replay` (a tqdm bar for True) over the whole
    sweep's `walks` of the days, brought to its end once the sweep is over."""
    callback = _progress_callback(progress, paths[0])
    whole = None if callback is None else _WholeProgress(callback, paths, walks)
    try:
        yield whole
        if whole is not None:
            whole.end()
    finally:
        if isinstance(callback, _TqdmProgress):
            callback.close()


def _broadcast(parameters: dict[str, Parameter]) -> dict[str, np.ndarray]:
    """Each parameter a scalar or a 1-D array; arrays of one length S."""
    import numpy as np

    arrays: dict[str, np.ndarray] = {}
    length = None
    for name, value in parameters.items():
        try:
            array = np.asarray(value, dtype=np.float64)
        except (TypeError, ValueError):
            raise ValueError(f"{name} must be a number or a 1-D array of numbers, not {value!r}") from None
        if array.ndim > 1:
            raise ValueError(f"{name} must be a number or a 1-D array, not an array of shape {array.shape}")
        if array.ndim == 1:
            if length is not None and len(array) != length[1]:
                raise ValueError(
                    f"{name} has {len(array)} values and {length[0]} has {length[1]}: "
                    "arrays of parameters must have one length"
                )
            length = length or (name, len(array))
        if not np.isfinite(array).all():
            raise ValueError(f"{name} must be finite numbers (no NaN or infinity)")
        arrays[name] = array
    count = 1 if length is None else length[1]
    if count == 0:
        raise ValueError(f"{length[0]} is empty: a sweep needs at least one strategy")  # type: ignore[index]
    return {name: np.ascontiguousarray(np.broadcast_to(array, (count,))) for name, array in arrays.items()}


def _queue_label(queue: QueueModel) -> str:
    return queue if isinstance(queue, str) else repr(queue)


def sweep_steps(
    path_or_paths: PathOrPaths,
    every: int,
    *,
    feed_latency: str | int = "recorded",
    market: str | None = None,
    symbol: str | None = None,
    progress: bool | Callable[[int, int], object] | None = None,
) -> np.ndarray:
    """The local times at which a sweep with this `every` acts (t0 + k·every
    while rows remain unseen; t0 the first local time): a signal computed
    for exactly these times can be passed to `sweep(reference=...)`. The
    rows are walked once, a day in memory at a time, and dropped.
    `progress` as in `replay`, over all the days."""
    import numpy as np

    paths, _ = _paths(path_or_paths)
    step = _every(every)
    feed = _feed(feed_latency)
    _choice(market, symbol)
    with _progress(progress, paths, walks=1) as callback:
        recording = _open(paths, market, symbol, feed, callback)
        reported = report_days(recording, 0, stacklevel=3)
        steps = np.asarray(recording.steps(step, callback))
    report_days(recording, reported, stacklevel=3)
    return steps


def sweep(
    path_or_paths: PathOrPaths,
    *,
    every: int,
    bid_offset: Parameter,
    ask_offset: Parameter,
    qty: Parameter,
    max_position: Parameter,
    skew: Parameter = 0.0,
    reference: str | np.ndarray = "mid",
    tick_size: float,
    lot_size: float,
    contract: str | None = None,
    contract_size: float | None = None,
    maker_fee: float = 0.0,
    taker_fee: float = 0.0,
    initial_balance: float = 0.0,
    order_latency: tuple[int, int] = (0, 0),
    feed_latency: str | int = "recorded",
    queue: QueueModel | Sequence[QueueModel] = "risk_averse",
    partial_fills: bool = False,
    funding: Iterable[tuple[int, float]] | None = None,
    market: str | None = None,
    symbol: str | None = None,
    records: bool = False,
    fills: bool = False,
    progress: bool | Callable[[int, int], object] | None = None,
) -> SweepResult:
    """Runs S quoting strategies (each under every queue model given) over
    one instrument's recording in one walk and returns their statistics.

    At t0 + k·`every` on the strategies' local clock (k = 1, 2, ...; where a
    loop `while bt.elapse(every)` over `Backtest` acts), strategy s wants a
    bid at reference − bid_offset[s] − skew[s]·position (rounded down to a
    tick) and an ask at reference + ask_offset[s] − skew[s]·position
    (rounded up), qty[s] each, post-only (GTX), and no order that could take
    its position past ±max_position[s]. An order whose price and quantity
    are unchanged keeps its place in the queue; any other is cancelled and
    replaced. `reference`: "mid" (the mid the strategy sees at the step), a
    1-D array with one value per step (`sweep_steps`), or a 2-D array with a
    row per strategy; a NaN reference (or an empty side of the book, for
    "mid") wants no quotes. `records=True` keeps each row's equity and
    position at every step, `fills=True` every fill (without them nothing
    is kept per step or per fill). `progress` as in `replay`, one progress
    over the whole sweep: the bytes of all the days, of both walks with a
    reference array. The rows are walked a day in memory at a time (twice
    with a reference array: a first walk finds the steps). The other
    arguments are `Backtest`'s."""
    import numpy as np

    paths, several = _paths(path_or_paths)
    step = _every(every)
    arrays = _broadcast(
        {"bid_offset": bid_offset, "ask_offset": ask_offset, "qty": qty, "skew": skew, "max_position": max_position}
    )
    strategies = len(arrays["qty"])
    tick = _positive(tick_size, "tick_size")
    lot = _positive(lot_size, "lot_size")
    lots = np.floor(arrays["qty"] / lot + 0.5)
    if (lots < 1).any():
        raise ValueError(f"qty must be at least one lot ({lot}): {arrays['qty'][lots < 1][0]!r} is not")
    if (arrays["max_position"] < 0).any():
        raise ValueError("max_position must not be negative")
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
    feed = _feed(feed_latency)
    models = cast("list[QueueModel]", list(queue) if isinstance(queue, (list, tuple)) else [queue])
    if not models:
        raise ValueError("queue is an empty list: pass at least one queue model")
    queue_models = [_queue_model(model) for model in models]
    labels = [_queue_label(model) for model in models]
    if len(set(labels)) != len(labels):
        raise ValueError("a queue model is given twice")
    table = _funding_table(funding)
    _choice(market, symbol)
    if isinstance(reference, str):
        if reference != "mid":
            raise ValueError(f"reference must be 'mid' or a NumPy array, not {reference!r}")
        reference_values = None
    else:
        reference_values = np.ascontiguousarray(reference, dtype=np.float64)
        if reference_values.ndim not in (1, 2):
            raise ValueError(f"reference must be 1-D (per step) or 2-D (a row per strategy), not {reference_values.ndim}-D")
        if reference_values.ndim == 2 and reference_values.shape[0] != strategies:
            raise ValueError(
                f"reference has {reference_values.shape[0]} rows for {strategies} strategies: one row per strategy"
            )
        if np.isinf(reference_values).any():
            raise ValueError("reference must not hold an infinity (NaN means: no quotes at that step)")

    with _progress(progress, paths, walks=1 if reference_values is None else 2) as callback:
        recording = _open(paths, market, symbol, feed, callback)
        reported = report_days(recording, 0, stacklevel=3)
        contract, contract_size = contract_terms(contract, contract_size, recording.market, recording.symbol)
        steps = 0
        if reference_values is not None:
            steps = len(recording.steps(step, callback))
            if callback is not None:
                callback.begin_walk(1)
            if reference_values.shape[-1] != steps:
                raise ValueError(
                    f"reference has {reference_values.shape[-1]} values per strategy where the sweep has {steps} "
                    "steps (tessaline.sweep_steps gives their times)"
                )
        terms = _matching_terms(tick, lot, contract, contract_size, fees, balance, latencies, partial_fills)
        parameters = [
            _core._QuoteParameters(**dict(zip(PARAMETER_NAMES, values)))
            for values in zip(*(arrays[name].tolist() for name in PARAMETER_NAMES))
        ]
        settings = _core._SweepSettings(
            terms=terms,
            funding=table,
            strategies=parameters,
            queues=queue_models,
            every=step,
            reference="mid" if reference_values is None else ("per_step" if reference_values.ndim == 1 else "per_strategy"),
            reference_values=np.zeros(0) if reference_values is None else reference_values,
            steps=steps,
            keep_records=bool(records),
            keep_fills=bool(fills),
        )
        raw = _core._run_sweep(recording, settings, callback)
    report_days(recording, reported, stacklevel=3)
    q = len(models)
    columns: dict[str, np.ndarray] = {"strategy": np.repeat(np.arange(strategies, dtype=np.int64), q)}
    for name in PARAMETER_NAMES:
        columns[name] = np.repeat(arrays[name], q)
    columns["queue"] = np.tile(np.arange(q, dtype=np.int8), strategies)
    stats = raw["stats"]
    for name in _STAT_NAMES:
        columns[name] = stats[name]
    offsets = list(recording.clock_offsets)
    return SweepResult(
        columns,
        categories={"queue": labels},
        steps=raw["steps"],
        record_times=raw["record_times"] if records else None,
        equity=raw.get("equity"),
        position=raw.get("position"),
        fills=ReplayResult(raw["fills"], BadLines(0, ()), categories={"side": ["buy", "sell"]}) if fills else None,
        market=recording.market,
        symbol=recording.symbol,
        clock_offset=offsets if several else offsets[0],
    )
