"""tessaline.dask on a local cluster of two worker processes: four generated
consecutive days replayed in parallel equal the days replayed one after the
other, each from the previous day's final book; also when a worker dies."""

from __future__ import annotations

import os
import pathlib
import signal
import time
import warnings

import pandas as pd
import pytest

import tessaline

distributed = pytest.importorskip("distributed")
pytest.importorskip("dask.dataframe")

from tessaline.dask import replay_days, snapshot_days  # noqa: E402
from generator_module import load_generator  # noqa: E402

VARIABLES = ["midPrice", "queueImbalance", "volumeImbalance", "isAggressorAsk"]


@pytest.fixture(scope="module")
def days(tmp_path_factory) -> list[str]:
    directory = tmp_path_factory.mktemp("dask-days")
    paths = load_generator().generate(directory, market="usd_m_futures", layout="header", messages=4000,
                                       levels=300, seed=11, tag="20240808", days=4)
    return [str(p) for p in paths]


def chained(paths, variables, levels=0, every=None):
    """The days one after the other, each from the previous final book."""
    frames, start = [], None
    for path in paths:
        frames.append(tessaline.replay(path, variables, levels=levels, every=every, start=start).to_pandas())
        start = tessaline.final_book(path, start=start).state
    return frames, start


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
        client.wait_for_workers(2)
        yield client


@pytest.mark.parametrize("levels, every", [(0, None), (2, 1000)])
def test_replay_days_equals_the_chained_loop(days, client, levels, every):
    frame = replay_days(days, VARIABLES, levels=levels, every=every)
    assert frame.npartitions == len(days)
    expected, _ = chained(days, VARIABLES, levels, every)
    for index, part in enumerate(expected):
        pd.testing.assert_frame_equal(frame.get_partition(index).compute().reset_index(drop=True),
                                      part.reset_index(drop=True), check_exact=True)
    whole = frame.compute()
    pd.testing.assert_frame_equal(whole.reset_index(drop=True),
                                  pd.concat(expected).reset_index(drop=True), check_exact=True)


@pytest.fixture(scope="module")
def two_instrument_days(days, tmp_path_factory) -> list[str]:
    """The days with each row followed by a copy of it as another instrument
    (COIN_M_FUTURES BTCUSD_PERP): the same times, so the same day order."""
    directory = tmp_path_factory.mktemp("dask-two-instruments")
    paths = []
    for path in days:
        header, *rows = pathlib.Path(path).read_text().splitlines()
        out = [header]
        for row in rows:
            cells = row.split(",")
            copy = [*cells[:1], "COIN_M_FUTURES", *cells[2:7], "BTCUSD_PERP", *cells[8:]]
            out += [row, ",".join(copy)]
        mixed = directory / pathlib.Path(path).name
        mixed.write_text("\n".join(out) + "\n")
        paths.append(str(mixed))
    return paths


def test_replay_days_picks_one_instrument_of_every_day(days, two_instrument_days, client):
    chosen = {"market": "USD_M_FUTURES", "symbol": "BTCUSDT"}
    frame = replay_days(two_instrument_days, VARIABLES, every=1000, **chosen)
    expected, start = [], None
    for path in two_instrument_days:
        expected.append(tessaline.replay(path, VARIABLES, every=1000, start=start, **chosen).to_pandas())
        start = tessaline.final_book(path, start=start, **chosen).state
    for index, part in enumerate(expected):
        pd.testing.assert_frame_equal(frame.get_partition(index).compute().reset_index(drop=True),
                                      part.reset_index(drop=True), check_exact=True)
    # The instrument alone gives what the days of that instrument alone give.
    alone, _ = chained(days, VARIABLES, every=1000)
    pd.testing.assert_frame_equal(frame.compute()[VARIABLES].reset_index(drop=True),
                                  pd.concat(alone)[VARIABLES].reset_index(drop=True), check_exact=True)
    assert snapshot_days(two_instrument_days, client=client, **chosen)[-1] == start
    with pytest.raises(ValueError, match="2 instruments in one file"):
        replay_days(two_instrument_days, VARIABLES).compute()
    with pytest.raises(ValueError, match=r"day 0 \(\S+\) and day 1 \(\S+\) are out of order"):
        replay_days(two_instrument_days[1::-1], VARIABLES, **chosen).compute()


