#!/usr/bin/env python3
"""End-to-end benchmark: tessaline against the CSV readers a researcher would use.

    python bench/run_benchmarks.py [--size 1GB] [--runs 3] [--quick] [--out bench/results.md]
        [--market usd_m_futures] [--seed 1] [--cache-dir build/bench-data] [--no-real]
        [--compressed gz,zst | --compressed none] [--operations pandas_c,compute_backtest,...]

On the same files, in one run, it times

* tessaline: ``compute_backtest`` and ``compute_variables`` (all eight metric
  variables) on header-mapped files, ``compute_final_depth_snapshot`` on
  positional depth-update files;
* the readers: ``pandas.read_csv`` (C engine, one thread, the baseline of every
  ratio; and its pyarrow engine), ``polars.read_csv`` and
  ``pyarrow.csv.read_csv``, each called with the path alone, so each only loads
  the file into a data frame or table;
* a plain read of the bytes, whole and in 16 MiB chunks, and each half of the
  file read on its own thread into a reused 2 MiB buffer: the floor that any
  loader using both cores pays before it looks at a byte.

Files: a header-mapped file of ``--size`` (default 1 GiB) and the positional
depth-update file of the same events, written by tools/generate_recording.py
and cached under ``--cache-dir`` (keyed by market, size, seed and the
generator's content); and, when /work/shared/data/recordings holds them, the
real recording of the market (header-mapped and positional depth updates),
decompressed into a temporary directory that is removed afterwards.

Compressed files (``--compressed``, default ``gz,zst``): the generated files
compressed with ``gzip -6`` and ``zstd -3`` (cached beside them) and the real
recording's own ``.gz`` files, each read directly by ``pandas.read_csv`` (the
baseline) and by the tessaline operation of its layout. Their MiB/s and
events/s count the text they hold, and the notes give the peak RSS against the
plain file's for the same operation.

Every measurement runs in a fresh interpreter. The child imports what the
operation needs, resets the kernel's peak-RSS mark, notes its RSS, times the
one call with ``time.perf_counter`` and reads the peak: "peak RSS" is that
peak minus the RSS before the call, i.e. what the call itself added, result
included. The child's stdout (the module's timing lines) goes to a file from
which the module's own replay-loop time is read. Each figure is the median of
``--runs`` runs; runs go round-robin over the operations of a file, which is in
the page cache (read once before its first run).

Prints one Markdown table and writes it to ``--out`` (the raw run times go to
the same path with the suffix .json), between the two marker comments of its
own section (``SECTION_BEGIN``, ``SECTION_END``): the rest of the file (tables
measured by hand or by bench/compare_builds.py) is kept as it is. ``--quick``:
a 50 MiB file and one run, for a smoke test.
"""

from __future__ import annotations

import argparse
import datetime as _dt
import gzip
import hashlib
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
GENERATOR = ROOT / "tools" / "generate_recording.py"
RECORDINGS = Path("/work/shared/data/recordings")
MIB = 1 << 20
CHUNK = 16 * MIB

VARIABLES = [
    "bestAsk", "bestBid", "midPrice", "bestVolumeImbalance",
    "queueImbalance", "volumeImbalance", "gap", "isAggressorAsk",
]

STREAM_SYMBOL = {"spot": "btcusdt", "usd_m_futures": "btcusdt", "coin_m_futures": "btcusd_perp"}
RECORDING_DAY = "20240808"

# Operation name -> (label, applies to header-mapped files, applies to positional files)
OPERATIONS = {
    "read_bytes": ("read bytes, whole file", True, True),
    "read_chunks": ("read bytes, 16 MiB chunks", True, True),
    "read_halves": ("read bytes, each half on its own thread, 2 MiB chunks", True, True),
    "fill_levels10_size": ("write fresh memory, as many bytes as replay(path, ['midPrice'], levels=10) returns",
                           True, False),
    "fill_levels10_size_small_pages": ("write fresh memory in 4 KiB pages, the same size, each half on its own "
                                       "thread", True, False),
    "pandas_c": ("pandas.read_csv", True, True),
    "pandas_pyarrow": ("pandas.read_csv", True, True),
    "polars": ("polars.read_csv", True, True),
    "pyarrow_csv": ("pyarrow.csv.read_csv", True, True),
    "compute_backtest": ("tessaline compute_backtest", True, False),
    "compute_variables": ("tessaline compute_variables (8 variables)", True, False),
    "check": ("tessaline.check", True, False),
    "compute_final_depth_snapshot": ("tessaline compute_final_depth_snapshot", False, True),
    "replay_pandas": ("tessaline.replay(path).to_pandas() (8 variables)", True, False),
    "replay_seven_pandas": ("tessaline.replay(path, 7 variables).to_pandas() (no volumeImbalance)", True, False),
    "replay_mid_levels10": ("tessaline.replay(path, ['midPrice'], levels=10)", True, False),
    "replay_levels25": ("tessaline.replay(path, levels=25) (8 variables)", True, False),
    "replay_every100": ("tessaline.replay(path, every=100) (8 variables)", True, False),
    "replay_every1e9": ("tessaline.replay(path, every=10**9) (8 variables: one row a 10^9 of time)", True, False),
    "final_book": ("tessaline.final_book(path)", True, False),
    "book_effect": ("tessaline.book_effect(path)", True, False),
    "replay_two_in_turn": ("tessaline.replay(path) twice, one call after the other", True, False),
    "replay_two_threads": ("tessaline.replay(path) twice at once, on two Python threads", True, False),
}
BASELINE = "pandas_c"
SECOND_BASELINE = "polars"


