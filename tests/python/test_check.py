"""tessaline.check on small recordings with one fault each: the fault is found
at its line and nothing else is reported."""

import copy
import json
import pathlib

import pytest

import tessaline
from check_fixtures import Msg, Snap, Trade, book_levels, clean_items, lines_of, write_recording

MARKETS = ["SPOT", "USD_M_FUTURES", "COIN_M_FUTURES"]


def findings(report) -> dict:
    """Every non-zero finding counter of a one-symbol report."""
    (symbol,) = report.symbols
    counters = {
        "bad_rows": report.bad_rows,
        "gaps": symbol.update_ids.gaps,
        "overlaps": symbol.update_ids.overlaps,
        "repeated": symbol.update_ids.repeated,
        "out_of_order": symbol.update_ids.out_of_order,
        "inverted": symbol.update_ids.inverted,
        "steps_back": symbol.time.steps_back,
        "crossed_at_end": symbol.book.crossed_at_message_end,
        "trade_repeats": symbol.trades.repeats,
        "trade_jumps": symbol.trades.jumps,
    }
    return {name: count for name, count in counters.items() if count}


def message_indexes(items) -> list[int]:
    return [i for i, item in enumerate(items) if isinstance(item, Msg)]


@pytest.mark.parametrize("market", MARKETS)
def test_a_clean_recording_is_clean(tmp_path, market):
    items = clean_items(market)
    report = tessaline.check(write_recording(tmp_path / "r.csv", items, market))
    assert findings(report) == {}
    assert report.clean
    (symbol,) = report.symbols
    assert (symbol.market, symbol.symbol) == (market, "BTCUSDT")
    assert symbol.rows.snapshot_levels == 4
    assert symbol.rows.depth_messages == 6 and symbol.rows.depth_update_rows == 12
    assert symbol.rows.trades == 6
    assert symbol.snapshots.count == 1 and symbol.snapshots.lines == [2]
    assert symbol.snapshots.messages_before_first == 0
    assert (symbol.time.delay_min, symbol.time.delay_max) == (5, 5)
    assert report.rows == 4 + 12 + 6


@pytest.mark.parametrize("market", MARKETS)
def test_a_dropped_message_is_a_gap_at_the_next_message(tmp_path, market):
    items = clean_items(market)
    dropped = message_indexes(items)[2]
    after = items[dropped + 2]
    del items[dropped]
    report = tessaline.check(write_recording(tmp_path / "r.csv", items, market))
    assert findings(report) == {"gaps": 1}
    (finding,) = report.symbols[0].update_ids.examples
    assert finding.kind == "gap"
    assert finding.line == lines_of(items)[items.index(after)]
    if market == "SPOT":  # 105-106 dropped: 107 found where 105 was due
        assert (finding.expected, finding.found, finding.missing) == (105, 107, 2)
        assert report.symbols[0].update_ids.ids_missing == 2
    else:  # the next message names the dropped one's final id
        assert finding.missing is None
        assert finding.found == items[items.index(after)].prev != finding.expected
    assert not report.clean


# Each fault: (how to make it from the clean items, the one finding, where it is).
def _repeat_message(items):
    first = message_indexes(items)[1]
    items.insert(first + 2, copy.deepcopy(items[first]))  # after the message's trade
    return first + 2


def _clock_back(items):
    index = message_indexes(items)[3] + 1
    items[index] = Trade(items[index].trade_id, receive=900)
    return index


def _duplicate_trade(items):
    index = message_indexes(items)[4]
    items.insert(index, Trade(502))
    return index


def _crossed_at_end(items):
    first, second = message_indexes(items)[2:4]
    items[first] = Msg(items[first].first, items[first].final, [(False, 101.5, 1.0)], prev=items[first].prev)
    items[second].levels.insert(0, (False, 101.5, 0.0))  # the next message takes the bid away
    return first


