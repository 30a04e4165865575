#!/usr/bin/env python3
# mypy: disable-error-code="no-untyped-call"
"""Replays many recordings on a Dask distributed cluster: one task per file,
each run in a worker process, the results gathered in the order of the paths.

As a library (put tools/ on sys.path):

    from dask_replay import replay_many, snapshot_many
    rows = replay_many(paths, ["midPrice", "queueImbalance"])             # a local cluster
    frames = replay_many(paths, variables, frames=True,
                         scheduler="tcp://10.0.0.5:8786")                   # a running cluster
    books = snapshot_many(depth_paths, frames=True)

From the command line:

    python tools/dask_replay.py FILE... [--variables midPrice,queueImbalance]
        [--snapshot] [--scheduler ADDRESS] [--workers 2] [--per-worker 1]
        [--out DIR] [--sequential]

Without a scheduler address a local cluster of worker processes is started
for the call and shut down after it. The module holds the interpreter lock
for a whole replay and loads a whole file into memory, so a replay gets a
process of its own: local workers run one thread each, and every task claims
one unit of the worker resource "replay". A worker runs at most as many
replays at once as it has units (--per-worker locally, ``--resources
replay=N`` on workers started by hand), which bounds its memory.

Files may be plain or compressed (.csv.gz, .csv.zst): the module reads both.
Workers must be able to import tessaline (and pandas for frames) and read the
paths they are given: on a real cluster, install the wheel on every machine
and keep the recordings on a file system that all of them mount at the same
path. The code of this file travels to the workers with the tasks.
"""

from __future__ import annotations

import argparse
import contextlib
import os
import pathlib
import pickle
import sys
import time
import uuid
from collections.abc import Callable, Iterable, Iterator, Sequence
from typing import Any, Literal, TypeVar, overload

import cloudpickle  # type: ignore[import-untyped]
import numpy as np
import pandas as pd
from distributed import Client, LocalCluster, as_completed

import tessaline

RESOURCE = "replay"
ALL_VARIABLES = ["bestAsk", "bestBid", "midPrice", "bestVolumeImbalance", "queueImbalance",
                 "volumeImbalance", "gap", "isAggressorAsk"]

Rows = list[list[float | int]]
Levels = list[list[int | str | float]]
Snapshot = dict[str, Levels]
Scheduler = str | Client | None
T = TypeVar("T")


# ---------------------------------------------------------------- per-file work
# These run on the workers, and in the caller's process for --sequential.

def replay_file(path: str, variables: list[str], frame: bool = False) -> Rows | pd.DataFrame:
    """compute_variables of one file: its rows, or a DataFrame indexed by event."""
    rows = tessaline.OrderBookSessionSimulator().compute_variables(path, variables)
    if not frame:
        return rows
    values = np.asarray(rows, dtype=np.float64).reshape(len(rows), len(variables))
    table = pd.DataFrame(values, columns=variables)
    table.index.name = "event"
    if "isAggressorAsk" in variables:
        table["isAggressorAsk"] = table["isAggressorAsk"].astype(bool)
    return table


def snapshot_file(path: str, frame: bool = False) -> Snapshot | pd.DataFrame:
    """compute_final_depth_snapshot of one positional file as plain data.

    Plain: {"bids": [...], "asks": [...]}, each level the entry's to_list()
    (best first). Frame: one row per level, bids first, columns named after the
    entry's fields.
    """
    snapshot = tessaline.OrderBookSessionSimulator().compute_final_depth_snapshot(path)
    bids = [entry.to_list() for entry in snapshot.bids]
    asks = [entry.to_list() for entry in snapshot.asks]
    if not frame:
        return {"bids": bids, "asks": asks}
    table = pd.DataFrame(bids + asks, columns=tessaline.OrderBookEntry().field_names)
    table["is_ask"] = table["is_ask"].astype(bool)
    return table


# ---------------------------------------------------------------- the cluster

@contextlib.contextmanager
def connect(scheduler: Scheduler = None, *, workers: int = 2, per_worker: int = 1,
            resource: str | None = RESOURCE, dashboard: str | None = ":8787") -> Iterator[Client]:
    """A client: the one given, one for the scheduler at an address, or one for
    a new local cluster of `workers` processes with `per_worker` replay slots each."""
    if isinstance(scheduler, Client):
        yield scheduler
    elif scheduler is not None:
        with Client(scheduler) as client:
            yield client
    else:
        if workers < 1 or per_worker < 1:
            raise ValueError("workers and per_worker must be at least 1")
        resources = {resource: per_worker} if resource else None
        with LocalCluster(n_workers=workers, threads_per_worker=per_worker, processes=True,
                          resources=resources, dashboard_address=dashboard) as cluster, \
                Client(cluster) as client:
            yield client


