"""Input shaped to hurt: lines made of commas replayed under a memory limit
(each completes with its report instead of exhausting memory), and a depth
snapshot of many levels listed best first (the order recordings have), whose
result must equal the same levels listed worst first. How fast the snapshot
replays is measured in bench/snapshot_order.py, not here."""

from __future__ import annotations

import gzip
import json
import os
import pathlib
import subprocess
import sys
import zlib

import pytest

from tessaline import OrderBookSessionSimulator
from tessaline._core import MAX_LINE_BYTES

from csv_fixtures import HEADER, book_events, session_row, usd_m_depth_row

REPO = pathlib.Path(__file__).resolve().parents[2]
COMMAS = 32 * 1024 * 1024  # one line of this many commas
# Address space the child may use: the interpreter, the module and its
# threads take about 160 MB, and the lines about three times their length.
ADDRESS_SPACE = 640 * 1024 * 1024
WORKED_BOOK = book_events([(101.0, 3.0), (102.5, 1.0)], [(100.0, 1.0), (99.0, 1.0)]) + [("trade", True)]

LIMITED_CALL = """
import json, resource, sys
resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[1]), int(sys.argv[1])))
import tessaline
simulator = tessaline.OrderBookSessionSimulator()
call, path = sys.argv[2], sys.argv[3]
if call == "compute_variables":
    result = simulator.compute_variables(path, ["midPrice", "gap"])
elif call == "many names":
    names = ["gap", "nope"] * 1_000_000
    rows = simulator.compute_variables(path, names[::2])  # a million columns of one variable
    result = [len(rows), len(rows[0]) if rows else 0, rows[0][:2] if rows else []]
    try:
        simulator.compute_variables(path, names)
    except RuntimeError as error:
        result.append(str(error))
elif call == "replay":
    import warnings
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        replayed = tessaline.replay(path, ["bestAsk"])
    result = [list(replayed["bestAsk"]), [str(w.message) for w in caught]]
elif call == "check":
    report = tessaline.check(path)
    result = [report.rows, report.bad_rows, [[b.line, b.message] for b in report.bad_row_examples]]
elif call == "cli check":
    from tessaline.cli import main
    result = [main(["check", path])]
else:
    snapshot = simulator.compute_final_depth_snapshot(path)
    result = [[level.price, level.quantity] for level in snapshot.bids + snapshot.asks]
print(json.dumps(result))
"""


def run_limited(call: str, path: pathlib.Path) -> tuple[list, str]:
    """The call's result and what it reported, from a child under the address-space limit."""
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    done = subprocess.run([sys.executable, "-c", LIMITED_CALL, str(ADDRESS_SPACE), call, str(path)],
                          capture_output=True, env=env, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:].decode(errors="replace")
    result = json.loads(done.stdout.decode().splitlines()[-1])
    return result, done.stderr.decode(errors="replace")


def reports(stderr: str) -> list[str]:
    """How each row report of a line of commas ends: the row's own error, not a memory failure."""
    prefix = "Błąd przetwarzania linii: " + "," * COMMAS
    return [line[len(prefix):] for line in stderr.splitlines() if line.startswith(prefix)]


def write_lines(path: pathlib.Path, lines: list[str]) -> pathlib.Path:
    with open(path, "w") as out:
        for line in lines:
            out.write(line)
            out.write("\n")
    return path


@pytest.fixture(scope="module")
def under_asan() -> bool:
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


@pytest.mark.parametrize("case", ["header of commas", "header-mapped row of commas", "positional row of commas"])
def test_comma_only_lines_complete_with_a_report_under_a_memory_limit(tmp_path, case, under_asan):
    if under_asan:
        pytest.skip("the sanitizer's shadow memory does not fit an address-space limit")
    commas = "," * COMMAS
    rows = [session_row(event) for event in WORKED_BOOK]
    if case == "header of commas":
        # The known columns stand after millions of empty names; the rows,
        # laid out for the header without them, have no cell that far.
        path = write_lines(tmp_path / "wide_header.csv", [commas + HEADER] + rows)
        result, reported = run_limited("compute_variables", path)
        assert result == []
        assert reported.count("Row has no cell for column `StreamType`") == len(rows)
    elif case == "header-mapped row of commas":
        path = write_lines(tmp_path / "comma_row.csv", [HEADER] + rows[:2] + [commas] + rows[2:])
        result, reported = run_limited("compute_variables", path)
        assert result == [[100.5, 0.5]]
        assert reports(reported) == [" - Unknown StreamType: "]
    else:
        levels = [usd_m_depth_row(True, 101.0, 2.0), commas, usd_m_depth_row(False, 100.0, 1.0)]
        path = write_lines(tmp_path / "difference_depth_usd_m_futures_btcusdt_x.csv", ["header"] + levels)
        result, reported = run_limited("compute_final_depth_snapshot", path)
        assert result == [[100.0, 1.0], [101.0, 2.0]]
        assert reports(reported) == [" - Error decoding OrderBookEntry: invalid stoll argument"]


ENDLESS_BYTES = 1 << 30  # one line without a line feed: 16 times the longest line held


