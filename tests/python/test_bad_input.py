"""What recordings really hold, through the Python module: files cut short by a
crashed collector, NUL and Latin-1 bytes, a byte-order mark, CR LF and CR-only
line ends, a header repeated where two files were joined, a 10 MB line, 50
million empty lines, non-ASCII paths, a file deleted, replaced or truncated
while it is read, and a directory given as the path.

For each: no crash, every good row kept in file order, and every bad row
reported exactly once on standard error as
"Błąd przetwarzania linii: " + line + " - " + message.

Header-mapped files are checked through compute_variables: a fixed opening
makes both sides two levels deep and shows a trade, and every further good
row is an ask level below the best ask, so the "bestAsk" rows list the good
rows in file order. Positional files are checked through
compute_final_depth_snapshot: every good row is an ask level at a price of its
own, so the snapshot's asks are the good rows.
"""

from __future__ import annotations

import os
import pathlib
import re
import subprocess
import sys

import pytest

from tessaline import OrderBookMetrics, OrderBookSessionSimulator

from csv_fixtures import HEADER, session_row, usd_m_depth_row

LEAD = "Błąd przetwarzania linii: ".encode()
TIMING = re.compile(rb"Start timestamp \(ms\): -?\d+\nFinish timestamp \(ms\): -?\d+\nelapsed: \d+ ms\n")

# Two bids, two asks and a trade: the trade's row shows best ask 999.
OPENING = [("snap", False, 10.0, 1.0), ("snap", False, 9.0, 1.0),
           ("snap", True, 1000.0, 1.0), ("snap", True, 999.0, 1.0), ("trade", False)]
OPENING_ROWS = [[999.0]]
POSITIONAL_NAME = "difference_depth_usd_m_futures_btcusdt_part1.csv"
POSITIONAL_HEADER = (b"TimestampOfReceive,Stream,EventType,EventTime,TransactionTime,Symbol,"
                     b"FirstUpdateId,FinalUpdateId,FinalUpdateIdInLastStream,IsAsk,Price,Quantity")


def ask(price: float) -> bytes:
    """A header-mapped row that makes `price` the new best ask."""
    return session_row(("snap", True, price, 1.0)).encode()


def session_bytes(*rows: bytes, eol: bytes = b"\n", header: bytes = HEADER.encode()) -> bytes:
    """Header, the opening, then `rows`, each ended by `eol`."""
    lines = [header] + [session_row(e).encode() for e in OPENING] + list(rows)
    return b"".join(line + eol for line in lines)


def level(price: int, receive: int = 1, symbol: str = "BTCUSDT") -> bytes:
    """A positional USD_M_FUTURES ask level with a one-digit quantity."""
    return usd_m_depth_row(True, float(price), 1, receive=receive, symbol=symbol).encode()


def positional_bytes(*rows: bytes, eol: bytes = b"\n", header: bytes = POSITIONAL_HEADER) -> bytes:
    return b"".join(line + eol for line in [header, *rows])


def report(line: bytes, message: str | bytes) -> bytes:
    return LEAD + line + b" - " + (message.encode() if isinstance(message, str) else message) + b"\n"


def run_session(path: pathlib.Path, capfdbinary) -> tuple[list[float], bytes]:
    """The best asks of compute_variables' rows and what went to standard error."""
    rows = OrderBookSessionSimulator().compute_variables(str(path), ["bestAsk"])
    out, err = capfdbinary.readouterr()
    assert TIMING.fullmatch(out), out[:300]
    return [row[0] for row in rows], err


def run_snapshot(path: pathlib.Path | str, capfdbinary) -> tuple[list[float], bytes]:
    """The ask prices of compute_final_depth_snapshot and what went to standard error."""
    snapshot = OrderBookSessionSimulator().compute_final_depth_snapshot(str(path))
    out, err = capfdbinary.readouterr()
    assert out == b""
    assert snapshot.bids == []
    return [entry.price for entry in snapshot.asks], err


NUL_RUN = b"\x00" * 64
CUT = ask(490.0)[:-12]  # ends inside the Price cell; Quantity is missing
DEPTH_500 = session_row(("depth", True, 500.0, 1.0)).encode()
LATIN1_MARKET = ask(499.0).replace(b"USD_M_FUTURES", b"USD_M_FUTURES\xe9")

