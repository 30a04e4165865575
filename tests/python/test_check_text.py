"""str() of a check's report, written by the core, against its plain twin:
the Python formatter it replaced, over many generated recordings with faults
of every kind."""

import copy
import gzip
import random

import pytest

import tessaline
from check_fixtures import Msg, Snap, Trade, clean_items, write_recording

MARKETS = ["SPOT", "USD_M_FUTURES", "COIN_M_FUTURES"]


# --- the twin: the report's text as the package wrote it in Python ---------

def _lines(values, more):
    shown = ", ".join(str(v) for v in values)
    return shown + (", ..." if more > len(values) else "")


def _twin_findings(s):
    found = []
    ids = s.update_ids
    for count, what in ((ids.gaps, "update-id gaps"), (ids.overlaps, "update-id overlaps"),
                        (ids.repeated, "repeated messages"), (ids.out_of_order, "messages out of order"),
                        (ids.inverted, "messages with FirstUpdateId > FinalUpdateId"),
                        (s.time.steps_back, "TimestampOfReceive steps back"),
                        (s.book.crossed_at_message_end, "crossed or locked book at message ends"),
                        (s.trades.repeats, "repeated trade ids")):
        if count:
            found.append(f"{count:,} {what}")
    return found


def _twin_symbol(s):
    r, ids, t, tr, b = s.rows, s.update_ids, s.time, s.trades, s.book
    lines = [f"{s.market} {s.symbol or '(no symbol)'}: {'clean' if s.clean else 'FINDINGS'}"]

    def row(label, text):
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
    for finding in _twin_findings(s):
        row("finding", finding)
    return lines


def _twin(report):
    lines = [f"{report.path}: {report.rows:,} rows, {report.bad_rows:,} that do not decode, "
             f"{len(report.symbols)} market/symbol{'s' if len(report.symbols) != 1 else ''}: "
             f"{'clean' if report.clean else 'FINDINGS'}"]
    if report.stream_damage:
        lines.append(f"  damaged     {report.stream_damage}")
    for finding in report.file_findings:
        lines.append(f"  finding     {finding}")
    for bad in report.bad_row_examples:
        lines.append(f"  bad row     line {bad.line}: {bad.message} ({bad.text[:60]})")
    for symbol in report.symbols:
        lines += _twin_symbol(symbol)
    return "\n".join(lines)


# --- generated recordings ---------------------------------------------------

BAD_ROWS = [
    "TRADE_STREAM,SPOT,notatime,s@trade,trade,1,7,BTCUSDT,,,,,100.0,0.5,,9,1,True,MARKET",
    "DIFFERENCE_DEPTH_STREAM,SPOT,12,s,d,7,,BTCUSDT,1,2,,0,abc,1.0,,,,,",
    "NOT_A_STREAM,SPOT,ćma żółta " + "x" * 80,
]


def _faulty_items(rng, market):
    items = clean_items(market, messages=rng.randint(3, 30))
    for _ in range(rng.randint(0, 8)):
        at = rng.randrange(1, len(items))
        fault = rng.randrange(8)
        item = items[at]
        if fault == 0 and isinstance(item, Msg):
            items.insert(at, copy.deepcopy(item))  # a repeated message
        elif fault == 1:
            items.insert(at, Trade(rng.randint(400, 600), receive=rng.randint(500, 2000)))  # trade ids, time
        elif fault == 2 and isinstance(item, Msg):
            del items[at]  # a gap
        elif fault == 3 and isinstance(item, Msg):
            item.levels.append((False, 200.0, 1.0))  # crossed
        elif fault == 4:
            items.insert(at, rng.choice(BAD_ROWS))
        elif fault == 5 and isinstance(item, Msg):
            items.insert(at, Msg(item.final + 5, item.first, [(True, 150.0, 0.0)], prev=item.prev))  # inverted
        elif fault == 6:
            items.insert(at, Snap([(False, 90.0, 1.0), (True, 91.0, 1.0)]))
        elif fault == 7 and isinstance(item, Msg):
            items.insert(at, Msg(item.first, item.final, [(True, 101.0, 0.0), (False, 99.0, 0.0)],
                                 symbol="ETHUSDT"))
    return items


@pytest.mark.parametrize("seed", range(40))
def test_the_text_is_its_twins(tmp_path, seed):
    rng = random.Random(seed)
    market = MARKETS[seed % 3]
    path = write_recording(tmp_path / "r.csv", _faulty_items(rng, market), market)
    if seed % 5 == 4:  # a damaged compressed file
        packed = gzip.compress(open(path, "rb").read())
        path = tmp_path / "r.csv.gz"
        path.write_bytes(packed[:len(packed) - rng.randint(5, 40)])
    report = tessaline.check(path)
    assert str(report) == _twin(report)
    for symbol in report.symbols:
        assert symbol.findings() == _twin_findings(symbol)


@pytest.mark.parametrize("content", ["", "StreamType,Market\n", "StreamType,Market\r1,2\r"])
def test_the_text_of_files_without_rows(tmp_path, content):
    path = tmp_path / "empty.csv"
    path.write_text(content)
    report = tessaline.check(path)
    assert str(report) == _twin(report)