def endless_gzip(path: pathlib.Path, before: list[str], after: list[str]) -> pathlib.Path:
    """A gzip file: the lines `before`, then ENDLESS_BYTES of "x" with no line
    feed, then the lines `after`; a few megabytes, written in a blink (one
    member of 64 MiB of "x", repeated)."""
    chunk = 64 << 20
    packer = zlib.compressobj(1, zlib.DEFLATED, 31)
    member = packer.compress(b"x" * chunk) + packer.flush()
    with open(path, "wb") as out:
        out.write(gzip.compress(("\n".join(before) + "\n").encode()))
        for _ in range(ENDLESS_BYTES // chunk):
            out.write(member)
        out.write(gzip.compress(("\n" + "\n".join(after) + "\n").encode()))
    return path


ENDLESS_REASON = f"line longer than {MAX_LINE_BYTES} bytes in "


@pytest.fixture(scope="module")
def endless_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("endless")
    rows = [session_row(event) for event in WORKED_BOOK]
    header_mapped = endless_gzip(folder / "endless.csv.gz", [HEADER] + rows[:3], rows[3:])
    positional = endless_gzip(folder / "difference_depth_usd_m_futures_btcusdt_x.csv.gz",
                              ["header", usd_m_depth_row(True, 101.0, 2.0)], [usd_m_depth_row(False, 100.0, 1.0)])
    return header_mapped, positional


@pytest.mark.parametrize("call", ["compute_variables", "replay", "check", "cli check", "compute_final_depth_snapshot"])
def test_an_endless_line_is_one_bad_row_and_memory_stays_bounded(endless_files, call, under_asan):
    """Every operation skips the line without holding it, reports it naming the
    file, and reads the rows after it."""
    if under_asan:
        pytest.skip("the sanitizer's shadow memory does not fit an address-space limit")
    header_mapped, positional = endless_files
    path = positional if call == "compute_final_depth_snapshot" else header_mapped
    result, reported = run_limited(call, path)
    reason = ENDLESS_REASON + str(path)
    if call == "compute_final_depth_snapshot":
        assert result == [[100.0, 1.0], [101.0, 2.0]]
        assert reported.count(" - " + reason) == 1
    elif call == "compute_variables":
        assert result == [[100.5, 0.5]]
        assert reported.count(" - " + reason) == 1
    elif call == "replay":
        assert result[0] == [101.0]
        assert any(f"line 5: {reason}" in text for text in result[1]), result[1]
    elif call == "check":
        assert result == [5, 1, [[5, reason]]]
    else:
        assert result == [1]  # findings: the bad row


def test_a_million_requested_names_cost_a_few_bytes_each(tmp_path, under_asan):
    """A name costs a pointer and its text, not a table of recent values of its own."""
    if under_asan:
        pytest.skip("the sanitizer's shadow memory does not fit an address-space limit")
    path = write_lines(tmp_path / "s.csv", [HEADER] + [session_row(event) for event in WORKED_BOOK])
    result, _ = run_limited("many names", path)
    assert result == [1, 1_000_000, [0.5, 0.5], "Unknown variable: nope"]


def test_a_header_whose_known_columns_stand_far_out_still_maps_its_rows(tmp_path):
    shift = "," * 100_000
    rows = [shift + session_row(event) for event in WORKED_BOOK]
    path = write_lines(tmp_path / "shifted.csv", [shift + HEADER] + rows)
    assert OrderBookSessionSimulator().compute_variables(str(path), ["midPrice", "gap"]) == [[100.5, 0.5]]


LEVELS = 100_000


def snapshot_levels(order: str):
    """(is_ask, price, quantity) of a snapshot: the bids, then the asks, each side in `order`."""
    ranks = range(LEVELS) if order == "best first" else range(LEVELS - 1, -1, -1)
    for rank in ranks:
        yield False, f"{60000 - rank * 0.5:.1f}", f"{1 + rank % 7}"
    for rank in ranks:
        yield True, f"{60000.5 + rank * 0.5:.1f}", f"{1 + rank % 5}"


@pytest.mark.parametrize("order", ["best first", "worst first"])
def test_a_deep_snapshot_gives_the_same_book_in_either_order(tmp_path, order):
    sim = OrderBookSessionSimulator()
    header_mapped = write_lines(
        tmp_path / "snapshot.csv",
        [HEADER] + [session_row(("snap", *level)) for level in snapshot_levels(order)]
        + [session_row(("trade", True))])
    assert sim.compute_variables(str(header_mapped), ["bestAsk", "bestBid", "queueImbalance", "gap"]) == [
        [60000.5, 60000.0, 0.0, 0.0]]
    positional = write_lines(tmp_path / "difference_depth_usd_m_futures_btcusdt_x.csv",
                             ["header"] + [usd_m_depth_row(*level) for level in snapshot_levels(order)])
    snapshot = sim.compute_final_depth_snapshot(str(positional))
    bids = [(level.price, level.quantity) for level in snapshot.bids]
    asks = [(level.price, level.quantity) for level in snapshot.asks]
    assert bids == [(60000 - rank * 0.5, float(1 + rank % 7)) for rank in range(LEVELS)]
    assert asks == [(60000.5 + rank * 0.5, float(1 + rank % 5)) for rank in range(LEVELS)]