# file content, best asks of the rows kept (999 is the opening's trade), reports
SESSION_CASES = [
    pytest.param(session_bytes(ask(500.0), ask(499.0)) + CUT, [999.0, 500.0, 499.0],
                 [report(CUT, "Row has no cell for column `Quantity`")], id="truncated last line"),
    pytest.param(session_bytes(ask(500.0)) + ask(499.0), [999.0, 500.0, 499.0], [],
                 id="last line without a line feed"),
    pytest.param(session_bytes(ask(500.0), NUL_RUN, ask(499.0)) + NUL_RUN * 64, [999.0, 500.0, 499.0],
                 [report(NUL_RUN, "Unknown StreamType: "), report(NUL_RUN * 64, "Unknown StreamType: ")],
                 id="NUL bytes: a zeroed line and a zeroed tail"),
    pytest.param(session_bytes(ask(500.0).replace(b",1,500.0,", b",1,500.0\x00junk,"), ask(499.0)),
                 [999.0, 500.0, 499.0], [], id="NUL byte ends a number"),
    pytest.param(session_bytes(DEPTH_500.replace(b"BTCUSDT", b"BTC\x00USDT"), ask(499.0)),
                 [999.0, 500.0, 499.0], [], id="NUL byte inside a text cell"),
    pytest.param(session_bytes(ask(500.0), header=b"\xef\xbb\xbf" + HEADER.encode()), [],
                 [report(session_row(e).encode(), "CSVHeader: brak kolumny `StreamType`") for e in OPENING]
                 + [report(ask(500.0), "CSVHeader: brak kolumny `StreamType`")],
                 id="byte-order mark: the first column is not found"),
    pytest.param(session_bytes(ask(500.0), ask(499.0), eol=b"\r\n"), [999.0, 500.0, 499.0], [],
                 id="CR LF line ends"),
    pytest.param(session_bytes(ask(500.0), eol=b"\r"), [], [], id="CR-only line ends: one header line"),
    pytest.param(session_bytes(DEPTH_500.replace(b"BTCUSDT", b"BTC\xe9"), LATIN1_MARKET, ask(498.0)),
                 [999.0, 500.0, 498.0], [report(LATIN1_MARKET, b"Unknown Market: USD_M_FUTURES\xe9")],
                 id="Latin-1 bytes in text cells"),
    pytest.param(session_bytes(ask(500.0), HEADER.encode(), ask(499.0)), [999.0, 500.0, 499.0],
                 [report(HEADER.encode(), "Unknown StreamType: StreamType")], id="header repeated mid-file"),
    pytest.param(session_bytes(b"#comment", b"", b" #not a comment", ask(500.0)), [999.0, 500.0],
                 [report(b" #not a comment", "Unknown StreamType:  #not a comment")], id="comments and blanks"),
]


@pytest.mark.parametrize("content, kept, reports", SESSION_CASES)
def test_header_mapped_file_keeps_good_rows_and_reports_bad_ones(tmp_path, capfdbinary, content, kept, reports):
    path = tmp_path / "session.csv"
    path.write_bytes(content)
    assert run_session(path, capfdbinary) == (kept, b"".join(reports))


POSITIONAL_CUT = level(7, receive=7)[:-2]  # ends after the Price cell's comma: 11 tokens
POSITIONAL_CASES = [
    pytest.param(positional_bytes(level(1), level(2)) + POSITIONAL_CUT, [1.0, 2.0],
                 [report(POSITIONAL_CUT, b"Error decoding OrderBookEntry: Not enough tokens to decode: "
                                         b"OrderBookEntry (FUTURES): " + POSITIONAL_CUT)],
                 id="truncated last line"),
    pytest.param(positional_bytes(level(1), NUL_RUN, level(2)) + NUL_RUN * 64, [1.0, 2.0],
                 [report(NUL_RUN, b"Error decoding OrderBookEntry: Not enough tokens to decode: "
                                  b"OrderBookEntry (FUTURES): "),
                  report(NUL_RUN * 64, b"Error decoding OrderBookEntry: Not enough tokens to decode: "
                                       b"OrderBookEntry (FUTURES): ")],
                 id="NUL bytes: a zeroed line and a zeroed tail"),
    pytest.param(positional_bytes(level(1), level(2), header=b"\xef\xbb\xbf" + POSITIONAL_HEADER), [1.0, 2.0], [],
                 id="byte-order mark on the skipped header"),
    pytest.param(positional_bytes(level(1), level(2), eol=b"\r\n"), [1.0, 2.0], [], id="CR LF line ends"),
    pytest.param(positional_bytes(level(1), level(2), eol=b"\r"), [], [], id="CR-only line ends: one header line"),
    pytest.param(positional_bytes(level(1, symbol="BTC\xe9"), level(2).replace(b",1,2.0,", b",\xe9,2.0,"), level(3)),
                 [1.0, 3.0], [report(level(2).replace(b",1,2.0,", b",\xe9,2.0,"),
                                     "Error decoding OrderBookEntry: invalid stoi argument")],
                 id="Latin-1 bytes in cells"),
    pytest.param(positional_bytes(level(1), POSITIONAL_HEADER, level(2)), [1.0, 2.0],
                 [report(POSITIONAL_HEADER, "Error decoding OrderBookEntry: invalid stoll argument")],
                 id="header repeated mid-file"),
]


