"""tools/dask_replay.py on a local cluster of two worker processes: results equal
those of calling the module file by file, one task per file, the per-worker
bound holds, and failures reach the caller."""

from __future__ import annotations

import pathlib
import sys
import threading
import time

import pandas as pd
import pytest

import tessaline

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools"))
sys.path.insert(0, str(REPO / "examples"))

import dask_replay  # noqa: E402
import sample_data  # noqa: E402

distributed = pytest.importorskip("distributed")

VARIABLES = dask_replay.ALL_VARIABLES


@pytest.fixture(scope="module")
def recordings(tmp_path_factory) -> dict[str, list[str]]:
    """Four small daily recordings of the three markets, in both layouts."""
    directory = tmp_path_factory.mktemp("days")
    days = [("spot", 1), ("usd_m_futures", 2), ("coin_m_futures", 3), ("spot", 4)]
    for market, day in days:
        sample_data.generate(directory, market=market, layout="both", messages=500, levels=200,
                             seed=day, tag=f"2024080{day}")
    return {
        "header": [str(directory / sample_data.header_mapped_name(m, f"2024080{d}")) for m, d in days],
        "depth": [str(directory / sample_data.positional_name("difference_depth", m, f"2024080{d}"))
                  for m, d in days],
    }


@pytest.fixture(scope="module")
def cluster():
    """Two worker processes, one thread and one replay slot each."""
    started = time.perf_counter()
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  resources={dask_replay.RESOURCE: 1}, dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        client.wait_for_workers(2)
        yield client, time.perf_counter() - started


def test_replay_many_equals_sequential_calls(recordings, cluster, capsys):
    client, startup = cluster
    paths = recordings["header"]
    started = time.perf_counter()
    on_cluster = dask_replay.replay_many(paths, VARIABLES, scheduler=client)
    cold_seconds = time.perf_counter() - started  # the workers import tessaline and pandas on their first task
    started = time.perf_counter()
    again = dask_replay.replay_many(paths, VARIABLES, scheduler=client)
    warm_seconds = time.perf_counter() - started

    started = time.perf_counter()
    simulator = tessaline.OrderBookSessionSimulator()
    sequential = [simulator.compute_variables(path, VARIABLES) for path in paths]
    sequential_seconds = time.perf_counter() - started

    assert all(len(rows) > 0 for rows in sequential)
    assert on_cluster == sequential
    assert again == sequential
    assert [type(value) for value in on_cluster[0][0]] == [float] * 7 + [int]
    events = sum(map(len, sequential))
    with capsys.disabled():
        print(f"\n[dask] {len(paths)} files, {events} metric rows: 2 worker processes {cold_seconds:.2f} s "
              f"on first use, {warm_seconds:.2f} s again (cluster start {startup:.2f} s); "
              f"sequential loop {sequential_seconds:.2f} s")


def test_one_task_per_file_in_the_worker_processes(recordings, cluster):
    client, _ = cluster
    paths = recordings["header"]
    with distributed.get_task_stream(client) as stream:
        dask_replay.replay_many(paths, ["midPrice"], scheduler=client)
    workers = set(client.scheduler_info(n_workers=-1)["workers"])
    replays = [task for task in stream.data if "replay_file" in str(task["key"])]
    assert len(replays) == len(paths)
    assert {task["worker"] for task in replays} <= workers


def test_frames_equal_the_sequential_rows(recordings, cluster):
    client, _ = cluster
    paths = recordings["header"][:2]
    variables = ["midPrice", "queueImbalance", "isAggressorAsk"]
    frames = dask_replay.replay_many(paths, variables, frames=True, scheduler=client)
    simulator = tessaline.OrderBookSessionSimulator()
    for path, frame in zip(paths, frames):
        rows = simulator.compute_variables(path, variables)
        assert frame.index.name == "event"
        assert list(frame.columns) == variables
        expected = pd.DataFrame(rows, columns=variables, dtype="float64").astype({"isAggressorAsk": bool})
        pd.testing.assert_frame_equal(frame, expected, check_names=False)