def _bad_row(items):
    index = message_indexes(items)[1]
    items.insert(index, "TRADE_STREAM,SPOT,notatime,s@trade,trade,1,7,BTCUSDT,,,,,100.0,0.5,,9,1,True,MARKET")
    return index


@pytest.mark.parametrize("fault, finding, example_line", [
    (_repeat_message, "repeated", lambda s: s.update_ids.examples[0].line),
    (_clock_back, "steps_back", lambda s: s.time.step_back_examples[0].line),
    (_duplicate_trade, "trade_repeats", lambda s: s.trades.repeat_examples[0].line),
    (_crossed_at_end, "crossed_at_end", lambda s: s.book.crossed_at_message_end_lines[0]),
])
def test_each_fault_is_found_at_its_line_and_nothing_else(tmp_path, fault, finding, example_line):
    items = clean_items("USD_M_FUTURES")
    index = fault(items)
    report = tessaline.check(write_recording(tmp_path / "r.csv", items, "USD_M_FUTURES"))
    assert findings(report) == {finding: 1}
    assert example_line(report.symbols[0]) == lines_of(items)[index]
    assert not report.clean


def test_a_row_that_does_not_decode_is_kept_with_its_line_and_message(tmp_path):
    items = clean_items("SPOT")
    index = _bad_row(items)
    report = tessaline.check(write_recording(tmp_path / "r.csv", items, "SPOT"))
    assert findings(report) == {"bad_rows": 1}
    (bad,) = report.bad_row_examples
    assert bad.line == lines_of(items)[index]
    assert bad.message == 'column `TimestampOfReceive`: "notatime" is not an integer'
    assert bad.text.startswith("TRADE_STREAM,SPOT,notatime")
    assert not report.clean


DEPTH = "DIFFERENCE_DEPTH_STREAM,SPOT,1000,s@depth,depthUpdate,995,,BTCUSDT,{first},{first},,{side},{price},1.0,,,,,"


@pytest.mark.parametrize("row, reason", [
    (DEPTH.format(first=1, side=0, price="abc"), 'column `Price`: "abc" is not a number'),
    (DEPTH.format(first=1, side=0, price="1e999"), 'column `Price`: "1e999" is a number outside the range of a double'),
    (DEPTH.format(first="x", side=0, price="1.0"), 'column `FirstUpdateId`: "x" is not an integer'),
    (DEPTH.format(first="99999999999999999999", side=0, price="1.0"),
     'column `FirstUpdateId`: "99999999999999999999" is an integer outside the signed 64-bit range'),
    (DEPTH.format(first=1, side="ask", price="1.0"), 'column `IsAsk`: "ask" is not an integer flag'),
    ("TRADE_STREAM,MOON", "Unknown Market: MOON"),
    ("DIFFERENCE_DEPTH_STREAM,SPOT,1", "Row has no cell for column `Stream`"),
])
def test_a_bad_rows_reason_names_its_cell_in_plain_words(tmp_path, row, reason):
    report = tessaline.check(write_recording(tmp_path / "r.csv", [row], "SPOT"))
    assert [(bad.line, bad.message) for bad in report.bad_row_examples] == [(2, reason)]


def test_a_missing_column_is_named_in_plain_words(tmp_path):
    path = tmp_path / "r.csv"
    path.write_text("StreamType,Market\nTRADE_STREAM,SPOT\n")
    (bad,) = tessaline.check(path).bad_row_examples
    assert bad.message == "the header has no column `TimestampOfReceive`"


def test_messages_out_of_order_and_inverted_ids(tmp_path):
    items = clean_items("SPOT")
    second, third = message_indexes(items)[2:4]
    items[second], items[third] = items[third], items[second]  # 107-108 before 105-106
    items.append(Msg(200, 199, [(True, 150.0, 1.0)]))
    report = tessaline.check(write_recording(tmp_path / "r.csv", items, "SPOT"))
    ids = report.symbols[0].update_ids
    lines = lines_of(items)
    assert [(e.kind, e.line) for e in ids.examples] == [
        ("gap", lines[second]), ("out_of_order", lines[third]), ("inverted", lines[-1]), ("gap", lines[-1])]
    assert (ids.out_of_order, ids.inverted) == (1, 1)


