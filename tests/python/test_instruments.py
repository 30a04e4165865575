"""Files holding more than one instrument: replay, final_book and book_effect
read the one that market=/symbol= pick, and refuse the file when the choice
leaves it open; check reports the same as findings."""

import gzip
import itertools
import subprocess
import sys
import warnings

import numpy as np
import pytest

import tessaline
from csv_fixtures import instruments_csv
from tessaline.cli import main

FUTURES = ("USD_M_FUTURES", "BTCUSDT")
SPOT = ("SPOT", "ETHUSDT")

# Each instrument's own rows; its snapshot levels carry no symbol.
FUTURES_ROWS = [
    ("snap", True, 101.0, 1.0), ("snap", True, 102.0, 2.0), ("snap", False, 99.0, 1.0), ("snap", False, 98.0, 2.0),
    ("depth", True, 101.5, 3.0), ("trade", True), ("depth", False, 99.5, 1.5), ("depth", True, 101.0, 0.0),
    ("trade", False), ("depth", False, 98.0, 0.0),
]
SPOT_ROWS = [
    ("snap", True, 11.0, 4.0), ("snap", False, 9.0, 5.0),
    ("depth", False, 9.5, 1.0), ("trade", False), ("depth", True, 10.5, 2.0), ("depth", False, 9.0, 0.0),
]


def _tagged(instrument, rows):
    return [(instrument[0], instrument[1], row) for row in rows]


def _interleaved(first, second):
    """The rows of both, one of each in turn (as two streams received together)."""
    out = []
    for a, b in itertools.zip_longest(first, second):
        out += [row for row in (a, b) if row is not None]
    return out


@pytest.fixture
def files(tmp_path):
    futures, spot = _tagged(FUTURES, FUTURES_ROWS), _tagged(SPOT, SPOT_ROWS)
    return {
        "both": instruments_csv(tmp_path / "both.csv", _interleaved(futures, spot)),
        FUTURES: instruments_csv(tmp_path / "futures.csv", futures),
        SPOT: instruments_csv(tmp_path / "spot.csv", spot),
        # Two spot symbols and spot snapshot levels: whose are they?
        "unattributable": instruments_csv(
            tmp_path / "unattributable.csv",
            _interleaved(_tagged(("SPOT", "BTCUSDT"), SPOT_ROWS), _tagged(SPOT, SPOT_ROWS[2:]))),
        # Two spot symbols without snapshot levels: each can be picked.
        "two_spot": instruments_csv(
            tmp_path / "two_spot.csv",
            _interleaved(_tagged(("SPOT", "BTCUSDT"), SPOT_ROWS[2:]), _tagged(SPOT, SPOT_ROWS[2:]))),
        # Snapshot levels in a market whose rows name no symbol at all.
        "snapshot_only": instruments_csv(
            tmp_path / "snapshot_only.csv", _interleaved(futures, _tagged(("SPOT", ""), SPOT_ROWS[:2]))),
    }


def _same(a, b):
    """Two results of one operation, equal in every value (NaN equal to NaN)."""
    if isinstance(a, tessaline.BookEffect):
        assert a == b
        return
    assert list(a) == list(b)
    for name in a:
        assert np.array_equal(np.asarray(a[name]), np.asarray(b[name]),
                              equal_nan=np.asarray(a[name]).dtype.kind == "f"), name
    assert a.state == b.state


OPERATIONS = {
    "replay": lambda path, **choice: tessaline.replay(path, levels=2, **choice),
    # A time grid, final_book and book_effect stream the file's events.
    "replay_every": lambda path, **choice: tessaline.replay(path, levels=2, every=1, **choice),
    "final_book": tessaline.final_book,
    "book_effect": tessaline.book_effect,
}


@pytest.mark.parametrize("operation", OPERATIONS)
@pytest.mark.parametrize("choice, alone", [
    ({"market": "USD_M_FUTURES"}, FUTURES),
    ({"market": "SPOT"}, SPOT),
    ({"symbol": "BTCUSDT"}, FUTURES),  # the spot snapshot levels, kept at first, are read again away
    ({"symbol": "ETHUSDT"}, SPOT),
    ({"market": "SPOT", "symbol": "ETHUSDT"}, SPOT),
])
def test_a_choice_reads_one_instrument_as_its_file_alone(files, operation, choice, alone):
    run = OPERATIONS[operation]
    _same(run(files["both"], **choice), run(files[alone]))


