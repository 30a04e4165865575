"""Compressed recordings: every operation reads .csv.gz and .csv.zst files
directly and gives what it gives for the plain file, reports included.

The compressed copies are made here (gzip in one member and in several,
Zstandard in one frame and in several); the format comes from the first
bytes, never from the name. A damaged stream keeps the rows before the
damage and ends with one line on standard error naming the file.
"""

import gzip
import pathlib
import re
import warnings

import numpy as np
import pytest
import zstandard

import tessaline
from tessaline import OrderBookSessionSimulator

from csv_fixtures import ALL_VARIABLES
from generator_module import load_generator

TIMING = re.compile(r"Start timestamp \(ms\): -?\d+\nFinish timestamp \(ms\): -?\d+\nelapsed: \d+ ms\n")
MARKETS = ("spot", "usd_m_futures", "coin_m_futures")


def gzip_bytes(data: bytes, pieces: int = 1) -> bytes:
    """gzip members of `data` cut into `pieces` at uneven offsets (inside lines)."""
    cuts = [0] + [len(data) * k // pieces + k for k in range(1, pieces)] + [len(data)]
    return b"".join(gzip.compress(data[a:b], compresslevel=6, mtime=0) for a, b in zip(cuts, cuts[1:]))


def zstd_bytes(data: bytes, pieces: int = 1) -> bytes:
    cuts = [0] + [len(data) * k // pieces + k for k in range(1, pieces)] + [len(data)]
    compressor = zstandard.ZstdCompressor(level=3, write_checksum=True)
    return b"".join(compressor.compress(data[a:b]) for a, b in zip(cuts, cuts[1:]))


def zstd_long_window_bytes(data: bytes) -> bytes:
    """One frame as `zstd --long=31` writes it: its header asks for a 2 GiB window."""
    params = zstandard.ZstdCompressionParameters.from_level(3, window_log=31, enable_ldm=True, write_checksum=True,
                                                            write_content_size=False)
    packer = zstandard.ZstdCompressor(compression_params=params).compressobj()
    return packer.compress(data) + packer.flush()


def skippable_frame(payload: bytes) -> bytes:
    """A Zstandard skippable frame (magic 0x184D2A50..5F), as some writers put first for metadata."""
    return (0x184D2A5B).to_bytes(4, "little") + len(payload).to_bytes(4, "little") + payload


# name ending -> compressed bytes of the text
VARIANTS = {
    "gz": lambda data: gzip_bytes(data),
    "gz-members": lambda data: gzip_bytes(data, pieces=4),
    "zst": lambda data: zstd_bytes(data),
    "zst-frames": lambda data: zstd_bytes(data, pieces=3),
    "zst-skippable-first": lambda data: skippable_frame(b"written by a tool") + zstd_bytes(data),
    "zst-long-31": zstd_long_window_bytes,
}
SUFFIX = {name: ".gz" if name.startswith("gz") else ".zst" for name in VARIANTS}


def compressed_copy(plain: pathlib.Path, variant: str, directory: pathlib.Path) -> pathlib.Path:
    """The plain file compressed as `variant`, under the plain name plus .gz / .zst."""
    target = directory / variant / (plain.name + SUFFIX[variant])
    target.parent.mkdir(exist_ok=True)
    target.write_bytes(VARIANTS[variant](plain.read_bytes()))
    return target


def snapshot_levels(snap):
    fields = ("timestamp_of_receive", "stream", "event_type", "event_time", "transaction_time", "symbol",
              "first_update_id", "final_update_id", "final_update_id_in_last_stream", "is_ask", "price",
              "quantity", "ps_unknown_field")
    return [[tuple(getattr(level, name) for name in fields) for level in side] for side in (snap.bids, snap.asks)]


def run_all(path, capfd, header_mapped: bool):
    """What every operation that suits the file gives: results, standard output
    (timing lines reduced to their shape) and standard error."""
    sim = OrderBookSessionSimulator()
    seen = {}
    if header_mapped:
        rows = sim.compute_variables(str(path), ALL_VARIABLES)
        out, err = capfd.readouterr()
        seen["compute_variables"] = (rows, bool(TIMING.fullmatch(out)), err)
        sim.compute_backtest(str(path), ALL_VARIABLES)
        out, err = capfd.readouterr()
        seen["compute_backtest"] = (bool(TIMING.fullmatch(out)), err)
    else:
        snap = sim.compute_final_depth_snapshot(str(path))
        out, err = capfd.readouterr()
        seen["compute_final_depth_snapshot"] = (snapshot_levels(snap), out, err)
    return seen


@pytest.fixture(scope="module")
def generated(tmp_path_factory):
    """Generated files of the three markets in both layouts, with bad rows and
    CRLF line ends worked into copies so that reports are compared too."""
    directory = tmp_path_factory.mktemp("generated")
    gen = load_generator()
    paths = []
    for market in MARKETS:
        paths += gen.generate(directory, market=market, size_bytes=300 * 1024, levels=200, tag="sample")
    spoiled = directory / "spoiled"
    spoiled.mkdir()
    for path in list(paths):
        if path.name.startswith(("usd_m_futures_", "difference_depth_coin_m_futures_")):
            lines = path.read_bytes().split(b"\n")
            lines[5] = b"not,a,row"
            lines[len(lines) // 2] += b",x,y,z"
            lines.insert(len(lines) // 3, b"# a comment")
            paths.append(spoiled / path.name.replace("_sample", "_spoiled"))
            paths[-1].write_bytes(b"\r\n".join(lines))
    return paths


@pytest.mark.parametrize("variant", list(VARIANTS))
def test_generated_files_read_compressed_equal_the_plain_files(generated, variant, tmp_path, capfd):
    for plain in generated:
        header_mapped = not plain.name.startswith(("difference_depth_", "trade_", "depth_snapshot_"))
        expected = run_all(plain, capfd, header_mapped)
        actual = run_all(compressed_copy(plain, variant, tmp_path), capfd, header_mapped)
        assert actual == expected, plain.name
        assert all(result[-1] == "" for result in expected.values()) == ("spoiled" not in plain.name)


def research_results(path):
    """What the research functions give for a header-mapped file."""
    result = tessaline.replay(path, levels=2, on_bad_lines="skip")
    book = tessaline.final_book(path, on_bad_lines="skip")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the bad rows' warning of book_effect
        effect = tessaline.book_effect(path)
    return result.to_numpy(), result.bad_lines.count, book.state, effect


@pytest.mark.parametrize("variant", ["gz", "zst-frames"])
def test_research_functions_read_compressed_files_as_the_plain_ones(generated, variant, tmp_path):
    for plain in (p for p in generated if p.name.startswith(MARKETS)):
        columns, bad, state, effect = research_results(compressed_copy(plain, variant, tmp_path))
        plain_columns, plain_bad, plain_state, plain_effect = research_results(plain)
        assert columns.keys() == plain_columns.keys()
        for name in columns:
            assert np.array_equal(columns[name], plain_columns[name], equal_nan=True), (plain.name, name)
        assert (bad, state, effect) == (plain_bad, plain_state, plain_effect), plain.name
        assert effect.last_trade is not None, plain.name


def test_research_calls_report_a_damaged_stream_in_python(generated, tmp_path, capfd):
    # Nothing on the process's stderr: a warning (an error with
    # on_bad_lines="raise"), whatever the bad rows are told to do.
    plain = next(p for p in generated if p.name == "usd_m_futures_btcusdt_sample.csv")
    cut = tmp_path / "cut.csv.gz"
    cut.write_bytes(gzip_bytes(plain.read_bytes())[:-2000])
    for call in (lambda: tessaline.replay(cut, on_bad_lines="skip"), lambda: tessaline.final_book(cut),
                 lambda: tessaline.book_effect(cut)):
        with pytest.warns(RuntimeWarning, match=f"Compressed data ends early: {cut}: the rows after"):
            call()
    with pytest.raises(ValueError, match="Compressed data ends early"):
        tessaline.replay(cut, on_bad_lines="raise")
    assert capfd.readouterr() == ("", "")


def test_a_compressed_empty_file_has_no_rows(tmp_path, capfd):
    for name, data in (("usd_m_futures_x_y.csv.gz", gzip_bytes(b"")), ("spot_x_y.csv.zst", zstd_bytes(b""))):
        path = tmp_path / name
        path.write_bytes(data)
        assert run_all(path, capfd, header_mapped=True) == {
            "compute_variables": ([], True, ""), "compute_backtest": (True, "")}
        depth = tmp_path / ("difference_depth_" + name)
        depth.write_bytes(data)
        assert run_all(depth, capfd, header_mapped=False) == {"compute_final_depth_snapshot": ([[], []], "", "")}


def test_a_plain_file_named_gz_is_read_as_plain(generated, tmp_path, capfd):
    for plain in generated[:4]:
        header_mapped = plain.name.startswith(MARKETS)
        named = tmp_path / (plain.name + ".gz")
        named.write_bytes(plain.read_bytes())
        assert run_all(named, capfd, header_mapped) == run_all(plain, capfd, header_mapped)


def damaged_copies(data: bytes):
    """(kind, compressed bytes cut short or with a bit flipped, expected report start)."""
    for kind, compress in (("gz", gzip_bytes), ("zst", zstd_bytes)):
        whole = compress(data)
        yield kind, "cut", whole[: len(whole) * 2 // 3], "Compressed data ends early: "
        flipped = bytearray(whole)
        flipped[len(whole) // 2] ^= 0x10
        yield kind, "flipped", bytes(flipped), "Compressed data "


@pytest.mark.parametrize("layout", ["header-mapped", "positional"])
def test_a_damaged_stream_keeps_the_rows_before_the_damage_and_reports_the_file(generated, layout, tmp_path,
                                                                                capfd):
    plain = next(p for p in generated if p.name.startswith("spot_" if layout == "header-mapped"
                                                           else "difference_depth_spot_"))
    sim = OrderBookSessionSimulator()
    if layout == "header-mapped":
        full_rows = sim.compute_variables(str(plain), ALL_VARIABLES)
    capfd.readouterr()
    for kind, how, data, report in damaged_copies(plain.read_bytes()):
        path = tmp_path / f"{how}_{plain.name}.{kind}"
        path.write_bytes(data)
        if layout == "header-mapped":
            rows = sim.compute_variables(str(path), ALL_VARIABLES)
            out, err = capfd.readouterr()
            assert TIMING.fullmatch(out), (kind, how)
            if how == "cut":
                assert 0 < len(rows) < len(full_rows) and rows == full_rows[: len(rows)], kind
            sim.compute_backtest(str(path), ALL_VARIABLES)
            assert capfd.readouterr().err == err
        else:
            snap = sim.compute_final_depth_snapshot(str(path))
            out, err = capfd.readouterr()
            assert out == "" and (snap.bids or how == "flipped")
        lines = err.splitlines()
        assert lines and lines[-1].startswith(report) and lines[-1].endswith(str(path)), (kind, how, err[-300:])
        assert all(line.startswith("Błąd przetwarzania linii: ") for line in lines[:-1]), (kind, how)


# The real recordings: each operation on the .gz equals the same on its
# decompressed copy.
REAL_HEADER_MAPPED = ["spot_btcusdt_20240808.csv", "usd_m_futures_btcusdt_20240808.csv",
                      "coin_m_futures_btcusd_perp_20240808.csv"]
REAL_POSITIONAL = [f"positional/{stream}_{market}_20240808.csv"
                   for market in ("spot_btcusdt", "usd_m_futures_btcusdt", "coin_m_futures_btcusd_perp")
                   for stream in ("depth_snapshot", "difference_depth", "trade")]


@pytest.mark.parametrize("name", REAL_HEADER_MAPPED + REAL_POSITIONAL)
def test_real_recordings_read_compressed_equal_their_decompressed_copies(name, recordings_dir, tmp_path, capfd):
    source = recordings_dir / (name + ".gz")
    plain = tmp_path / pathlib.Path(name).name
    plain.write_bytes(gzip.decompress(source.read_bytes()))
    header_mapped = name in REAL_HEADER_MAPPED
    expected = run_all(plain, capfd, header_mapped)
    assert run_all(source, capfd, header_mapped) == expected
    assert all(result[-1] == "" for result in expected.values())