def test_a_book_crossed_only_inside_a_message_is_clean(tmp_path):
    items = clean_items("SPOT")
    index = message_indexes(items)[2]
    items[index].levels[:0] = [(False, 101.5, 1.0), (False, 101.5, 0.0)]
    report = tessaline.check(write_recording(tmp_path / "r.csv", items, "SPOT"))
    assert findings(report) == {}
    book = report.symbols[0].book
    assert (book.crossed_inside_message, book.crossed_at_message_end) == (1, 0)
    assert (book.longest_crossed.length, book.longest_crossed.start_line) == (1, lines_of(items)[index])
    assert report.clean


def test_a_new_snapshot_restarts_the_update_ids(tmp_path):
    items = clean_items("SPOT")
    items.append(Snap([(False, 90.0, 1.0), (True, 110.0, 1.0)]))
    items.append(Msg(900, 901, [(True, 111.0, 1.0)]))
    report = tessaline.check(write_recording(tmp_path / "r.csv", items, "SPOT"))
    assert findings(report) == {}
    assert report.symbols[0].snapshots.count == 2
    assert report.symbols[0].snapshots.lines == [lines_of(items)[0], lines_of(items)[-2]]


def test_updates_before_the_first_snapshot_are_counted(tmp_path):
    items = [Msg(1, 2, [(True, 101.0, 1.0)]), Msg(3, 4, [(False, 99.0, 1.0)])] + clean_items("SPOT")
    report = tessaline.check(write_recording(tmp_path / "r.csv", items, "SPOT"))
    assert report.symbols[0].snapshots.messages_before_first == 2


def test_symbols_are_checked_apart_and_a_snapshot_without_symbol_joins_its_market(tmp_path):
    # SPOT snapshots carry no symbol: this one belongs to ETHUSDT, whose rows follow it.
    items = [Snap([(False, 10.0, 1.0), (True, 11.0, 1.0)]),
             Msg(1, 2, [(True, 12.0, 1.0)], symbol="ETHUSDT"),
             Msg(51, 52, [(True, 102.0, 1.0)], symbol="BTCUSDT"),
             Msg(3, 4, [(True, 13.0, 1.0)], symbol="ETHUSDT"),
             Msg(53, 54, [(False, 99.0, 1.0)], symbol="BTCUSDT"),
             Msg(7, 8, [(True, 14.0, 1.0)], symbol="ETHUSDT")]
    report = tessaline.check(write_recording(tmp_path / "r.csv", items, "SPOT"))
    eth, btc = report.symbols
    assert (eth.symbol, eth.rows.snapshot_levels, eth.rows.depth_messages) == ("ETHUSDT", 2, 3)
    assert (btc.symbol, btc.rows.snapshot_levels, btc.rows.depth_messages) == ("BTCUSDT", 0, 2)
    assert (eth.update_ids.gaps, eth.update_ids.examples[0].line) == (1, lines_of(items)[-1])
    assert btc.clean and not eth.clean


def test_report_text_and_json(tmp_path):
    items = clean_items("SPOT")
    _clock_back(items)
    report = tessaline.check(write_recording(tmp_path / "r.csv", items, "SPOT"))
    text = str(report)
    assert "FINDINGS" in text and "SPOT BTCUSDT" in text and "steps back" in text
    data = json.loads(json.dumps(report.to_dict()))
    assert data["clean"] is False
    assert data["symbols"][0]["time"]["steps_back"] == 1


