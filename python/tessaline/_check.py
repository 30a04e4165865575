"""tessaline.check: what a recording holds and what is wrong with it.

The extension reads the file in one pass and returns its findings as plain
dicts; this module gives them fields, a readable ``str()`` and ``to_dict()``.
"""

from __future__ import annotations

import dataclasses
import os
from dataclasses import dataclass
from typing import Any

from tessaline import _core
from tessaline._paths import native_path


@dataclass(frozen=True)
class BadRow:
    """A data row that does not decode: its line, its text (cut to 200 bytes) and why."""

    line: int
    text: str
    message: str


@dataclass(frozen=True)
class RowCounts:
    snapshot_levels: int
    depth_update_rows: int
    depth_messages: int
    trades: int


@dataclass(frozen=True)
class UpdateIdFinding:
    """One break in the update ids of depth messages.

    ``kind`` is "gap" (ids missing), "overlap" (the message starts inside the
    previous one), "repeated" (the previous message's ids again),
    "out_of_order" (ends at or before the previous message's end) or
    "inverted" (FirstUpdateId > FinalUpdateId). ``line`` is the message's
    first row. For SPOT, ``expected``/``found`` are the FirstUpdateId the
    previous message calls for and the one found; for the futures markets
    they are the previous FinalUpdateId and this FinalUpdateIdInLastStream.
    ``missing`` is the number of ids missing where the market's rule tells it
    (SPOT gaps), else None.
    """

    kind: str
    line: int
    expected: int
    found: int
    missing: int | None


@dataclass(frozen=True)
class UpdateIds:
    gaps: int
    ids_missing: int
    overlaps: int
    repeated: int
    out_of_order: int
    inverted: int
    examples: list[UpdateIdFinding]

    @property
    def breaks(self) -> int:
        return self.gaps + self.overlaps + self.repeated + self.out_of_order + self.inverted


@dataclass(frozen=True)
class Snapshots:
    count: int
    lines: list[int]
    messages_before_first: int


@dataclass(frozen=True)
class LineValue:
    line: int
    value: int


@dataclass(frozen=True)
class TimeChecks:
    """TimestampOfReceive and EventTime, in the recording's own unit.

    The delay is TimestampOfReceive - EventTime, one sample per depth message
    and per trade; median and p99 are nearest-rank. The longest silence is the
    largest rise of TimestampOfReceive between consecutive rows, and
    ``longest_silence_line`` the row that ends it.
    """

    steps_back: int
    largest_step_back: int
    step_back_examples: list[LineValue]
    delay_samples: int
    delay_min: int | None
    delay_median: int | None
    delay_p99: int | None
    delay_max: int | None
    longest_silence: int
    longest_silence_line: int | None


@dataclass(frozen=True)
class TradeChecks:
    """Trade ids: repeats are ids at or below one already seen; jumps skip ids."""

    repeats: int
    jumps: int
    ids_missing: int
    repeat_examples: list[LineValue]
    jump_examples: list[LineValue]


@dataclass(frozen=True)
class Stretch:
    length: int
    start_line: int | None


@dataclass(frozen=True)
class BookHealth:
    """The book replayed row by row (each symbol its own book).

    A level row after which the best bid is at or above the best ask counts
    as inside a message when more rows of the same depth message (or
    snapshot) follow, else at the message's end. ``longest_crossed`` is in
    level rows; ``longest_empty_side`` in message ends after which a side that
    had levels holds none.
    """

    crossed_inside_message: int
    crossed_at_message_end: int
    crossed_at_message_end_lines: list[int]
    longest_crossed: Stretch
    empty_side_message_ends: int
    longest_empty_side: Stretch


