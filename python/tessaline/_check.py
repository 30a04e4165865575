"""tessaline.check: what a recording holds and what is wrong with it.

The extension reads the file in one pass and returns its findings as the
core's report structs, bound field for field (one schema, in
src/check/recording_report.hpp); this module holds their text form, which
the bound ``str()`` and ``SymbolReport.findings()`` call.
"""

from __future__ import annotations

import os

from tessaline import _core
from tessaline._core import RecordingReport, SymbolReport
from tessaline._paths import checked_recording_path, native_path


def _findings(self: SymbolReport) -> list[str]:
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


def _report_text(self: RecordingReport) -> str:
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


def check(path: str | os.PathLike[str]) -> RecordingReport:
    """Checks a header-mapped recording (plain, gzip or Zstandard) in one pass
    and returns a RecordingReport.

    Per market and symbol: row counts, update-id continuity of depth messages,
    snapshots, receive-time order and delays, trade-id repeats and jumps, and
    crossed or locked books after replaying the file. A path that names no
    regular file raises as `replay` does (FileNotFoundError,
    IsADirectoryError, PermissionError, ValueError).

    A line longer than ``tessaline._core.MAX_LINE_BYTES`` (64 MiB, far above
    any recorded row) is a bad row, skipped without being held in memory; a
    UTF-8 byte order mark before the header is skipped. A file without data
    rows, or whose line ends are lone carriage returns, is not clean
    (``file_findings``).
    """
    text = checked_recording_path(path)
    return _core._check_recording(native_path(text))