@pytest.mark.parametrize("collector_on", [True, False])
def test_to_dict_of_many_symbols_is_the_records_and_leaves_the_collector_as_it_was(tmp_path, collector_on):
    # Two symbols and a bad row: to_dict stops the cyclic collector while it
    # converts the lists of records, and must give it back as it found it.
    import gc

    items = clean_items("SPOT")
    path = tmp_path / "r.csv"
    write_recording(path, items, "SPOT")
    text = path.read_text()
    path.write_text(text + text.replace("BTCUSDT", "ETHUSDT").split("\n", 1)[1] + "TRADE_STREAM,SPOT,x\n")
    report = tessaline.check(path)
    was = gc.isenabled()
    try:
        (gc.enable if collector_on else gc.disable)()
        data = report.to_dict()
        assert gc.isenabled() is collector_on
    finally:
        (gc.enable if was else gc.disable)()
    assert [symbol["symbol"] for symbol in data["symbols"]] == ["BTCUSDT", "ETHUSDT"]
    assert data["symbols"] == [symbol.to_dict() for symbol in report.symbols]
    assert data["bad_row_examples"] == [row.to_dict() for row in report.bad_row_examples]
    assert data["path"] == report.path and data["bad_rows"] == 1
    assert str(report).startswith(f"{path}: ")


@pytest.mark.parametrize("content", ["", "# only a comment\n", "StreamType,Market\n"])
def test_a_file_without_rows_is_a_finding(tmp_path, content):
    path = tmp_path / "r.csv"
    path.write_text(content)
    report = tessaline.check(path)  # a pathlib.Path is taken too
    assert (report.rows, report.symbols, report.clean) == (0, [], False)
    assert report.file_findings == ["no data rows"]
    assert "finding     no data rows" in str(report)


def test_lone_carriage_returns_are_named(tmp_path):
    items = [Snap([(0, 99.0, 1.0), (1, 101.0, 1.0)]), Msg(1, 1, [(0, 99.0, 2.0)])]
    lf = pathlib.Path(write_recording(tmp_path / "lf.csv", items))
    cr = tmp_path / "cr.csv"
    cr.write_bytes(lf.read_bytes().replace(b"\n", b"\r"))
    report = tessaline.check(cr)
    assert (report.rows, report.clean) == (0, False)
    assert report.file_findings[0].startswith("line ends are lone carriage returns (CR)")
    assert report.file_findings[1:] == ["no data rows"]


def test_a_byte_order_mark_before_the_header_is_skipped(tmp_path):
    items = [Snap([(0, 99.0, 1.0), (1, 101.0, 1.0)]), Msg(1, 1, [(0, 99.0, 2.0)])]
    plain = pathlib.Path(write_recording(tmp_path / "plain.csv", items))
    marked = tmp_path / "marked.csv"
    marked.write_bytes(b"\xef\xbb\xbf" + plain.read_bytes())
    assert tessaline.check(marked).to_dict()["symbols"] == tessaline.check(plain).to_dict()["symbols"]
    assert tessaline.check(marked).clean


def test_a_missing_file_raises(tmp_path):
    with pytest.raises(FileNotFoundError, match="absent.csv"):
        tessaline.check(tmp_path / "absent.csv")


def test_ids_and_times_at_the_ends_of_the_integer_range(tmp_path):
    top, bottom = 2**63 - 1, -(2**63)
    rows = [
        f"DIFFERENCE_DEPTH_STREAM,SPOT,{bottom},s,depthUpdate,{top},,BTCUSDT,{top},{top},,0,1.0,1.0,,,,,",
        f"DIFFERENCE_DEPTH_STREAM,SPOT,{top},s,depthUpdate,{bottom},,BTCUSDT,{bottom},{top - 1},,1,2.0,1.0,,,,,",
        f"DIFFERENCE_DEPTH_STREAM,SPOT,{bottom},s,depthUpdate,{top},,BTCUSDT,{top},{top},,1,2.0,1.0,,,,,",
        f"TRADE_STREAM,SPOT,{top},s,trade,{bottom},1,BTCUSDT,,,,,1.0,1.0,,{bottom},1,True,",
        f"TRADE_STREAM,SPOT,{bottom},s,trade,{top},1,BTCUSDT,,,,,1.0,1.0,,{top},1,True,",
    ]
    report = tessaline.check(write_recording(tmp_path / "r.csv", rows, "SPOT"))
    (symbol,) = report.symbols
    assert symbol.time.longest_silence == top and symbol.time.largest_step_back == top
    assert (symbol.time.delay_min, symbol.time.delay_max) == (bottom, top)
    assert symbol.trades.jumps == 1 and symbol.trades.jump_examples[0].value == top - 1
    assert symbol.update_ids.out_of_order == 1 and symbol.update_ids.repeated == 1


