# The package around the native extension. The six classes live in
# tessaline._core, which registers them under the name "tessaline" (so their
# __module__, repr and signatures read tessaline.X); they are re-exported here
# in registration order. The extension refuses any interpreter but 3.11 when
# it is imported, so that check runs on `import tessaline` too. Beside them,
# the classes and functions that continue a replay across files
# (tessaline/_days.py) and the columnar replay for research
# (tessaline/_replay.py).
from tessaline._core import (
    OrderBookEntry,
    OrderBook,
    FinalOrderBookSnapshot,
    OrderBookMetricsEntry,
    OrderBookMetrics,
    OrderBookSessionSimulator,
    LastTrade,
    BookState,
    BookEffect,
)
from tessaline._days import book_effect, compose

# The build writes _version.py from pyproject.toml's version, the only copy.
from tessaline._version import __version__
from tessaline._replay import (
    BadLine,
    BadLines,
    BookSide,
    EventKind,
    OnBadLines,
    ReplayResult,
    final_book,
    replay,
)
from tessaline._check import RecordingReport, check
from tessaline._backtest import Backtest, BacktestResult, BacktestStats, LogQueue, PowerQueue
from tessaline._sweep import SweepResult, sweep, sweep_steps

__all__ = [
    "OrderBookEntry",
    "OrderBook",
    "FinalOrderBookSnapshot",
    "OrderBookMetricsEntry",
    "OrderBookMetrics",
    "OrderBookSessionSimulator",
    "LastTrade",
    "BookState",
    "BookEffect",
    "book_effect",
    "compose",
    "__version__",
    "BadLine",
    "BadLines",
    "BookSide",
    "EventKind",
    "OnBadLines",
    "ReplayResult",
    "final_book",
    "replay",
    "RecordingReport",
    "check",
    "Backtest",
    "BacktestResult",
    "BacktestStats",
    "LogQueue",
    "PowerQueue",
    "SweepResult",
    "sweep",
    "sweep_steps",
]