def test_snapshots_equal_the_sequential_snapshots(recordings, cluster):
    client, _ = cluster
    paths = recordings["depth"]
    plain = dask_replay.snapshot_many(paths, scheduler=client)
    frames = dask_replay.snapshot_many(paths, frames=True, scheduler=client)
    simulator = tessaline.OrderBookSessionSimulator()
    for path, books, frame in zip(paths, plain, frames):
        snapshot = simulator.compute_final_depth_snapshot(path)
        assert books == {"bids": [e.to_list() for e in snapshot.bids], "asks": [e.to_list() for e in snapshot.asks]}
        assert len(books["bids"]) > 0 and len(books["asks"]) > 0
        assert len(frame) == len(snapshot.bids) + len(snapshot.asks)
        assert frame["is_ask"].tolist() == [False] * len(snapshot.bids) + [True] * len(snapshot.asks)
        assert frame["price"].tolist() == [e.price for e in snapshot.bids] + [e.price for e in snapshot.asks]


def test_a_failing_file_raises_its_own_error(recordings, cluster, tmp_path):
    client, _ = cluster
    missing = tmp_path / "spot_btcusdt_missing.csv"
    with pytest.raises(RuntimeError, match=f"Nie można otworzyć pliku: {missing}"):
        dask_replay.replay_many([recordings["header"][0], missing], ["gap"], scheduler=client)


def test_no_files_need_no_cluster():
    assert dask_replay.replay_many([], scheduler="tcp://192.0.2.1:1") == []


# ---------------------------------------------------------------- the per-worker bound

_lock = threading.Lock()


def _hold(path: str, seconds: float) -> tuple[float, float]:
    started = time.monotonic()
    time.sleep(seconds)
    return started, time.monotonic()


@pytest.fixture(scope="module")
def two_thread_worker():
    """One in-process worker with two threads but one replay slot."""
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                                  resources={dask_replay.RESOURCE: 1}, dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        yield client


@pytest.mark.parametrize("resource, overlapping", [(dask_replay.RESOURCE, False), (None, True)])
def test_the_replay_resource_bounds_tasks_per_worker(two_thread_worker, resource, overlapping):
    spans = dask_replay.map_files(_hold, ["a", "b", "c"], 0.4, scheduler=two_thread_worker, resource=resource)
    spans.sort()
    overlaps = any(later[0] < earlier[1] for earlier, later in zip(spans, spans[1:]))
    assert overlaps == overlapping


def test_a_cluster_without_the_resource_is_refused(two_thread_worker):
    with pytest.raises(RuntimeError, match="no worker offers the resource 'memory_slot'"):
        dask_replay.map_files(_hold, ["a"], 0.0, scheduler=two_thread_worker, resource="memory_slot")


@pytest.mark.parametrize("workers, offered", [
    ({}, False),
    ({"tcp://a": {"resources": {}}}, False),
    ({"tcp://a": {"resources": {"replay": 0.5}}}, False),
    ({"tcp://a": {}, "tcp://b": {"resources": {"replay": 2}}}, True),
    ({"tcp://a": {"resources": {"other": 1}}}, False),
])
def test_offers_resource(workers, offered):
    assert dask_replay.offers_resource(workers, "replay") == offered


@pytest.mark.parametrize("inputs, message", [
    (["missing.csv"], "no such file"),
    (["a/day.csv", "b/day.csv.gz"], "would write the same output file"),
])
def test_the_command_refuses_what_it_cannot_do_before_any_cluster(tmp_path, capsys, inputs, message):
    paths = []
    for name in inputs:
        path = tmp_path / name
        if name != "missing.csv":
            path.parent.mkdir(exist_ok=True)
            path.write_text("header\n")
        paths.append(str(path))
    assert dask_replay.main([*paths, "--snapshot", "--out", str(tmp_path / "out")]) == 2
    assert message in capsys.readouterr().err
    assert not (tmp_path / "out").exists()