@pytest.mark.parametrize("operation", OPERATIONS)
@pytest.mark.parametrize("file, choice, words", [
    ("both", {}, ["2 instruments", "USD_M_FUTURES BTCUSDT", "SPOT ETHUSDT", "market= and symbol="]),
    ("both", {"symbol": "XRPUSDT"}, ["no rows of symbol=XRPUSDT", "USD_M_FUTURES BTCUSDT", "SPOT ETHUSDT"]),
    ("both", {"market": "COIN_M_FUTURES"}, ["no rows of market=COIN_M_FUTURES"]),
    ("both", {"market": "SPOT", "symbol": "BTCUSDT"}, ["no rows of market=SPOT, symbol=BTCUSDT"]),
    ("both", {"market": "spot"}, ["market must be SPOT, USD_M_FUTURES or COIN_M_FUTURES"]),
    ("unattributable", {}, ["of SPOT cannot be attributed", "symbols (ETHUSDT, BTCUSDT)"]),
    ("unattributable", {"symbol": "ETHUSDT"}, ["cannot be attributed"]),
    ("two_spot", {}, ["2 instruments", "SPOT BTCUSDT, SPOT ETHUSDT"]),
    ("snapshot_only", {}, ["SPOT (no symbol)"]),
])
def test_a_choice_that_leaves_the_instrument_open_is_refused(files, operation, file, choice, words):
    with pytest.raises(ValueError) as raised:
        OPERATIONS[operation](files[file], **choice)
    for word in words:
        assert word in str(raised.value)
    assert f"{file}.csv: " in str(raised.value) or "market must be" in str(raised.value)


@pytest.mark.parametrize("operation", OPERATIONS)
@pytest.mark.parametrize("file, choice, alone_rows", [
    ("two_spot", {"symbol": "ETHUSDT"}, _tagged(SPOT, SPOT_ROWS[2:])),
    ("two_spot", {"market": "SPOT", "symbol": "BTCUSDT"}, _tagged(("SPOT", "BTCUSDT"), SPOT_ROWS[2:])),
    ("snapshot_only", {"market": "SPOT"}, _tagged(("SPOT", ""), SPOT_ROWS[:2])),
    ("snapshot_only", {"symbol": "BTCUSDT"}, _tagged(FUTURES, FUTURES_ROWS)),
    # A full choice does not attribute what cannot be attributed.
    ("unattributable", {"market": "SPOT", "symbol": "ETHUSDT"}, None),
])
def test_symbol_alone_and_markets_of_snapshot_levels_only(files, tmp_path, operation, file, choice, alone_rows):
    run = OPERATIONS[operation]
    if alone_rows is None:
        with pytest.raises(ValueError, match="cannot be attributed"):
            run(files[file], **choice)
        return
    alone = instruments_csv(tmp_path / "alone.csv", alone_rows)
    _same(run(files[file], **choice), run(alone))


@pytest.mark.parametrize("operation", OPERATIONS)
def test_a_second_read_reports_bad_rows_once(files, tmp_path, operation):
    """symbol= alone keeps the spot snapshot levels at first and reads the
    file again without them: its bad row is still reported once."""
    lines = open(files["snapshot_only"], encoding="utf-8").read().splitlines(True)
    bad = tmp_path / "bad.csv"
    bad.write_text("".join(lines[:3] + ["not,a,row\n"] + lines[3:]), encoding="utf-8")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = OPERATIONS[operation](str(bad), symbol="BTCUSDT")
    reports = [str(w.message) for w in caught if "do not decode" in str(w.message)]
    assert len(reports) == 1 and "1 row(s)" in reports[0]
    alone = instruments_csv(tmp_path / "alone.csv", _tagged(FUTURES, FUTURES_ROWS))
    _same(result, OPERATIONS[operation](alone))


def test_a_start_state_is_the_chosen_instruments(files, tmp_path):
    """The spot rows open the file with a snapshot; the futures rows of a
    later file do not: a futures state is continued, not dropped."""
    later = instruments_csv(tmp_path / "later.csv", _interleaved(
        _tagged(SPOT, SPOT_ROWS), _tagged(FUTURES, FUTURES_ROWS[4:])))
    state = tessaline.final_book(files["both"], market="USD_M_FUTURES").state
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the start is kept: no warning that it was dropped
        with_state = tessaline.replay(later, symbol="BTCUSDT", start=state)
    continued = instruments_csv(tmp_path / "continued.csv", _tagged(FUTURES, FUTURES_ROWS + FUTURES_ROWS[4:]))
    whole = tessaline.replay(continued)
    tail = len(with_state)
    for name in ("bestAsk", "bestBid", "midPrice", "queueImbalance"):
        assert np.array_equal(with_state[name], whole[name][-tail:], equal_nan=True)
    with pytest.warns(UserWarning, match="opens with a depth snapshot"):
        tessaline.replay(later, market="SPOT", start=tessaline.final_book(files[SPOT]).state)


