"""Ctrl-C in the middle of each long operation: SIGINT into a child process
replaying a large generated recording raises KeyboardInterrupt from inside
the call (not once it has returned), and leaves no temporary file beside the
diagnostic CSV, whose previous table stays whole."""

from __future__ import annotations

import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

from generator_module import seconds_to_stop

REPO = pathlib.Path(__file__).resolve().parents[2]
DIAGNOSTIC = pathlib.Path.home() / ".cache" / "tessaline" / "compute_variables.csv"


@pytest.fixture(scope="module")
def recording(tmp_path_factory) -> dict[str, pathlib.Path]:
    """A generated recording large enough that each operation runs for a while."""
    out = tmp_path_factory.mktemp("interrupt")
    subprocess.run([sys.executable, str(REPO / "tools" / "generate_recording.py"), str(out),
                    "--market", "usd_m_futures", "--layout", "both", "--size", "250MB", "--tag", "big"],
                   check=True, stdout=subprocess.DEVNULL, timeout=600)
    return {"header": out / "usd_m_futures_btcusdt_big.csv",
            "positional": out / "difference_depth_usd_m_futures_btcusdt_big.csv"}


CHILD = """
import sys, time, tessaline
op, path = sys.argv[1], sys.argv[2]
simulator = tessaline.OrderBookSessionSimulator()
try:
    print("ready", flush=True)
    if op == "compute_variables":
        simulator.compute_variables(path, ["bestAsk", "gap", "volumeImbalance"])
    elif op == "compute_backtest":
        simulator.compute_backtest(path, [])
    else:
        simulator.compute_final_depth_snapshot(path)
    print("completed", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


@pytest.mark.parametrize("op, layout", [
    ("compute_variables", "header"),
    ("compute_backtest", "header"),
    ("compute_final_depth_snapshot", "positional"),
])
def test_sigint_interrupts_the_call(recording, op, layout):
    previous = DIAGNOSTIC.read_bytes() if DIAGNOSTIC.exists() else None
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    child = subprocess.Popen([sys.executable, "-c", CHILD, op, str(recording[layout])], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    assert child.stdout.readline().strip() == "ready"
    time.sleep(0.1)  # inside the call, which takes a few tenths of a second at the least
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=120)
    lines = out.split()
    assert "interrupted" in lines and "completed" not in lines, out[-2000:]
    assert list(DIAGNOSTIC.parent.glob(DIAGNOSTIC.name + ".*.tmp")) == []
    if previous is not None:
        assert DIAGNOSTIC.read_bytes() == previous


BACKTEST_CHILD = """
import sys, tessaline
stage, path = sys.argv[1], sys.argv[2]
try:
    if stage == "load":
        print("ready", flush=True)
    bt = tessaline.Backtest(path, tick_size=0.1, lot_size=0.001, feed_latency=0)
    if stage == "elapse":
        print("ready", flush=True)
        bt.elapse(10**15)  # one call through the whole recording
    if stage == "result":
        print("ready", flush=True)
        bt.result()  # the exchange walks the whole recording for it
    print("completed", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


@pytest.mark.parametrize("stage", ["load", "elapse", "result"])
def test_sigint_interrupts_a_backtest(recording, stage):
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    child = subprocess.Popen([sys.executable, "-c", BACKTEST_CHILD, stage, str(recording["header"])], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    assert child.stdout.readline().strip() == "ready"
    time.sleep(0.1)
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=120)
    lines = out.split()
    assert "interrupted" in lines and "completed" not in lines, out[-2000:]


TIMED_CHILD = """
import sys, time, tessaline
print("reading", flush=True)
try:
    tessaline.OrderBookSessionSimulator().compute_final_depth_snapshot(sys.argv[1])
    print("completed", flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
"""

def test_sigint_stops_the_final_snapshot_among_rows_that_do_not_decode(tmp_path):
    # The reading thread hands over no levels from such rows (each also
    # reported, which makes them slow): the calling thread must look at
    # Ctrl-C while it waits, not only between levels.
    path = tmp_path / "difference_depth_usd_m_futures_btcusdt_x.csv"
    path.write_text("header\n" + "not,a,row\n" * 2_000_000, encoding="ascii")
    assert seconds_to_stop(TIMED_CHILD, str(path)) < 1.5, "stopped only once the rows were all passed over"
