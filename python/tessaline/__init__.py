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
    # The check report's classes (tessaline.check returns the first).
    RecordingReport,
    SymbolReport,
    BadRow,
    RowCounts,
    UpdateIds,
    UpdateIdFinding,
    Snapshots,
    TimeChecks,
    LineValue,
    TradeChecks,
    BookHealth,
    Stretch,
)
# pybind11 names the extension's classes tessaline.<name> in its signatures,
# so the private ones behind replay, final_book, book_effect, Backtest and sweep are named
# here too: the stub generated from the extension then resolves them.
from tessaline._core import (
    _BadLine as _BadLine,
    _LoadReport as _LoadReport,
    _ColumnarReplay as _ColumnarReplay,
    _FinalBook as _FinalBook,
    _BookEffectRead as _BookEffectRead,
    _RecordingSource as _RecordingSource,
    _AccountTerms as _AccountTerms,
    _MatchingTerms as _MatchingTerms,
    _QueueModel as _QueueModel,
    _FundingRate as _FundingRate,
    _BacktestSettings as _BacktestSettings,
    _Backtest as _Backtest,
    _QuoteParameters as _QuoteParameters,
    _SweepSettings as _SweepSettings,
    _SweepRecording as _SweepRecording,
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
from tessaline._check import check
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
    "SymbolReport",
    "BadRow",
    "RowCounts",
    "UpdateIds",
    "UpdateIdFinding",
    "Snapshots",
    "TimeChecks",
    "LineValue",
    "TradeChecks",
    "BookHealth",
    "Stretch",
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