def offers_resource(workers: dict[str, Any], resource: str) -> bool:
    """Whether any worker of a scheduler_info()["workers"] mapping has a unit of `resource`."""
    return any(float(info.get("resources", {}).get(resource, 0)) >= 1 for info in workers.values())


def _ship_code_by_value() -> None:
    # Workers of a real cluster do not have this file: send its functions with
    # the tasks instead of by reference (a script run as __main__ is sent so anyway).
    module = sys.modules[__name__]
    if __name__ != "__main__" and __name__ not in cloudpickle.list_registry_pickle_by_value():
        cloudpickle.register_pickle_by_value(module)


def _run_packed(function: Callable[..., T], path: str, *args: Any) -> bytes:
    # A result travels as one pickled blob: distributed inspects a nested list
    # element by element, which for a day of metric rows costs seconds per file.
    return pickle.dumps(function(path, *args), protocol=pickle.HIGHEST_PROTOCOL)


def map_files(function: Callable[..., T], paths: Iterable[str | os.PathLike[str]], *args: Any,
              scheduler: Scheduler = None, workers: int = 2, per_worker: int = 1,
              resource: str | None = RESOURCE, worker_timeout: float = 60.0) -> list[T]:
    """Runs function(path, *args) once per file, one task per file, and returns
    the results in the order of `paths`. The first file to fail raises its own
    exception here (same type and message) and the other tasks are cancelled."""
    files = [os.path.abspath(path) for path in paths]
    if not files:
        return []
    _ship_code_by_value()
    with connect(scheduler, workers=workers, per_worker=per_worker, resource=resource) as client:
        constraint = {resource: 1} if resource else None
        if resource:
            client.wait_for_workers(1, timeout=worker_timeout)
            if not offers_resource(client.scheduler_info(n_workers=-1)["workers"], resource):
                raise RuntimeError(
                    f"no worker offers the resource {resource!r}: start workers with "
                    f"--resources {resource}=1, or pass resource=None to run without a bound")
        futures = [client.submit(_run_packed, function, path, *args,
                                 key=f"{function.__name__}-{pathlib.Path(path).name}-{uuid.uuid4().hex[:8]}",
                                 resources=constraint, pure=False)
                   for path in files]
        # Take each result as soon as its task ends, so that finished results do
        # not pile up in the workers' memory while the other files replay.
        position = {future.key: i for i, future in enumerate(futures)}
        results: list[T | None] = [None] * len(futures)
        try:
            for future in as_completed(futures):
                blob: bytes = future.result()  # raises the task's own exception
                results[position[future.key]] = pickle.loads(blob)
                future.release()
        finally:
            client.cancel(futures)
    return results  # type: ignore[return-value]  # every slot is filled once the loop has ended


@overload
def replay_many(paths: Iterable[str | os.PathLike[str]], variables: Sequence[str] = ...,
                *, frames: Literal[False] = ..., scheduler: Scheduler = ..., workers: int = ...,
                per_worker: int = ..., resource: str | None = ...) -> list[Rows]: ...
@overload
def replay_many(paths: Iterable[str | os.PathLike[str]], variables: Sequence[str] = ...,
                *, frames: Literal[True], scheduler: Scheduler = ..., workers: int = ...,
                per_worker: int = ..., resource: str | None = ...) -> list[pd.DataFrame]: ...
def replay_many(paths: Iterable[str | os.PathLike[str]], variables: Sequence[str] = ALL_VARIABLES,
                *, frames: bool = False, scheduler: Scheduler = None, workers: int = 2,
                per_worker: int = 1, resource: str | None = RESOURCE) -> list[Any]:
    """compute_variables over header-mapped files: per file, the list of rows
    (frames=False) or a DataFrame indexed by event, one column per variable."""
    if frames and len(set(variables)) != len(variables):
        raise ValueError("variables must not repeat a name when frames are asked for")
    return map_files(replay_file, paths, list(variables), frames, scheduler=scheduler,
                     workers=workers, per_worker=per_worker, resource=resource)