# ---------------------------------------------------------------------------
# Child: one measurement in a fresh interpreter.

def _status_kib(key: str) -> int:
    with open("/proc/self/status") as f:
        match = re.search(rf"^{key}:\s+(\d+) kB", f.read(), re.MULTILINE)
    return int(match.group(1)) if match else 0


def _reset_peak_rss() -> bool:
    """Sets VmHWM back to the current RSS (Linux 4.0+); False when not allowed."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


HALF_CHUNK = 2 * MIB


# One row of replay(path, ['midPrice'], levels=10): event index, three
# times, kind, midPrice, then 4 x 10 level values.
LEVELS10_ROW_BYTES = 8 + 3 * 8 + 1 + 8 + 4 * 10 * 8


def _fill_halves(size: int):
    """Writes `size` bytes of fresh memory, each half on its own thread
    (NumPy lets go of the interpreter lock while it copies). The memory is an
    anonymous map that asks for no huge pages, unlike NumPy's own large
    arrays: its faults are those of the module's result columns (private
    anonymous memory, taken by malloc)."""
    import mmap
    import threading

    import numpy as np

    block = mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE)  # a shared map's pages cost more to fault in
    values = np.frombuffer(block, dtype=np.uint8)
    half = size // 2
    helper = threading.Thread(target=np.copyto, args=(values[half:], 1))
    helper.start()
    np.copyto(values[:half], 1)
    helper.join()
    return values


def _read_halves(path: str) -> int:
    """Reads the file's two halves at once, each on its own thread into one
    reused buffer; os.preadv lets go of the interpreter lock while it reads.
    The buffers are page-aligned (anonymous maps): the kernel's copy runs
    several times slower into a buffer that starts 1 to 31 bytes past a page
    boundary when the file offset is page-aligned, as a large bytearray's
    does, and that would not be the floor."""
    import mmap
    import threading

    fd = os.open(path, os.O_RDONLY)
    try:
        size = os.fstat(fd).st_size
        totals = [0, 0]

        def read_range(index: int, start: int, end: int) -> None:
            with mmap.mmap(-1, HALF_CHUNK) as buffer:
                view = memoryview(buffer)
                offset = start
                while offset < end:
                    n = os.preadv(fd, [view[:min(HALF_CHUNK, end - offset)]], offset)
                    if n <= 0:
                        break
                    offset += n
                view.release()
            totals[index] = offset - start

        helper = threading.Thread(target=read_range, args=(1, size // 2, size))
        helper.start()
        read_range(0, 0, size // 2)
        helper.join()
        return sum(totals)
    finally:
        os.close(fd)


def _data_rows(path: str) -> int:
    """Lines of the file but its header row."""
    lines = 0
    with open(path, "rb", buffering=0) as f:
        while chunk := f.read(CHUNK):
            lines += chunk.count(b"\n")
    return max(0, lines - 1)


def _prepare(op: str, path: str):
    """Imports what `op` needs; returns (call, threads text)."""
    if op == "read_bytes":
        def call():
            with open(path, "rb", buffering=0) as f:
                return f.read()
        return call, "1 thread"
    if op == "read_chunks":
        def call():
            buffer = bytearray(CHUNK)
            total = 0
            with open(path, "rb", buffering=0) as f:
                while n := f.readinto(buffer):
                    total += n
            return total
        return call, "1 thread"
    if op == "read_halves":
        return (lambda: _read_halves(path)), "2 threads"
    if op == "fill_levels10_size":
        import numpy as np
        size = _data_rows(path) * LEVELS10_ROW_BYTES

        def call():
            block = np.empty(size, dtype=np.uint8)
            block.fill(1)
            return block
        return call, "1 thread"
    if op == "fill_levels10_size_small_pages":
        size = _data_rows(path) * LEVELS10_ROW_BYTES
        return (lambda: _fill_halves(size)), "2 threads"
    if op == "pandas_c":
        import pandas as pd
        return (lambda: pd.read_csv(path)), "C engine, 1 thread"
    if op == "pandas_pyarrow":
        import pandas as pd
        import pyarrow
        return (lambda: pd.read_csv(path, engine="pyarrow")), f"pyarrow engine, {pyarrow.cpu_count()} threads"
    if op == "polars":
        import polars as pl
        return (lambda: pl.read_csv(path)), f"{pl.thread_pool_size()} threads"
    if op == "pyarrow_csv":
        import pyarrow
        import pyarrow.csv
        return (lambda: pyarrow.csv.read_csv(path)), f"{pyarrow.cpu_count()} threads"
    import tessaline
    simulator = tessaline.OrderBookSessionSimulator()
    if op == "compute_backtest":
        return (lambda: simulator.compute_backtest(path, VARIABLES)), "2 threads"
    if op == "compute_variables":
        return (lambda: simulator.compute_variables(path, VARIABLES)), "2 threads"
    if op == "compute_final_depth_snapshot":
        return (lambda: simulator.compute_final_depth_snapshot(path)), "2 threads"
    seven = [name for name in VARIABLES if name != "volumeImbalance"]
    if op in ("replay_pandas", "replay_seven_pandas"):
        import pandas  # noqa: F401  imported before the clock starts, as for pandas.read_csv
    if op == "replay_pandas":
        return (lambda: tessaline.replay(path).to_pandas()), "2 threads"
    if op == "replay_seven_pandas":
        return (lambda: tessaline.replay(path, seven).to_pandas()), "2 threads"
    if op == "replay_mid_levels10":
        return (lambda: tessaline.replay(path, ["midPrice"], levels=10)), "2 threads"
    if op == "replay_levels25":
        return (lambda: tessaline.replay(path, levels=25)), "2 threads"
    if op == "replay_every100":
        return (lambda: tessaline.replay(path, every=100)), "2 threads"
    if op == "replay_every1e9":
        return (lambda: tessaline.replay(path, every=10**9)), "2 threads"
    if op == "final_book":
        return (lambda: tessaline.final_book(path)), "2 threads"
    if op == "book_effect":
        return (lambda: tessaline.book_effect(path)), "2 threads"
    if op == "replay_two_in_turn":
        return (lambda: [tessaline.replay(path), tessaline.replay(path)]), "2 threads, one call at a time"
    if op == "replay_two_threads":
        return (lambda: _replay_on_two_threads(tessaline, path)), "2 Python threads, 2 threads each"
    if op == "check":
        return (lambda: tessaline.check(path)), "2 threads"
    raise ValueError(f"unknown operation {op!r}")


def _replay_on_two_threads(tessaline, path: str) -> list:
    """Two replays at once, each on its own Python thread (the module lets go
    of the interpreter lock while it works)."""
    import threading

    results: list = [None, None]

    def run(index: int) -> None:
        results[index] = tessaline.replay(path)

    helper = threading.Thread(target=run, args=(1,))
    helper.start()
    run(0)
    helper.join()
    return results


def _describe(op: str, result) -> tuple[int | None, str]:
    """Rows the call produced, and a short note on its result."""
    if result is None:
        return None, ""
    if op in ("read_bytes", "read_chunks", "read_halves"):
        return None, ""
    if op in ("fill_levels10_size", "fill_levels10_size_small_pages"):
        return None, f"{result.nbytes / MIB:,.0f} MiB"
    if op in ("pandas_c", "pandas_pyarrow"):
        return len(result), f"{result.shape[1]} columns"
    if op == "polars":
        return result.height, f"{result.width} columns"
    if op == "pyarrow_csv":
        return result.num_rows, f"{result.num_columns} columns"
    if op == "compute_variables":
        return len(result), f"{len(result)} metric rows"
    if op == "compute_final_depth_snapshot":
        return None, f"final book {len(result.bids)} bids / {len(result.asks)} asks"
    if op == "book_effect":
        return None, f"{len(result.bids)} bid / {len(result.asks)} ask writes"
    if op.startswith("replay_") or op == "final_book":
        first = result[0] if isinstance(result, list) else result
        columns = first.shape[1] if hasattr(first, "shape") else len(first.columns)
        return len(first), f"{len(first):,} rows, {columns} columns"
    if op == "check":
        return result.rows, "clean" if result.clean else "findings"
    return None, ""


def child_main(op: str, path: str, result_path: str) -> int:
    import gc

    call, threads = _prepare(op, path)
    gc.collect()
    peak_was_reset = _reset_peak_rss()
    baseline_kib = _status_kib("VmRSS")
    started = time.perf_counter()
    result = call()
    seconds = time.perf_counter() - started
    peak_kib = _status_kib("VmHWM")
    rows, note = _describe(op, result)
    with open(result_path, "w") as f:
        json.dump({
            "seconds": seconds,
            "baseline_rss": baseline_kib * 1024,
            "peak_rss_above_baseline": max(0, peak_kib - baseline_kib) * 1024,
            "peak_was_reset": peak_was_reset,
            "threads": threads,
            "rows": rows,
            "note": note,
        }, f)
    return 0


# ---------------------------------------------------------------------------
# Parent: files, runs, table.

def parse_size(text: str) -> int:
    """'50MB' -> 50 MiB. A byte count or K/KB/M/MB/G/GB (powers of 1024)."""
    match = re.fullmatch(r"\s*(\d+(?:\.\d+)?)\s*([kmg]?)(?:i?b)?\s*", text, re.IGNORECASE)
    if not match:
        raise argparse.ArgumentTypeError(f"not a size: {text!r}")
    scale = {"": 1, "k": 1 << 10, "m": 1 << 20, "g": 1 << 30}[match.group(2).lower()]
    size = int(float(match.group(1)) * scale)
    if size <= 0:
        raise argparse.ArgumentTypeError(f"size must be positive: {text!r}")
    return size


def human_size(n: float) -> str:
    for unit, scale in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if n >= scale:
            return f"{n / scale:.2f} {unit}" if unit == "GiB" else f"{n / scale:.1f} {unit}"
    return f"{n:.0f} B"


def count_data_rows(path: Path) -> int:
    """Lines after the header row (these files have no comment lines)."""
    lines = 0
    last = b"\n"
    with open(path, "rb", buffering=0) as f:
        buffer = bytearray(CHUNK)
        view = memoryview(buffer)
        while n := f.readinto(buffer):
            lines += buffer.count(b"\n", 0, n)
            last = bytes(view[n - 1:n])
    if last != b"\n":
        lines += 1
    return max(0, lines - 1)


def warm_page_cache(path: Path) -> None:
    with open(path, "rb", buffering=0) as f:
        buffer = bytearray(CHUNK)
        while f.readinto(buffer):
            pass


@dataclass
class BenchFile:
    label: str          # short name in the table
    kind: str           # "header" or "positional"
    path: Path
    size: int = 0
    rows: int = 0
    plain: "BenchFile | None" = None  # the file whose text a compressed file holds
    text_size: int = 0  # bytes of text: the plain file's size

    def __post_init__(self):
        self.size = self.path.stat().st_size
        if self.plain is None:
            self.rows = count_data_rows(self.path)
            self.text_size = self.size
        else:
            self.rows = self.plain.rows
            self.text_size = self.plain.size


# Compression -> (command writing FILE.<ending> beside FILE, ending)
COMPRESSIONS = {
    "gz": (["gzip", "-6", "-k", "-f"], "gz"),
    "zst": (["zstd", "-3", "-q", "-f"], "zst"),
}
# What runs on a compressed file: the baseline and the file's own operation.
COMPRESSED_OPERATIONS = ("pandas_c", "compute_backtest", "compute_final_depth_snapshot")


def compressed_file(plain: Path, compression: str) -> Path:
    """`plain` compressed beside it (made once, then reused while newer than it)."""
    command, ending = COMPRESSIONS[compression]
    target = plain.with_name(f"{plain.name}.{ending}")
    if not target.exists() or target.stat().st_mtime < plain.stat().st_mtime:
        print(f"compressing {plain.name} with {' '.join(command[:2])} ...", file=sys.stderr, flush=True)
        partial = target.with_name(target.name + ".part")
        with open(partial, "wb") as out:
            subprocess.run([command[0], command[1], "-c", str(plain)], check=True, stdout=out)
        partial.replace(target)
    return target


def generated_files(cache_dir: Path, market: str, size: int, seed: int) -> tuple[Path, Path]:
    """The header-mapped file and the positional depth-update file, from the cache
    or freshly generated."""
    digest = hashlib.sha256(GENERATOR.read_bytes()).hexdigest()[:12]
    directory = cache_dir / f"{market}-{size}-seed{seed}"
    manifest = directory / "manifest.json"
    tag = "bench"
    symbol = STREAM_SYMBOL[market]
    header = directory / f"{market}_{symbol}_{tag}.csv"
    depth = directory / f"difference_depth_{market}_{symbol}_{tag}.csv"
    if manifest.exists():
        try:
            recorded = json.loads(manifest.read_text())
        except ValueError:
            recorded = {}
        if recorded.get("generator") == digest and header.exists() and depth.exists():
            return header, depth
    if directory.exists():
        shutil.rmtree(directory)
    directory.mkdir(parents=True)
    print(f"generating {human_size(size)} of {market} data in {directory} ...", file=sys.stderr, flush=True)
    started = time.perf_counter()
    subprocess.run(
        [sys.executable, str(GENERATOR), str(directory), "--market", market, "--layout", "both",
         "--size", str(size), "--seed", str(seed), "--tag", tag],
        check=True, stdout=subprocess.DEVNULL)
    print(f"  done in {time.perf_counter() - started:.0f} s", file=sys.stderr, flush=True)
    manifest.write_text(json.dumps({"generator": digest, "market": market, "size": size, "seed": seed}))
    return header, depth


def real_files(market: str, workdir: Path) -> tuple[Path | None, Path | None]:
    """The market's real recording, header-mapped and positional depth updates,
    decompressed into `workdir`; None for what is not there."""
    symbol = STREAM_SYMBOL[market]
    name = f"{market}_{symbol}_{RECORDING_DAY}.csv"
    out = []
    for source in (RECORDINGS / f"{name}.gz", RECORDINGS / "positional" / f"difference_depth_{name}.gz"):
        if not source.is_file():
            out.append(None)
            continue
        target = workdir / source.name[:-3]  # the positional loader needs the name
        with gzip.open(source, "rb") as fin, open(target, "wb") as fout:
            shutil.copyfileobj(fin, fout, CHUNK)
        out.append(target)
    return out[0], out[1]


@dataclass
class Measurement:
    file: BenchFile
    op: str
    runs: list[dict] = field(default_factory=list)
    error: str = ""

    def median(self, key: str) -> float | None:
        values = [r[key] for r in self.runs if r.get(key) is not None]
        return statistics.median(values) if values else None


def run_child(op: str, path: Path, scratch: Path, timeout: float) -> tuple[dict | None, str]:
    result_path = scratch / "result.json"
    stdout_path = scratch / "stdout.txt"
    stderr_path = scratch / "stderr.txt"
    result_path.unlink(missing_ok=True)
    with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
        try:
            completed = subprocess.run(
                [sys.executable, str(Path(__file__).resolve()), "--child", op, str(path), str(result_path)],
                stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=timeout, cwd=scratch)
            code = completed.returncode
        except subprocess.TimeoutExpired:
            return None, f"timed out after {timeout:.0f} s"
    stderr_text = stderr_path.read_text(errors="replace")
    if code != 0 or not result_path.exists():
        lines = [line for line in stderr_text.splitlines() if line.strip()]
        reason = lines[-1] if lines else (f"killed by signal {-code}" if code < 0 else f"exit code {code}")
        return None, reason[:160]
    result = json.loads(result_path.read_text())
    match = re.search(r"^elapsed: (-?\d+) ms$", stdout_path.read_text(errors="replace"), re.MULTILINE)
    result["replay_loop_ms"] = int(match.group(1)) if match else None
    result["stderr_lines"] = sum(1 for line in stderr_text.splitlines() if line.strip())
    return result, ""


def machine_description() -> list[str]:
    cpu = "unknown CPU"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    memory = "?"
    try:
        kib = int(re.search(r"MemTotal:\s+(\d+)", Path("/proc/meminfo").read_text()).group(1))
        memory = f"{kib / (1 << 20):.0f} GiB"
    except (OSError, AttributeError):
        pass
    versions = []
    from importlib import metadata
    for package in ("tessaline", "pandas", "pyarrow", "polars", "numpy"):
        try:
            versions.append(f"{package} {metadata.version(package)}")
        except metadata.PackageNotFoundError:
            versions.append(f"{package} (not installed)")
    try:
        commit = subprocess.run(["git", "-C", str(ROOT), "describe", "--always", "--dirty"],
                                capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        commit = "unknown"
    load = os.getloadavg()
    return [
        f"Machine: {cpu}, {os.cpu_count()} cores, {memory} memory; "
        f"{platform.system()} {platform.release()}; Python {platform.python_version()}",
        f"Packages: {', '.join(versions)}; tessaline from {_module_location()}; commit {commit}",
        f"Run: {_dt.datetime.now().astimezone().strftime('%Y-%m-%d %H:%M %Z')}, "
        f"load average at start {load[0]:.2f} / {load[1]:.2f} / {load[2]:.2f}",
    ]


def _module_location() -> str:
    probe = subprocess.run([sys.executable, "-c", "import tessaline; print(tessaline.__file__)"],
                           capture_output=True, text=True)
    return probe.stdout.strip() or "(import failed)"


def _fmt(value: float | None, digits: int = 2) -> str:
    if value is None:
        return "–"
    if value >= 100:
        return f"{value:,.0f}"
    return f"{value:.{digits}f}"


def _fmt_rate(value: float | None) -> str:
    if value is None:
        return "–"
    if value >= 1e6:
        return f"{value / 1e6:.2f} M"
    if value >= 1e3:
        return f"{value / 1e3:.1f} k"
    return f"{value:.0f}"


def _ratio(numerator: float | None, denominator: float | None) -> str:
    if not numerator or not denominator:
        return "–"
    ratio = numerator / denominator
    return f"{ratio:.2f}×" if ratio < 10 else f"{ratio:.1f}×"


def render_table(measurements: list[Measurement], files: list[BenchFile], runs: int) -> str:
    head = ("| file | operation | engine, threads | seconds (median) | MiB/s | events/s "
            "| peak RSS MiB above baseline | RSS ÷ file size | speed vs pandas C | speed vs polars "
            "| RSS vs pandas C | replay loop s | notes |")
    lines = [head, "|" + "---|" * (head.count("|") - 1)]
    for bench_file in files:
        group = [m for m in measurements if m.file is bench_file]
        by_op = {m.op: m for m in group}
        base = by_op.get(BASELINE)
        second = by_op.get(SECOND_BASELINE)
        base_s = base.median("seconds") if base else None
        base_rss = base.median("peak_rss_above_baseline") if base else None
        second_s = second.median("seconds") if second else None
        for m in group:
            label = OPERATIONS[m.op][0]
            if not m.runs:
                lines.append(f"| {bench_file.label} | {label} | | failed | | | | | | | | | {m.error} |")
                continue
            seconds = m.median("seconds")
            rss = m.median("peak_rss_above_baseline")
            loop_ms = m.median("replay_loop_ms")
            notes = []
            last = m.runs[-1]
            if last.get("note"):
                notes.append(last["note"])
            rows = last.get("rows")
            if rows is not None and m.op != "compute_variables" and not m.op.startswith("replay_") \
                    and rows != bench_file.rows:
                notes.append(f"loaded {rows:,} rows of {bench_file.rows:,}")
            if last.get("stderr_lines"):
                notes.append(f"{last['stderr_lines']} stderr lines")
            if bench_file.plain is not None:
                notes.append(f"{_fmt(bench_file.size / MIB, 1)} MiB compressed, MiB/s of its text")
                plain_op = next((p for p in measurements if p.file is bench_file.plain and p.op == m.op), None)
                plain_rss = plain_op.median("peak_rss_above_baseline") if plain_op else None
                if plain_rss is not None and rss is not None:
                    notes.append(f"peak RSS {(rss - plain_rss) / MIB:+.0f} MiB vs the plain file")
            if not last.get("peak_was_reset", True):
                notes.append("peak not resettable: includes import peak")
            if len(m.runs) < runs:
                notes.append(f"{len(m.runs)} of {runs} runs ok ({m.error})")
            threads = last.get("threads", "")
            engine = threads if m.op != "pandas_c" else "C engine, 1 thread (baseline)"
            lines.append(
                f"| {bench_file.label} | {label} | {engine} | {_fmt(seconds, 3)} "
                f"| {_fmt(bench_file.text_size / MIB / seconds if seconds else None, 1)} "
                f"| {_fmt_rate(bench_file.rows / seconds if seconds else None)} "
                f"| {_fmt(rss / MIB if rss is not None else None, 0)} "
                f"| {_fmt(rss / bench_file.text_size if rss is not None else None, 2)} "
                f"| {_ratio(base_s, seconds)} | {_ratio(second_s, seconds)} "
                f"| {_ratio(rss, base_rss)} "
                f"| {_fmt(loop_ms / 1000 if loop_ms is not None else None, 3)} "
                f"| {'; '.join(notes)} |")
    return "\n".join(lines)


SECTION_BEGIN = "<!-- bench/run_benchmarks.py writes from here -->"
SECTION_END = "<!-- bench/run_benchmarks.py writes up to here; the rest is kept as it is -->"
# The heading of the section in files written before the markers.
OLD_SECTION_HEADING = "## Benchmark: file to numbers"


def with_section(existing: str, section: str) -> str:
    """`existing` (the output file's text) with this script's section in place of
    the one it wrote before, and every other line kept as it was.

    The section is what lies between SECTION_BEGIN and SECTION_END. A file
    written before the markers began with the section, up to the next "## "
    heading; a file without it gets the section first.
    """
    block = f"{SECTION_BEGIN}\n{section.rstrip()}\n{SECTION_END}\n"
    before, begin, rest = existing.partition(SECTION_BEGIN)
    if begin:
        _, end, after = rest.partition(SECTION_END)
        if not end:
            raise SystemExit(f"{SECTION_BEGIN!r} without {SECTION_END!r} after it: mend the file by hand")
        return before + block + after.removeprefix("\n")
    if existing.startswith(OLD_SECTION_HEADING):
        next_heading = existing.find("\n## ")
        after = existing[next_heading + 1:] if next_heading != -1 else ""
        return block + ("\n" + after if after else "")
    return block + ("\n" + existing if existing else "")


def main(argv: list[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] == ["--child"]:
        return child_main(*argv[1:4])

    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=parse_size, default=None,
                        help="size of the generated header-mapped file (default 1GB; powers of 1024)")
    parser.add_argument("--runs", type=int, default=None, help="runs per measurement (default 3)")
    parser.add_argument("--quick", action="store_true",
                        help="smoke test: a 50 MiB file and one run, unless --size / --runs say otherwise")
    parser.add_argument("--out", type=Path, default=None,
                        help="Markdown output (default bench/results.md, bench/results-quick.md with --quick)")
    parser.add_argument("--market", choices=sorted(STREAM_SYMBOL), default="usd_m_futures")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--cache-dir", type=Path, default=ROOT / "build" / "bench-data")
    parser.add_argument("--no-real", action="store_true", help="skip the real recording")
    parser.add_argument("--operations", default=None,
                        help=f"comma-separated subset of the operations to time (default all: {', '.join(OPERATIONS)})")
    parser.add_argument("--compressed", default="gz,zst",
                        help="compressed copies to time: gz, zst, both (default gz,zst) or none")
    parser.add_argument("--timeout", type=float, default=3600, help="seconds allowed to one measurement")
    args = parser.parse_args(argv)
    size = args.size or (50 * MIB if args.quick else 1 << 30)
    runs = args.runs or (1 if args.quick else 3)
    if runs < 1:
        parser.error("--runs must be at least 1")
    out = args.out or (ROOT / "bench" / ("results-quick.md" if args.quick else "results.md"))
    chosen = set(args.operations.split(",")) if args.operations else set(OPERATIONS)
    if not chosen <= set(OPERATIONS):
        parser.error(f"unknown operations: {', '.join(sorted(chosen - set(OPERATIONS)))}")
    compressions = [c for c in args.compressed.split(",") if c and c != "none"]
    if any(c not in COMPRESSIONS for c in compressions):
        parser.error(f"--compressed takes {', '.join(COMPRESSIONS)} or none")

    with tempfile.TemporaryDirectory(prefix="tessaline-bench-") as tmp:
        workdir = Path(tmp)
        scratch = workdir / "scratch"
        scratch.mkdir()
        header, depth = generated_files(args.cache_dir, args.market, size, args.seed)
        files = [BenchFile(f"generated {human_size(header.stat().st_size)} header-mapped", "header", header)]
        real_header = real_depth = None
        if not args.no_real:
            real_header, real_depth = real_files(args.market, workdir)
            if real_header is None:
                print(f"no real {args.market} recording under {RECORDINGS}: skipped", file=sys.stderr)
        if real_header:
            files.append(BenchFile(f"real recording {human_size(real_header.stat().st_size)} header-mapped",
                                   "header", real_header))
        files.append(BenchFile(f"generated {human_size(depth.stat().st_size)} positional depth updates",
                               "positional", depth))
        if real_depth:
            files.append(BenchFile(f"real recording {human_size(real_depth.stat().st_size)} positional depth updates",
                                   "positional", real_depth))

        for plain in [f for f in files if f.label.startswith("generated")]:
            for compression in compressions:
                files.append(BenchFile(f"{plain.label}, {compression}", plain.kind,
                                       compressed_file(plain.path, compression), plain=plain))
        if compressions and not args.no_real:
            for plain, name in ((real_header, f"{args.market}_{STREAM_SYMBOL[args.market]}_{RECORDING_DAY}.csv.gz"),
                                (real_depth, f"positional/difference_depth_{args.market}_"
                                             f"{STREAM_SYMBOL[args.market]}_{RECORDING_DAY}.csv.gz")):
                plain_file = next((f for f in files if plain is not None and f.path == plain), None)
                if plain_file is not None and (RECORDINGS / name).is_file():
                    files.append(BenchFile(f"{plain_file.label}, gz as recorded", plain_file.kind,
                                           RECORDINGS / name, plain=plain_file))

        description = machine_description()
        measurements: list[Measurement] = []
        for bench_file in files:
            ops = [op for op, (_, header_ok, positional_ok) in OPERATIONS.items()
                   if (header_ok if bench_file.kind == "header" else positional_ok)
                   and (bench_file.plain is None or op in COMPRESSED_OPERATIONS) and op in chosen]
            group = [Measurement(bench_file, op) for op in ops]
            measurements += group
            warm_page_cache(bench_file.path)
            print(f"{bench_file.label}: {bench_file.path.name}, {bench_file.size:,} bytes, "
                  f"{bench_file.rows:,} rows", file=sys.stderr, flush=True)
            for run in range(runs):
                for m in group:
                    if m.error and not m.runs:
                        continue  # failed once without any success: do not retry
                    result, error = run_child(m.op, bench_file.path, scratch, args.timeout)
                    if result is None:
                        m.error = error
                        print(f"  run {run + 1}/{runs} {m.op}: FAILED: {error}", file=sys.stderr, flush=True)
                        continue
                    m.runs.append(result)
                    print(f"  run {run + 1}/{runs} {m.op}: {result['seconds']:.3f} s, "
                          f"+{result['peak_rss_above_baseline'] / MIB:.0f} MiB", file=sys.stderr, flush=True)

    table = render_table(measurements, files, runs)
    check_ratios = []
    for bench_file in files:
        by_op = {m.op: m for m in measurements if m.file is bench_file}
        if "check" in by_op and "compute_backtest" in by_op:
            check_s, backtest_s = by_op["check"].median("seconds"), by_op["compute_backtest"].median("seconds")
            if check_s and backtest_s:
                check_ratios.append(f"{bench_file.label}: check {check_s:.3f} s / compute_backtest "
                                    f"{backtest_s:.3f} s = {check_s / backtest_s:.2f}x (target: at most 1.25x)")
    notes = [
        f"Each figure: median of {runs} run{'s' if runs != 1 else ''}, each in a fresh interpreter; seconds are "
        "timed in the process around the one call (interpreter start and imports excluded), with the file in "
        "the page cache. MiB = 2^20 bytes; events/s = data rows of the file / seconds.",
        "Peak RSS: the process's peak RSS during the call minus its RSS just before it (after imports), "
        "result included. RSS ÷ file size compares it with the file's size.",
        "speed vs X = seconds of X on the same file / seconds of this row (above 1: faster), which is also the "
        "ratio of MiB/s and of events/s. RSS vs pandas C = this row's peak RSS / pandas C engine's.",
        "The pyarrow engine of pandas, polars and pyarrow.csv read with all cores (threads column); "
        "pandas' C engine and the plain reads of the whole file and of 16 MiB chunks use one thread; "
        "the read of the two halves uses two. tessaline's compute_backtest and "
        "compute_variables use two (each half of the file read on its own thread, then each side of the "
        "book replayed on its own thread, and compute_variables writes its CSV while the Python rows are "
        "built); compute_final_depth_snapshot uses two (one reads and decodes the rows, the other applies "
        "them to the book).",
        "replay loop s: the module's own 'elapsed' line (the replay loop alone, without loading the file).",
        "write fresh memory: NumPy allocates as many bytes as replay(path, ['midPrice'], levels=10) returns "
        "(361 bytes for each data row of the file) and writes every one: the page faults that any producer of "
        "that result pays, on one thread, before it computes a value. NumPy asks the kernel for 2 MiB pages for "
        "large arrays, so its figure swings with what the machine's host still holds of memory freed a moment "
        "ago (on the 1 GiB file, 0.3 to 2.6 s in one sitting). 'in 4 KiB pages': the same size in an anonymous "
        "map that asks for no huge pages, as the module's result columns are, written half on each of two "
        "threads: the page faults of that result on both cores.",
        "tessaline.replay uses two threads while it reads (each half of the file) and, when every row needs "
        "volumeImbalance, while it replays (each side of the book); the rows themselves, the levels and the "
        "time grid are filled on one. The two-thread rows run two replays of the same file at once on two "
        "Python threads (the module lets go of the interpreter lock), against the same two one after the other.",
        "compute_variables also writes its metrics CSV to the module's fixed diagnostic path; that is in its time.",
        "Compressed files (', gz', ', zst': the generated file through gzip -6 and zstd -3; ', gz as recorded': "
        "the real recording's own file): MiB/s and events/s count the text they hold, and RSS ÷ file size "
        "compares with that text's size. tessaline reads them in one piece, decompressing on a thread of its "
        "own a few 1 MiB blocks ahead of the thread that decodes the rows (gzip: ISA-L's igzip; Zstandard: "
        "libzstd); pandas decompresses with Python's gzip module and the zstandard package.",
        "tessaline.check reads the file in two parts at once (the calling thread checks its part as it reads, "
        "then the part the helper read ahead) and replays each symbol's book on the calling thread.",
    ] + check_ratios
    text = "\n".join(
        ["## Benchmark: file to numbers", ""]
        + [f"- {line}" for line in description] + [""]
        + ["Files: " + "; ".join(f"{f.label} = `{f.path.name}` ({f.size:,} bytes, {f.rows:,} rows)"
                                  for f in files), ""]
        + [table, ""] + [f"- {note}" for note in notes]) + "\n"
    print(text)
    out.parent.mkdir(parents=True, exist_ok=True)
    # Only this script's section is written again: the before/after tables and
    # the measurements written by hand around it stay.
    out.write_text(with_section(out.read_text() if out.exists() else "", text))
    raw = {
        "machine": description,
        "runs": runs,
        "files": [{"label": f.label, "name": f.path.name, "size": f.size, "rows": f.rows} for f in files],
        "measurements": [{"file": m.file.label, "op": m.op, "runs": m.runs, "error": m.error}
                         for m in measurements],
    }
    out.with_suffix(".json").write_text(json.dumps(raw, indent=1))
    print(f"written to {out} and {out.with_suffix('.json')}", file=sys.stderr)
    failed = [m for m in measurements if not m.runs]
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