@pytest.mark.parametrize("content, kept, reports", POSITIONAL_CASES)
def test_positional_file_keeps_good_rows_and_reports_bad_ones(tmp_path, capfdbinary, content, kept, reports):
    path = tmp_path / POSITIONAL_NAME
    path.write_bytes(content)
    assert run_snapshot(path, capfdbinary) == (kept, b"".join(reports))
@pytest.fixture
def big_file(tmp_path):
    """A path for a large file, removed after the test whatever its outcome."""
    path = tmp_path / "big" / POSITIONAL_NAME
    path.parent.mkdir()
    yield path
    path.unlink(missing_ok=True)


TEN_MB = 10 * 1024 * 1024


def test_ten_megabyte_lines(big_file, capfdbinary):
    """A 10 MB text cell decodes; a 10 MB line that does not decode is reported once, whole."""
    long_symbol = "S" * TEN_MB
    long_bad = b"x" * TEN_MB
    big_file.write_bytes(positional_bytes(level(1), level(2, symbol=long_symbol), long_bad, level(3)))
    snapshot = OrderBookSessionSimulator().compute_final_depth_snapshot(str(big_file))
    out, err = capfdbinary.readouterr()
    assert [entry.price for entry in snapshot.asks] == [1.0, 2.0, 3.0]
    assert snapshot.asks[1].symbol == long_symbol
    expected = report(long_bad, b"Error decoding OrderBookEntry: Not enough tokens to decode: "
                                b"OrderBookEntry (FUTURES): " + long_bad)
    assert len(err) == len(expected) and err == expected  # lengths first: no 20 MB diff on failure

    big_file.write_bytes(session_bytes(ask(500.0), b"TRADE_STREAM," + long_bad, ask(499.0)))
    assert run_session(big_file, capfdbinary) == ([999.0, 500.0, 499.0],
                                                 report(b"TRADE_STREAM," + long_bad, b"Unknown Market: " + long_bad))


def test_fifty_million_empty_lines(big_file, capfdbinary):
    """50 million empty lines, before the header and between rows, are skipped."""
    half = b"\n" * 25_000_000
    big_file.write_bytes(half + positional_bytes(level(1)) + half + level(2))
    assert run_snapshot(big_file, capfdbinary) == ([1.0, 2.0], b"")

    big_file.write_bytes(half + session_bytes(ask(500.0)) + half + ask(499.0) + b"\r\n")
    assert run_session(big_file, capfdbinary) == ([999.0, 500.0, 499.0], b"")


def test_non_ascii_paths(tmp_path, capfdbinary):
    directory = tmp_path / "dane źródłowe" / "日本語"
    directory.mkdir(parents=True)
    positional = directory / "difference_depth_usd_m_futures_btcusdt_zażółć.csv"
    positional.write_bytes(positional_bytes(level(1), level(2)))
    assert run_snapshot(positional, capfdbinary) == ([1.0, 2.0], b"")
    session = directory / "sesja_ü.csv"
    session.write_bytes(session_bytes(ask(500.0)))
    assert run_session(session, capfdbinary) == ([999.0, 500.0], b"")

    missing = directory / "brak_ł.csv"
    with pytest.raises(RuntimeError) as failure:
        OrderBookSessionSimulator().compute_variables(str(missing), ["bestAsk"])
    assert str(failure.value) == f"Nie można otworzyć pliku: {missing}"
    missing_positional = directory / "trade_spot_btcusdt_ł.csv"
    assert run_snapshot(missing_positional, capfdbinary) == (
        [], f"Exception: Nie można otworzyć pliku: {missing_positional}\n".encode())


