"""tessaline.dask.sweep_days on a local cluster of two worker processes:
strategies split across the workers, each replaying the days in order, give
the one table of a single sweep over the days."""

from __future__ import annotations

import pickle

import numpy as np
import pytest

import tessaline

distributed = pytest.importorskip("distributed")

from tessaline.dask import sweep_days  # noqa: E402
from generator_module import load_generator  # noqa: E402

TERMS = dict(every=500, tick_size=0.1, lot_size=0.001, order_latency=(5, 5), maker_fee=-0.0001)
GRID = dict(bid_offset=np.linspace(0, 2, 7), ask_offset=np.linspace(0, 2, 7), qty=0.001, max_position=0.003,
            skew=np.linspace(0, 50, 7))


@pytest.fixture(scope="module")
def days(tmp_path_factory) -> list[str]:
    directory = tmp_path_factory.mktemp("sweep-days")
    paths = load_generator().generate(directory, market="usd_m_futures", layout="header", messages=3000,
                                       levels=200, seed=5, tag="20240808", days=3)
    return [str(p) for p in paths]


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
        client.wait_for_workers(2)
        yield client


@pytest.mark.parametrize("parts", [None, 3, 20])
def test_parts_on_workers_equal_one_sweep(days, client, parts):
    queues = ["risk_averse", tessaline.PowerQueue(2)]
    whole = tessaline.sweep(days, **GRID, **TERMS, queue=queues, records=True, fills=True)
    split = sweep_days(days, **GRID, **TERMS, queue=queues, records=True, fills=True, client=client, parts=parts)
    assert whole["fills"].sum() > 0
    assert split.to_pandas().equals(whole.to_pandas())
    np.testing.assert_array_equal(split.equity, whole.equity)
    np.testing.assert_array_equal(split.record_times, whole.record_times)
    assert split.fills.to_pandas().equals(whole.fills.to_pandas())


def test_a_reference_per_strategy_is_cut_with_the_strategies(days):
    steps = tessaline.sweep_steps(days, TERMS["every"])
    reference = 60_000 + np.arange(7)[:, None] * 0.5 + np.zeros(len(steps))
    whole = tessaline.sweep(days, **GRID, **TERMS, reference=reference)
    split = sweep_days(days, **GRID, **TERMS, reference=reference, parts=2)
    assert split.to_pandas().equals(whole.to_pandas())


def test_results_pickle_and_bad_lengths_fail_at_once(days):
    result = tessaline.sweep(days[:1], **GRID, **TERMS, records=True)
    again = pickle.loads(pickle.dumps(result))
    assert again.to_pandas().equals(result.to_pandas())
    with pytest.raises(ValueError, match="arrays of parameters must have one length"):
        sweep_days(days, **{**GRID, "qty": [0.001, 0.002]}, **TERMS)