def test_counts_of_missing_ids_stop_at_their_largest_value(tmp_path):
    # Three times a snapshot, then a message near the bottom of the id range
    # and one near its top: each gap's count stops at the largest int64, and
    # their sum at the largest uint64 (it wrapped around before).
    top, bottom = 2**63 - 1, -(2**63)
    snapshot = Snap([(False, 99.0, 1.0), (True, 101.0, 1.0)])
    items = [item for _ in range(3)
             for item in (snapshot, Msg(bottom + 10, bottom + 10, book_levels(98, 102)),
                          Msg(top - 10, top - 10, book_levels(98, 102)))]
    (symbol,) = tessaline.check(write_recording(tmp_path / "r.csv", items, "SPOT")).symbols
    assert symbol.update_ids.gaps == 3
    assert [finding.missing for finding in symbol.update_ids.examples if finding.kind == "gap"] == [top] * 3
    assert symbol.update_ids.ids_missing == 2**64 - 1


def test_a_compressed_recording_and_a_damaged_one(tmp_path):
    import gzip

    items = clean_items("SPOT")
    plain = pathlib.Path(write_recording(tmp_path / "r.csv", items, "SPOT"))
    packed = tmp_path / "r.csv.gz"
    packed.write_bytes(gzip.compress(plain.read_bytes()))
    whole = tessaline.check(packed)
    assert whole.clean and whole.stream_damage is None
    assert whole.to_dict()["symbols"] == tessaline.check(plain).to_dict()["symbols"]
    # Cut near its end, and so early that not even the header line comes out.
    for name, kept in (("cut.csv.gz", len(packed.read_bytes()) - 12), ("cut_in_header.csv.gz", 25)):
        cut = tmp_path / name
        cut.write_bytes(packed.read_bytes()[:kept])
        damaged = tessaline.check(cut)
        assert damaged.stream_damage == f"Compressed data ends early: {cut}", name
        assert not damaged.clean and "damaged" in str(damaged), name


def test_a_bit_flip_in_a_gzip_stream_says_which_rows_are_suspect(tmp_path):
    """Stored (uncompressed) blocks decode whatever a flipped bit made of a
    price; only the member's checksum, at its end, tells: the report says that
    every row of the member is suspect."""
    import gzip

    items = clean_items("SPOT")
    plain = pathlib.Path(write_recording(tmp_path / "r.csv", items, "SPOT")).read_bytes()
    packed = bytearray(gzip.compress(plain, compresslevel=0, mtime=0))
    at = packed.index(b",101.0,")  # a price inside the first stored block
    packed[at + 1] ^= 0x04  # "1" becomes "5": still a row, with another price
    flipped = tmp_path / "flipped.csv.gz"
    flipped.write_bytes(bytes(packed))
    report = tessaline.check(flipped)
    assert report.stream_damage == (
        "Compressed data is corrupt (a block or checksum fails: the rows decoded since the last gzip member or "
        f"Zstandard frame whose checksum held, all of them in a file of one member, may be garbage): {flipped}")
    assert not report.clean and report.bad_rows == 0
    assert f"damaged     {report.stream_damage}" in str(report)