def test_nothing_runs_until_asked(days, tmp_path):
    moved = tmp_path / "later.csv"
    frame = replay_days([days[0], str(moved)], ["midPrice"])  # the second file does not exist yet
    assert list(frame.columns)[:6] == ["event", "timestamp_of_receive", "event_time", "transaction_time",
                                       "kind", "midPrice"]
    moved.write_bytes(pathlib.Path(days[1]).read_bytes())
    assert len(frame.compute(scheduler="sync")) > 0


def test_snapshot_days_equals_the_final_books(days, client):
    ends = snapshot_days(days, client=client)
    start = None
    for path, end in zip(days, ends):
        start = tessaline.final_book(path, start=start).state
        assert end == start


def test_a_killed_worker_changes_nothing(days, client):
    expected = pd.concat(chained(days, VARIABLES)[0]).reset_index(drop=True)
    frame = replay_days(days, VARIABLES, client=client)  # persisted: the work starts now
    futures = distributed.futures_of(frame)
    distributed.wait(futures[:1])
    # Kill (SIGKILL, no goodbye) a worker that holds results or is working:
    # its nanny starts a new one, and the lost tasks run again.
    holders = [address for address, keys in client.has_what().items() if keys]
    victim = holders[0] if holders else next(iter(client.scheduler_info()["workers"]))
    pid = client.run(os.getpid, workers=[victim])[victim]
    os.kill(pid, signal.SIGKILL)
    result = frame.compute()
    pd.testing.assert_frame_equal(result.reset_index(drop=True), expected, check_exact=True)
    deadline = time.monotonic() + 60
    while len(client.scheduler_info()["workers"]) < 2 and time.monotonic() < deadline:
        time.sleep(0.2)


@pytest.mark.parametrize("paths, variables, instrument, error", [
    ([], None, {}, ValueError),
    ("one.csv", None, {}, TypeError),
    (["a.csv"], ["bestask"], {}, ValueError),
    (["a.csv"], None, {"market": 1}, TypeError),
    (["a.csv"], None, {"symbol": b"BTCUSDT"}, TypeError),
    (["a.csv"], None, {"market": "SPOTS"}, ValueError),
])
def test_bad_arguments_fail_at_once(paths, variables, instrument, error):
    with pytest.raises(error):
        replay_days(paths, variables, **instrument)


def test_days_out_of_order_fail_when_computed(days, client):
    frame = replay_days([days[1], days[0], days[2]], VARIABLES)  # nothing is read yet
    with pytest.raises(ValueError, match=r"day 0 \(\S+\) and day 1 \(\S+\) are out of order"):
        frame.compute()
    with pytest.raises(ValueError, match=r"day 1 \(\S+\) is day 0 \(\S+\) given twice"):
        snapshot_days([days[0], days[0]], client=client)


def _warnings_on_the_client(compute, expected: int) -> list[str]:
    """The warnings raised while `compute` runs and shortly after: a worker's
    warning reaches the client as an event, which may come after the result."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        compute()
        deadline = time.monotonic() + 20
        while len(caught) < expected and time.monotonic() < deadline:
            time.sleep(0.05)
    return [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]


def test_warnings_of_the_workers_reach_the_client(days, client, tmp_path):
    damaged = tmp_path / "damaged_day2.csv"
    damaged.write_bytes(pathlib.Path(days[2]).read_bytes() + b"DIFFERENCE_DEPTH_STREAM,not,a,row\n")
    # Day 1 left out: a gap in the update ids (the fold task), and a row that
    # does not decode (read by the effect and the replay tasks).
    said = _warnings_on_the_client(lambda: replay_days([days[0], str(damaged)], VARIABLES).compute(), 3)
    assert any("a gap in the update ids" in text and "day 1" in text for text in said), said
    assert any(str(damaged) in text and "do not decode" in text for text in said), said