@pytest.mark.parametrize("suffix", ["", "/"])
def test_directory_as_path(tmp_path, capfdbinary, suffix):
    directory = tmp_path / "difference_depth_spot_btcusdt_part1.csv"
    directory.mkdir()
    path = str(directory) + suffix
    sim = OrderBookSessionSimulator()
    for call in (lambda: sim.compute_variables(path, ["bestAsk"]), lambda: sim.compute_backtest(path, [])):
        with pytest.raises(RuntimeError) as failure:
            call()
        assert str(failure.value) == f"Nie można otworzyć pliku: {path}"
    assert capfdbinary.readouterr() == (b"", b"")
    # A trailing separator leaves an empty file name, refused before any open.
    message = "Unknown market in CSV name: " if suffix else f"Nie można otworzyć pliku: {path}"
    assert run_snapshot(path, capfdbinary) == ([], f"Exception: {message}\n".encode())


WATCHER = r"""
import os, sys, time
pid, path, action, other = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
print("ready", flush=True)
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        break
    for fd in fds:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target == path:
            if action == "delete":
                os.unlink(path)
            elif action == "replace":
                os.replace(other, path)
            else:
                os.truncate(path, os.path.getsize(path) // 3)
            print("acted", flush=True)
            sys.exit(0)
print("missed", flush=True)
"""


@pytest.mark.parametrize("action", ["delete", "replace", "truncate"])
def test_file_changed_while_it_is_read(tmp_path, capfdbinary, action):
    """Another process deletes, replaces or truncates the file as soon as the
    call has it open. The open file stays readable: deleted or replaced, it
    still yields all of its rows; truncated, it yields its rows up to the cut,
    the row cut in two is dropped, and the truncation is reported naming the
    file (unless the cut came before the call looked at the file's size)."""
    rows = 400_000
    path = tmp_path / POSITIONAL_NAME
    content = positional_bytes(*(level(price) for price in range(rows, 0, -1)))  # each a new best ask
    path.write_bytes(content)
    other = tmp_path / "other.csv"
    other.write_bytes(positional_bytes(level(123456789)))
    for attempt in range(3):
        watcher = subprocess.Popen([sys.executable, "-c", WATCHER, str(os.getpid()), str(path), action, str(other)],
                                   stdout=subprocess.PIPE, text=True)
        assert watcher.stdout.readline() == "ready\n"
        snapshot = OrderBookSessionSimulator().compute_final_depth_snapshot(str(path))
        outcome = watcher.communicate(timeout=120)[0].strip()
        out, err = capfdbinary.readouterr()
        prices = [entry.price for entry in snapshot.asks]
        assert out == b""
        if action == "truncate":
            # Every row before the cut and nothing else (a row cut in two lacks
            # its last token, so it cannot decode); prices fall row by row.
            assert prices == [float(p) for p in range(rows - len(prices) + 1, rows + 1)]
            truncated = b"Input is truncated (the file shrank while read): " + str(path).encode() + b"\n"
            assert err in (b"", truncated)
            assert len(prices) == rows or err == truncated
        else:
            assert prices == [float(p) for p in range(1, rows + 1)]
            assert err == b""
        if outcome == "acted":
            break
        # The call ended before the watcher saw the file open; set it up again.
        path.write_bytes(content)
        other.write_bytes(positional_bytes(level(123456789)))
    else:
        pytest.skip("the call always finished before the other process could act")


def test_a_path_with_a_nul_byte_names_no_file(tmp_path, capfdbinary):
    """The system reads a path only up to a NUL byte: such a path must fail
    like any unopenable one, never open (or overwrite) the file its first part
    names."""
    session = tmp_path / "session.csv"
    session.write_bytes(session_bytes(ask(500.0)))
    positional = tmp_path / POSITIONAL_NAME
    positional.write_bytes(positional_bytes(level(1)))
    sim = OrderBookSessionSimulator()
    for call in (lambda: sim.compute_variables(f"{session}\0.bak", ["bestAsk"]),
                 lambda: sim.compute_backtest(f"{session}\0.bak", [])):
        with pytest.raises(RuntimeError, match="^Nie można otworzyć pliku: "):
            call()
    assert capfdbinary.readouterr() == (b"", b"")
    # The message, a C string, shows the path up to the NUL byte.
    assert run_snapshot(f"{positional}\0.csv", capfdbinary) == (
        [], f"Exception: Nie można otworzyć pliku: {positional}\n".encode())

    out = tmp_path / "out.csv"
    out.write_bytes(b"keep me\n")
    OrderBookMetrics(["bestAsk"]).to_csv(f"{out}\0.bak")
    assert capfdbinary.readouterr() == (b"", f"Nie można otworzyć pliku do zapisu: {out}\0.bak\n".encode())
    assert out.read_bytes() == b"keep me\n"
