"""The diagnostic CSV of compute_variables holds one whole table at every
moment: a process killed while it writes the next one leaves the previous
table in place, never a mix of the two (the new table is written beside it
and renamed over it once complete)."""

from __future__ import annotations

import os
import pathlib
import signal
import subprocess
import sys
import time


from tessaline import OrderBookSessionSimulator

from csv_fixtures import HEADER, book_events, session_row

DIAGNOSTIC = pathlib.Path.home() / ".cache" / "tessaline" / "compute_variables.csv"
WORKED_BOOK = book_events([(101.0, 3.0), (102.5, 1.0)], [(100.0, 1.0), (99.0, 1.0)])
ALL = ["bestAsk", "bestBid", "midPrice", "bestVolumeImbalance", "queueImbalance", "volumeImbalance", "gap",
       "isAggressorAsk"]


def many_trades(path: pathlib.Path, trades: int) -> str:
    rows = [session_row(event) for event in WORKED_BOOK]
    trade_rows = [session_row(("trade", True)), session_row(("trade", False))]
    with open(path, "w") as out:
        out.write("\n".join([HEADER] + rows) + "\n")
        for i in range(trades):
            out.write(trade_rows[i % 2] + "\n")
    return str(path)


def temporaries() -> list[pathlib.Path]:
    return [path for path in DIAGNOSTIC.parent.glob(DIAGNOSTIC.name + ".*.tmp")]


KILLED_CALL = """
import sys, tessaline
tessaline.OrderBookSessionSimulator().compute_variables(sys.argv[1], sys.argv[2].split(","))
"""


def test_a_process_killed_while_writing_leaves_the_old_table_whole(tmp_path):
    sim = OrderBookSessionSimulator()
    small = many_trades(tmp_path / "small.csv", 3)
    sim.compute_variables(small, ["gap"])
    old_table = DIAGNOSTIC.read_bytes()
    assert old_table == b"gap\n0.5\n0.5\n0.5\n"

    big = many_trades(tmp_path / "big.csv", 400_000)
    for stray in temporaries():
        stray.unlink()
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    child = subprocess.Popen([sys.executable, "-c", KILLED_CALL, big, ",".join(ALL)], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    killed_while_writing = False
    deadline = time.monotonic() + 120
    while child.poll() is None and time.monotonic() < deadline:
        if temporaries():  # the new table is being written: kill it now
            child.send_signal(signal.SIGKILL)
            killed_while_writing = True
            break
    child.wait(timeout=60)
    table = DIAGNOSTIC.read_bytes()
    new_header = ",".join(ALL).encode() + b"\n"
    if killed_while_writing:
        assert table == old_table
    else:  # the whole write came and went between two looks: the new table, whole
        assert table.startswith(new_header) and table.count(b"\n") == 400_001
    for stray in temporaries():  # SIGKILL leaves the temporary file; nothing else does
        stray.unlink()


def test_a_completed_call_leaves_no_temporary_file_and_the_new_table(tmp_path):
    sim = OrderBookSessionSimulator()
    path = many_trades(tmp_path / "s.csv", 2)
    sim.compute_variables(path, ["midPrice", "isAggressorAsk"])
    assert DIAGNOSTIC.read_text() == "midPrice,isAggressorAsk\n100.5,1\n100.5,0\n"
    assert temporaries() == []
