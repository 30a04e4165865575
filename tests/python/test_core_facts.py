"""The facts the package reads from the core instead of keeping copies: the
metric names, the columns of a header-mapped file, the format a file's first
bytes announce and what a positional file's name says."""

from __future__ import annotations

import pytest

import tessaline
from tessaline import _core

from csv_fixtures import HEADER


def test_names_come_from_the_core():
    assert tessaline._replay.VARIABLES == _core.METRIC_NAMES
    assert _core.METRIC_NAMES[-1] == "isAggressorAsk" and len(set(_core.METRIC_NAMES)) == 8
    assert ",".join(_core.CSV_COLUMNS) == HEADER.strip()


@pytest.mark.parametrize("first_bytes, expected", [
    (b"\x1f\x8b\x08\x00", "gzip"),
    (b"\x1f\x8b", "gzip"),
    (b"\x28\xb5\x2f\xfd", "zstd"),
    (b"\x28\xb5\x2f", "plain"),  # a zstd magic cut short
    (b"Stre", "plain"),
    (b"", "plain"),
])
def test_stream_format_by_first_bytes(first_bytes, expected):
    assert _core._stream_format(first_bytes) == expected


@pytest.mark.parametrize("path, expected", [
    ("difference_depth_usd_m_futures_btcusdt_x.csv", True),
    ("/data/difference_depth_spot_btcusdt_20240808.csv.gz", True),
    ("difference_depth_coin_m_futures_btcusd_perp_x.csv.zst", True),
    ("trade_spot_btcusdt_x.csv", False),
    ("depth_snapshot_spot_btcusdt_x.csv", False),
    ("spot_btcusdt_20240808.csv", False),  # header-mapped: no stream in the name
    ("difference_depth_mars_btcusdt_x.csv", False),
])
def test_positional_depth_file_names(path, expected):
    assert _core._names_a_depth_stream(path) is expected