@overload
def snapshot_many(paths: Iterable[str | os.PathLike[str]], *, frames: Literal[False] = ...,
                  scheduler: Scheduler = ..., workers: int = ..., per_worker: int = ...,
                  resource: str | None = ...) -> list[Snapshot]: ...
@overload
def snapshot_many(paths: Iterable[str | os.PathLike[str]], *, frames: Literal[True],
                  scheduler: Scheduler = ..., workers: int = ..., per_worker: int = ...,
                  resource: str | None = ...) -> list[pd.DataFrame]: ...
def snapshot_many(paths: Iterable[str | os.PathLike[str]], *, frames: bool = False,
                  scheduler: Scheduler = None, workers: int = 2, per_worker: int = 1,
                  resource: str | None = RESOURCE) -> list[Any]:
    """compute_final_depth_snapshot over positional files (names by the file-name
    convention): per file, {"bids": levels, "asks": levels} or a DataFrame."""
    return map_files(snapshot_file, paths, frames, scheduler=scheduler, workers=workers,
                     per_worker=per_worker, resource=resource)


# ---------------------------------------------------------------- command line

def recording_stem(path: pathlib.Path) -> str:
    """The file name without its compression ending (.gz, .zst) and its .csv."""
    name = path.name
    for ending in (".gz", ".zst", ".csv"):
        if name.endswith(ending):
            name = name[: -len(ending)]
    return name


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description="Replay many recordings on a Dask cluster, one task per file.")
    parser.add_argument("files", nargs="+", type=pathlib.Path)
    parser.add_argument("--variables", default=",".join(ALL_VARIABLES),
                        help="comma-separated metric names (default: all eight)")
    parser.add_argument("--snapshot", action="store_true",
                        help="final depth snapshots of positional files instead of metrics")
    parser.add_argument("--scheduler", help="address of a running scheduler, e.g. tcp://10.0.0.5:8786 "
                                            "(default: a local cluster for this run)")
    parser.add_argument("--workers", type=int, default=2, help="local worker processes (default 2)")
    parser.add_argument("--per-worker", type=int, default=1,
                        help="replays a local worker runs at once (default 1)")
    parser.add_argument("--no-resource", action="store_true",
                        help="do not ask for the 'replay' worker resource (no per-worker bound)")
    parser.add_argument("--out", type=pathlib.Path, help="write one CSV per input file into this directory")
    parser.add_argument("--sequential", action="store_true",
                        help="also replay the files one after another here, and compare the timings")
    args = parser.parse_args(argv)
    variables = [name for name in args.variables.split(",") if name]
    files = [str(path) for path in args.files]
    resource = None if args.no_resource else RESOURCE
    # Checked here: compute_final_depth_snapshot reports a file it cannot
    # open on the worker's stderr and gives an empty book, not an error.
    missing = [path for path in args.files if not path.is_file()]
    if missing:
        print(f"dask_replay: no such file: {missing[0]}", file=sys.stderr)
        return 2
    stems = [recording_stem(path) for path in args.files]
    if args.out and len(set(stems)) != len(stems):
        print("dask_replay: two inputs would write the same output file (same name without .csv/.gz/.zst); "
              "replay them into different --out directories", file=sys.stderr)
        return 2

    started = time.perf_counter()
    frames: list[pd.DataFrame]
    if args.snapshot:
        frames = snapshot_many(files, frames=True, scheduler=args.scheduler, workers=args.workers,
                               per_worker=args.per_worker, resource=resource)
    else:
        frames = replay_many(files, variables, frames=True, scheduler=args.scheduler,
                             workers=args.workers, per_worker=args.per_worker, resource=resource)
    on_cluster = time.perf_counter() - started

    for path, table in zip(args.files, frames):
        print(f"{path.name}: {len(table)} {'levels' if args.snapshot else 'metric rows'}")
        if args.out:
            args.out.mkdir(parents=True, exist_ok=True)
            # Metric rows keep their event index; depth levels are listed bids first, then asks.
            table.to_csv(args.out / f"{recording_stem(path)}.{'depth' if args.snapshot else 'metrics'}.csv",
                         index=not args.snapshot)
    where = args.scheduler or f"a local cluster of {args.workers} worker processes, started for this run"
    print(f"dask: {len(files)} files in {on_cluster:.2f} s on {where}")

    if args.sequential:
        started = time.perf_counter()
        for path in files:
            if args.snapshot:
                snapshot_file(path, True)
            else:
                replay_file(path, variables, True)
        print(f"sequential: {len(files)} files in {time.perf_counter() - started:.2f} s in this process")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