@pytest.mark.parametrize("file, findings", [
    ("both", ["2 instruments in one file (USD_M_FUTURES BTCUSDT, SPOT ETHUSDT)"]),
    ("unattributable", ["2 instruments in one file", "rows without a symbol (snapshot levels) of SPOT cannot be "
                        "attributed: that market's rows name several symbols (ETHUSDT, BTCUSDT)"]),
    ("snapshot_only", ["2 instruments in one file (USD_M_FUTURES BTCUSDT, SPOT (no symbol))"]),
    (FUTURES, []),
])
def test_check_reports_instruments_as_findings(files, file, findings):
    report = tessaline.check(files[file])
    found = [f for f in report.file_findings if "instrument" in f or "attributed" in f]
    assert len(found) == len(findings)
    for finding, words in zip(found, findings):
        assert words in finding
    assert not findings or not report.clean
    for words in findings:
        assert words in str(report)


def test_cli_takes_the_same_choice(files, capsys):
    assert main(["book", files["both"]]) == 2
    assert "2 instruments" in capsys.readouterr().err
    assert main(["book", files["both"], "--market", "SPOT"]) == 0
    assert "1 bids, 2 asks" in capsys.readouterr().out


# --- one instrument: a choice of it changes nothing ------------------------

@pytest.fixture(scope="module")
def usd_m_plain(recordings_dir, tmp_path_factory):
    path = tmp_path_factory.mktemp("usd_m") / "usd_m_futures_btcusdt_20240808.csv"
    path.write_bytes(gzip.decompress((recordings_dir / "usd_m_futures_btcusdt_20240808.csv.gz").read_bytes()))
    return str(path)


@pytest.mark.parametrize("operation", OPERATIONS)
@pytest.mark.parametrize("choice", [{"market": "USD_M_FUTURES"}, {"symbol": "BTCUSDT"},
                                    {"market": "USD_M_FUTURES", "symbol": "BTCUSDT"}])
def test_one_instrument_is_the_same_with_its_own_choice(usd_m_plain, operation, choice):
    run = OPERATIONS[operation]
    _same(run(usd_m_plain, **choice), run(usd_m_plain))


def test_real_recordings_of_two_markets_in_one_file(recordings_dir, tmp_path):
    """The spot and USD-margined recordings in one file (blocks of rows in
    turn, snapshot levels without symbols in both): each market alone
    replays as its own file does, and symbol= alone cannot tell them apart."""
    spot = gzip.decompress((recordings_dir / "spot_btcusdt_20240808.csv.gz").read_bytes()).splitlines(True)
    futures = gzip.decompress(
        (recordings_dir / "usd_m_futures_btcusdt_20240808.csv.gz").read_bytes()).splitlines(True)
    merged = [spot[0]]
    for start in range(1, max(len(spot), len(futures)), 5000):
        merged += spot[start:start + 5000] + futures[start:start + 5000]
    both = tmp_path / "both.csv"
    both.write_bytes(b"".join(merged))
    alone = tmp_path / "spot.csv"
    alone.write_bytes(b"".join(spot))
    _same(tessaline.replay(both, market="SPOT", levels=3), tessaline.replay(alone, levels=3))
    _same(tessaline.replay(both, market="SPOT", levels=3, every=10**9), tessaline.replay(alone, levels=3, every=10**9))
    _same(tessaline.final_book(both, market="SPOT"), tessaline.final_book(alone))
    for streamed in ({}, {"every": 10**9}):
        with pytest.raises(ValueError, match="SPOT BTCUSDT, USD_M_FUTURES BTCUSDT"):
            tessaline.replay(both, symbol="BTCUSDT", **streamed)
    report = tessaline.check(both)
    assert any("2 instruments" in finding for finding in report.file_findings)


def test_cli_replay_names_the_instruments(files, tmp_path):
    out = tmp_path / "out.csv"
    completed = subprocess.run([sys.executable, "-m", "tessaline", "replay", files["both"], "-o", str(out)],
                               capture_output=True, text=True, check=False)
    assert completed.returncode == 2 and "2 instruments in one file" in completed.stderr
    completed = subprocess.run([sys.executable, "-m", "tessaline", "replay", files["both"], "-o", str(out),
                                "--symbol", "ETHUSDT"], capture_output=True, text=True, check=False)
    assert completed.returncode == 0, completed.stderr