@dataclass(frozen=True)
class SymbolReport:
    market: str
    symbol: str
    rows: RowCounts
    update_ids: UpdateIds
    snapshots: Snapshots
    time: TimeChecks
    trades: TradeChecks
    book: BookHealth
    clean: bool

    def findings(self) -> list[str]:
        """One short line per kind of finding that makes the symbol not clean."""
        found = []
        ids = self.update_ids
        for count, what in ((ids.gaps, "update-id gaps"), (ids.overlaps, "update-id overlaps"),
                            (ids.repeated, "repeated messages"), (ids.out_of_order, "messages out of order"),
                            (ids.inverted, "messages with FirstUpdateId > FinalUpdateId"),
                            (self.time.steps_back, "TimestampOfReceive steps back"),
                            (self.book.crossed_at_message_end, "crossed or locked book at message ends"),
                            (self.trades.repeats, "repeated trade ids")):
            if count:
                found.append(f"{count:,} {what}")
        return found


def _lines(values: list[int], more: int) -> str:
    shown = ", ".join(str(v) for v in values)
    return shown + (", ..." if more > len(values) else "")


def _symbol_text(s: SymbolReport) -> list[str]:
    r, ids, t, tr, b = s.rows, s.update_ids, s.time, s.trades, s.book
    lines = [f"{s.market} {s.symbol or '(no symbol)'}: {'clean' if s.clean else 'FINDINGS'}"]

    def row(label: str, text: str) -> None:
        lines.append(f"  {label:<12} {text}")

    row("rows", f"{r.snapshot_levels:,} snapshot levels, {r.depth_update_rows:,} depth-update rows in "
                f"{r.depth_messages:,} messages, {r.trades:,} trades")
    if ids.breaks == 0:
        row("update ids", "continuous")
    else:
        parts = [f"{ids.gaps:,} gaps" + (f" ({ids.ids_missing:,} ids missing)" if ids.ids_missing else ""),
                 f"{ids.overlaps:,} overlaps", f"{ids.repeated:,} repeated", f"{ids.out_of_order:,} out of order",
                 f"{ids.inverted:,} inverted"]
        row("update ids", ", ".join(parts))
        for e in ids.examples:
            missing = f", {e.missing:,} missing" if e.missing is not None else ""
            row("", f"line {e.line}: {e.kind}, expected {e.expected}, found {e.found}{missing}")
    snaps = s.snapshots
    where = f" at line {_lines(snaps.lines, snaps.count)}" if snaps.count else ""
    row("snapshots", f"{snaps.count:,}{where}; {snaps.messages_before_first:,} depth messages before the first")
    if t.steps_back:
        examples = _lines([e.line for e in t.step_back_examples], t.steps_back)
        row("time", f"TimestampOfReceive steps back {t.steps_back:,}x (largest {t.largest_step_back:,}; "
                    f"line {examples})")
    else:
        row("time", "TimestampOfReceive never steps back")
    if t.delay_samples:
        row("", f"receive - event time: min {t.delay_min:,}, median {t.delay_median:,}, p99 {t.delay_p99:,}, "
                f"max {t.delay_max:,} ({t.delay_samples:,} samples)")
    if t.longest_silence_line is not None:
        row("", f"longest silence {t.longest_silence:,}, ending at line {t.longest_silence_line}")
    if tr.repeats or tr.jumps:
        repeats = f"{tr.repeats:,} repeated ids"
        if tr.repeats:
            repeats += f" (line {_lines([e.line for e in tr.repeat_examples], tr.repeats)})"
        row("trades", f"{repeats}, {tr.jumps:,} jumps ({tr.ids_missing:,} ids missing)")
    else:
        row("trades", "ids run on without repeats or jumps")
    crossed = (f"best bid >= best ask after {b.crossed_inside_message:,} rows inside messages, "
               f"{b.crossed_at_message_end:,} at message ends")
    if b.crossed_at_message_end:
        crossed += f" (line {_lines(b.crossed_at_message_end_lines, b.crossed_at_message_end)})"
    row("book", crossed)
    if b.longest_crossed.length:
        row("", f"longest crossed stretch {b.longest_crossed.length:,} rows from line {b.longest_crossed.start_line}")
    if b.empty_side_message_ends:
        row("", f"a side empty after {b.empty_side_message_ends:,} messages (longest {b.longest_empty_side.length:,} "
                f"from line {b.longest_empty_side.start_line})")
    for finding in s.findings():
        row("finding", finding)
    return lines


