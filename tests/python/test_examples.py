"""The examples under examples/, run as a user runs them on a small generated
recording, and the DataFrame helpers they are built from."""

from __future__ import annotations

import math
import os
import pathlib
import struct
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import tessaline

REPO = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = REPO / "examples"
sys.path.insert(0, str(EXAMPLES))

import metrics_frame  # noqa: E402
import sample_data  # noqa: E402


@pytest.fixture(scope="module")
def recording(tmp_path_factory) -> pathlib.Path:
    """A small spot recording in both layouts (a few thousand events)."""
    directory = tmp_path_factory.mktemp("recording")
    sample_data.generate(directory, market="spot", layout="both", messages=400, levels=200, tag="test")
    return directory


def run_example(script: str, *args: object, cwd: pathlib.Path) -> str:
    result = subprocess.run([sys.executable, str(EXAMPLES / script), *map(str, args)],
                            cwd=cwd, capture_output=True, text=True, timeout=300,
                            env={**os.environ, "MPLBACKEND": "Agg"})
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def assert_picture(path: pathlib.Path, min_width: int = 600, min_height: int = 300) -> None:
    """A PNG of sensible size that holds a drawing, not a blank canvas."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    assert data[12:16] == b"IHDR"
    width, height = struct.unpack(">II", data[16:24])
    assert width >= min_width and height >= min_height
    assert width <= 4000 and height <= 4000
    import matplotlib.image

    pixels = matplotlib.image.imread(path)[..., :3]
    inked = np.mean(np.any(pixels < 0.9, axis=-1))
    assert 0.02 < inked < 0.9, f"{path.name}: {inked:.1%} of the pixels are drawn"


def test_plot_book_metrics_draws_prices_and_imbalances(recording, tmp_path):
    out = run_example("plot_book_metrics.py", recording / "spot_btcusdt_test.csv", "--out", tmp_path,
                      cwd=tmp_path)
    assert f"wrote {tmp_path / 'book_metrics.png'}" in out
    assert_picture(tmp_path / "book_metrics.png", min_height=800)


def test_plot_metric_over_time_draws_the_grid(recording, tmp_path):
    out = run_example("plot_metric_over_time.py", recording / "spot_btcusdt_test.csv", "--every", "50",
                      "--out", tmp_path, cwd=tmp_path)
    assert "rows on a 50 ms grid" in out
    assert f"wrote {tmp_path / 'metric_over_time.png'}" in out
    assert_picture(tmp_path / "metric_over_time.png")


def test_metrics_frame_prints_the_analysis_and_draws_it(recording, tmp_path):
    out = run_example("metrics_frame.py", recording / "spot_btcusdt_test.csv", "--out", tmp_path,
                      "--buckets", "4", cwd=tmp_path)
    for name in ("bestVolumeImbalance", "queueImbalance", "volumeImbalance"):
        assert f"{name} vs next mid-price change (rank correlation" in out
    assert "event" in out and "up_share" in out
    assert_picture(tmp_path / "imbalance_vs_next_move.png")


@pytest.mark.parametrize("stream, empty", [
    ("difference_depth", False),
    ("depth_snapshot", False),
    ("trade", True),  # trades leave no book: the chart says so instead of failing
])
def test_depth_chart(recording, tmp_path, stream, empty):
    out = run_example("depth_chart.py", recording / f"{stream}_spot_btcusdt_test.csv", "--out", tmp_path,
                      cwd=tmp_path)
    book = next(line for line in out.splitlines() if line.startswith("final book: "))
    bids, asks = map(int, book.removeprefix("final book: <FinalOrderBookSnapshot bids=").rstrip(">").split(" asks="))
    assert (bids == 0 and asks == 0) == empty
    assert_picture(tmp_path / "depth_chart.png")


def test_backtest_quoting_prints_the_stats_and_draws_the_run(recording, tmp_path):
    pytest.importorskip("matplotlib")
    out = run_example("backtest_quoting.py", recording / "spot_btcusdt_test.csv", "--out", tmp_path, cwd=tmp_path)
    assert out.startswith("spot_btcusdt_test.csv: SPOT BTCUSDT, ")
    stats = dict(line.split(None, 1) for line in out.splitlines()[1:-1])
    assert list(stats) == list(tessaline.BacktestStats.__dataclass_fields__)
    assert int(stats["fills"]) > 0 and float(stats["maker_share"]) == 1.0  # GTX quotes never take
    assert f"wrote {tmp_path / 'backtest_quoting.png'}" in out
    assert_picture(tmp_path / "backtest_quoting.png", min_height=600)


def test_dask_replay_days_summarises_each_file(recording, tmp_path):
    files = [recording / "spot_btcusdt_test.csv"] * 2
    out = run_example("dask_replay_days.py", *files, "--out", tmp_path, "--workers", "2", cwd=tmp_path)
    assert "replayed 2 files" in out
    table = pd.read_csv(tmp_path / "daily_summary.csv")
    assert list(table["file"]) == ["spot_btcusdt_test.csv"] * 2
    assert table["events"].iloc[0] == table["events"].iloc[1] > 0
    assert (table["mean_spread"] > 0).all()


def test_examples_read_compressed_recordings_like_plain_ones(recording, tmp_path):
    import gzip

    depth = recording / "difference_depth_spot_btcusdt_test.csv"
    session = recording / "spot_btcusdt_test.csv"
    for plain in (depth, session):
        (tmp_path / (plain.name + ".gz")).write_bytes(gzip.compress(plain.read_bytes()))
    books = [next(line for line in run_example("depth_chart.py", path, "--out", tmp_path, cwd=tmp_path).splitlines()
                  if line.startswith("final book: "))
             for path in (depth, tmp_path / (depth.name + ".gz"))]
    assert books[0] == books[1] and books[0] != "final book: <FinalOrderBookSnapshot bids=0 asks=0>"
    run_example("dask_replay_days.py", session, tmp_path / (session.name + ".gz"), "--out", tmp_path,
                "--workers", "2", cwd=tmp_path)
    table = pd.read_csv(tmp_path / "daily_summary.csv")
    assert list(table["file"]) == [session.name, session.name + ".gz"]
    assert table.drop(columns="file").iloc[0].equals(table.drop(columns="file").iloc[1])


def test_continuing_days_plots_a_metric_across_the_day_boundaries(tmp_path):
    out = run_example("continuing_days.py", "--days", "3", "--every", "2000", "--out", tmp_path,
                      "--workers", "2", cwd=tmp_path)
    assert "replayed 3 days" in out
    days = [line for line in out.splitlines() if " rows continued, " in line]
    assert [line.split(":")[0] for line in days] == [f"spot_btcusdt_2024080{d}.csv" for d in (8, 9)] + [
        "spot_btcusdt_20240810.csv"]
    assert_picture(tmp_path / "continuing_days.png")


def test_bundled_sample_is_made_once_where_the_examples_look(tmp_path, monkeypatch):
    monkeypatch.setattr(sample_data, "DATA", tmp_path)
    path = sample_data.bundled(sample_data.header_mapped_name("usd_m_futures"))
    assert path == tmp_path / "usd_m_futures_btcusdt_sample.csv" and path.stat().st_size > 1_000_000
    for market in sample_data.MARKETS:
        for stream in ("difference_depth", "trade", "depth_snapshot"):
            assert (tmp_path / sample_data.positional_name(stream, market)).exists()
    stamp = path.stat().st_mtime_ns
    assert sample_data.bundled(sample_data.positional_name("trade", "coin_m_futures")).exists()
    assert path.stat().st_mtime_ns == stamp


# ---------------------------------------------------------------- DataFrame helpers

def test_to_frame_indexes_by_event_with_float_and_bool_columns():
    rows = [[101.0, 0.5, 1], [101.5, -0.25, 0]]
    frame = metrics_frame.to_frame(rows, ["bestAsk", "queueImbalance", "isAggressorAsk"])
    assert frame.index.name == "event" and list(frame.index) == [0, 1]
    assert list(frame.columns) == ["bestAsk", "queueImbalance", "isAggressorAsk"]
    assert frame["bestAsk"].dtype == np.float64 and frame["queueImbalance"].dtype == np.float64
    assert frame["isAggressorAsk"].tolist() == [True, False]


def test_to_frame_of_a_replay_without_rows_keeps_its_columns():
    frame = metrics_frame.to_frame([], ["midPrice", "isAggressorAsk"])
    assert frame.empty and list(frame.columns) == ["midPrice", "isAggressorAsk"]
    assert frame["midPrice"].dtype == np.float64


def test_to_frame_refuses_a_repeated_name():
    with pytest.raises(ValueError, match="repeat"):
        metrics_frame.to_frame([[1.0, 1.0]], ["midPrice", "midPrice"])


NAN = math.nan


@pytest.mark.parametrize("mid, expected", [
    ([1, 1, 2, 2, 2, 1.5], [1, 1, -0.5, -0.5, -0.5, NAN]),  # the change after a run, for every event of the run
    ([1, 2, 1], [1, -1, NAN]),                               # back to an earlier price is a change
    ([3, 3, 3], [NAN, NAN, NAN]),                            # no change ever follows
    ([5], [NAN]),
])
def test_next_mid_change(mid, expected):
    result = metrics_frame.next_mid_change(pd.Series(mid, dtype="float64"))
    np.testing.assert_allclose(result.to_numpy(), expected, equal_nan=True)


def test_imbalance_table_buckets_by_quantile_and_measures_the_next_move():
    # Imbalance +0.5 always precedes a rise of the mid, -0.5 a fall.
    mid = [100.0, 101.0, 100.0, 101.0, 100.0, 101.0, 100.0]
    imbalance = [0.5, -0.5, 0.5, -0.5, 0.5, -0.5, 0.5]
    frame = pd.DataFrame({"midPrice": mid, "queueImbalance": imbalance})
    table = metrics_frame.imbalance_table(frame, "queueImbalance", buckets=2)
    assert table["events"].tolist() == [3, 3]  # the last event has no next move
    assert table["up_share"].tolist() == [0.0, 1.0]
    assert table["mean_next_change"].tolist() == [-1.0, 1.0]
    assert metrics_frame.rank_correlation(frame, "queueImbalance") == pytest.approx(1.0)


def test_imbalance_table_of_a_constant_imbalance_has_one_bucket():
    frame = pd.DataFrame({"midPrice": [1.0, 2.0, 1.0], "queueImbalance": [0.0, 0.0, 0.0]})
    table = metrics_frame.imbalance_table(frame, "queueImbalance")
    assert table["events"].tolist() == [2]


def test_replay_sample_takes_help_and_a_file(recording, tmp_path):
    assert run_example("replay_sample.py", "--help", cwd=tmp_path).startswith("usage: replay_sample.py [-h] [FILE]")
    out = run_example("replay_sample.py", recording / "spot_btcusdt_test.csv", cwd=tmp_path)
    assert out.startswith("== spot_btcusdt_test.csv: ")
    assert "final best bid / ask: " in out


def test_sweep_grid_draws_the_pnl_surface_and_the_band(tmp_path):
    generated = sample_data.generate(tmp_path, market="usd_m_futures", layout="header", messages=600, levels=200,
                                     tag="test")
    out = run_example("sweep_grid.py", generated[0], "--every", "200", "--out", tmp_path, cwd=tmp_path)
    assert "120 strategies x models over usd_m_futures_btcusdt_test.csv" in out
    assert "net_pnl" in out
    assert_picture(tmp_path / "sweep_grid.png")
