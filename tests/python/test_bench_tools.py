"""The benchmark script rewrites its own section of bench/results.md and nothing else."""

from __future__ import annotations

import sys
import types
from pathlib import Path

import pytest

BENCH = Path(__file__).resolve().parents[2] / "bench"


def load_script(name: str):
    path = BENCH / f"{name}.py"
    module = types.ModuleType(f"bench_{name}")
    module.__file__ = str(path)
    sys.modules[module.__name__] = module  # its dataclasses look their module up there
    exec(compile(path.read_text(encoding="utf-8"), str(path), "exec"), module.__dict__)
    return module


run_benchmarks = load_script("run_benchmarks")
BEGIN, END = run_benchmarks.SECTION_BEGIN, run_benchmarks.SECTION_END
HAND = "## Before/after: by hand\n\n| a | b |\n|---|---|\n| 1 | 2 |\n"
NEW = "## Benchmark: file to numbers\n\nnew table\n"


def block(section: str) -> str:
    return f"{BEGIN}\n{section}{END}\n"


@pytest.mark.parametrize("existing, expected", [
    pytest.param("", block(NEW), id="no file yet"),
    pytest.param(HAND, block(NEW) + "\n" + HAND, id="hand-written only"),
    pytest.param(block("old\n") + "\n" + HAND, block(NEW) + "\n" + HAND, id="section first"),
    pytest.param("# Results\n\n" + block("old\n") + "\n" + HAND,
                 "# Results\n\n" + block(NEW) + "\n" + HAND, id="section between hand-written parts"),
    pytest.param("## Benchmark: file to numbers\n\nold table\n\n" + HAND, block(NEW) + "\n" + HAND,
                 id="written before the markers"),
])
def test_only_its_own_section_is_written_again(existing: str, expected: str) -> None:
    written = run_benchmarks.with_section(existing, NEW)
    assert written == expected
    assert run_benchmarks.with_section(written, NEW) == written  # a second run changes nothing


def test_a_section_without_its_end_is_left_alone() -> None:
    with pytest.raises(SystemExit, match="by hand"):
        run_benchmarks.with_section(f"{BEGIN}\nold\n" + HAND, NEW)


def test_the_committed_results_keep_their_tables() -> None:
    results = (BENCH / "results.md").read_text()
    written = run_benchmarks.with_section(results, NEW)
    kept = results[results.index(END) + len(END):]
    assert written.endswith(kept)
    assert "## Before/after" in kept


compare_builds = load_script("compare_builds")


@pytest.mark.parametrize("after, before, verdict", [
    pytest.param([1.04, 1.04, 1.04], [1.0, 1.0, 1.0], "same", id="within 5 %"),
    pytest.param([1.08, 1.08, 1.08], [1.0, 1.0, 1.0], "SLOWER", id="beyond 5 %, tight runs"),
    pytest.param([1.08, 0.9, 1.3], [1.0, 1.0, 1.0], "same", id="within the runs' own spread"),
    pytest.param([0.9, 0.9, 0.9], [1.0, 1.0, 1.0], "faster", id="faster beyond 5 %"),
])
def test_a_median_is_judged_against_the_larger_of_5_percent_and_the_spread(after, before, verdict) -> None:
    assert compare_builds.verdict_of(after, before)[0] == verdict


@pytest.mark.parametrize("name, operations", [
    ("usd_m_futures_btcusdt_20240808.csv", compare_builds.HEADER_OPERATIONS),
    ("usd_m_futures_btcusdt_20240808.csv.gz", compare_builds.COMPRESSED_OPERATIONS),
    ("difference_depth_usd_m_futures_btcusdt_20240808.csv", ["compute_final_depth_snapshot"]),
])
def test_each_file_gets_the_operations_of_its_kind(name: str, operations: list[str]) -> None:
    assert compare_builds.operations_for(Path(name), None) == operations
    assert compare_builds.operations_for(Path(name), ["check"]) == [op for op in operations if op == "check"]