@dataclass(frozen=True)
class RecordingReport:
    """What ``tessaline.check`` found in one file.

    ``stream_damage`` says why the file's text ended before its end (a
    damaged compressed stream, or a file that shrank while read; None when
    it did not). ``file_findings`` says what is wrong with the file as a
    whole (no data rows, line ends that are lone carriage returns). ``clean``
    is True when the text is whole, the file holds data rows, no row fails
    to decode and, for every market and
    symbol, the update ids run on without a break, TimestampOfReceive never
    steps back, no message leaves the book crossed or locked, and no trade id
    repeats.
    """

    path: str
    bytes: int
    lines: int
    rows: int
    bad_rows: int
    bad_row_examples: list[BadRow]
    stream_damage: str | None
    file_findings: list[str]
    symbols: list[SymbolReport]
    clean: bool

    def to_dict(self) -> dict[str, Any]:
        """Plain dicts, lists, numbers and strings (json.dumps takes it as is)."""
        return dataclasses.asdict(self)

    def __str__(self) -> str:
        lines = [f"{self.path}: {self.rows:,} rows, {self.bad_rows:,} that do not decode, "
                 f"{len(self.symbols)} market/symbol{'s' if len(self.symbols) != 1 else ''}: "
                 f"{'clean' if self.clean else 'FINDINGS'}"]
        if self.stream_damage:
            lines.append(f"  damaged     {self.stream_damage}")
        for finding in self.file_findings:
            lines.append(f"  finding     {finding}")
        for bad in self.bad_row_examples:
            lines.append(f"  bad row     line {bad.line}: {bad.message} ({bad.text[:60]})")
        for symbol in self.symbols:
            lines += _symbol_text(symbol)
        return "\n".join(lines)


def _line_values(items: list[dict], key: str) -> list[LineValue]:
    return [LineValue(item["line"], item[key]) for item in items]


def _symbol(raw: dict) -> SymbolReport:
    ids, time, trades, book = raw["update_ids"], raw["time"], raw["trades"], raw["book"]
    return SymbolReport(
        market=raw["market"],
        symbol=raw["symbol"],
        rows=RowCounts(**raw["rows"]),
        update_ids=UpdateIds(**{**ids, "examples": [UpdateIdFinding(**e) for e in ids["examples"]]}),
        snapshots=Snapshots(**raw["snapshots"]),
        time=TimeChecks(**{**time, "step_back_examples": _line_values(time["step_back_examples"], "step")}),
        trades=TradeChecks(**{**trades,
                              "repeat_examples": _line_values(trades["repeat_examples"], "trade_id"),
                              "jump_examples": _line_values(trades["jump_examples"], "missing")}),
        book=BookHealth(**{**book, "longest_crossed": Stretch(**book["longest_crossed"]),
                           "longest_empty_side": Stretch(**book["longest_empty_side"])}),
        clean=raw["clean"],
    )


def check(path: str | os.PathLike[str]) -> RecordingReport:
    """Checks a header-mapped recording (plain, gzip or Zstandard) in one pass
    and returns a RecordingReport.

    Per market and symbol: row counts, update-id continuity of depth messages,
    snapshots, receive-time order and delays, trade-id repeats and jumps, and
    crossed or locked books after replaying the file. Raises RuntimeError
    when the file cannot be opened.
    """
    text = os.fspath(path)
    if not isinstance(text, str):
        raise TypeError(f"path must be str or os.PathLike[str], not {type(path).__name__}")
    raw = _core._check_recording(native_path(text))
    return RecordingReport(
        path=text,
        bytes=raw["bytes"],
        lines=raw["lines"],
        rows=raw["rows"],
        bad_rows=raw["bad_rows"],
        bad_row_examples=[BadRow(**item) for item in raw["bad_row_examples"]],
        stream_damage=raw["stream_damage"],
        file_findings=list(raw["file_findings"]),
        symbols=[_symbol(item) for item in raw["symbols"]],
        clean=raw["clean"],
    )
