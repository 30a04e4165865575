"""Where the examples find a recording when none is given on the command line.

The bundled sample recording lives in examples/data/ (git-ignored). It is made
on first use by tools/generate_recording.py with fixed arguments, so every
machine gets the same bytes; the main job makes the very same files.
"""

from __future__ import annotations

import importlib.util
import pathlib
import sys
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from matplotlib.figure import Figure

ROOT = pathlib.Path(__file__).resolve().parents[1]
DATA = ROOT / "examples" / "data"
OUTPUT = ROOT / "examples" / "output"

# The three markets of the sample and the symbol word in their file names.
MARKETS = {"spot": "btcusdt", "usd_m_futures": "btcusdt", "coin_m_futures": "btcusd_perp"}


def header_mapped_name(market: str = "spot", tag: str = "sample") -> str:
    """File name of a market's header-mapped recording (all row kinds mixed)."""
    return f"{market}_{MARKETS[market]}_{tag}.csv"


def positional_name(stream: str, market: str = "spot", tag: str = "sample") -> str:
    """File name of a positional recording; stream is difference_depth, trade or depth_snapshot."""
    return f"{stream}_{market}_{MARKETS[market]}_{tag}.csv"


def generate(outdir: pathlib.Path, *, market: str = "all", layout: str = "both",
             size_bytes: int | None = None, messages: int | None = None,
             levels: int = 1000, seed: int = 1, tag: str = "sample", days: int = 1) -> list[pathlib.Path]:
    """Writes a synthetic recording with tools/generate_recording.py; returns its files
    (with days > 1, consecutive daily files of one recording)."""
    module_spec = importlib.util.spec_from_file_location(
        "generate_recording", ROOT / "tools" / "generate_recording.py")
    if module_spec is None or module_spec.loader is None:
        raise ImportError("tools/generate_recording.py not found")
    generator = sys.modules.get(module_spec.name)
    if generator is None:
        generator = importlib.util.module_from_spec(module_spec)
        sys.modules[module_spec.name] = generator  # its dataclasses look their module up there
        module_spec.loader.exec_module(generator)
    paths: list[pathlib.Path] = generator.generate(
        outdir, market=market, layout=layout, size_bytes=size_bytes, messages=messages,
        levels=levels, seed=seed, tag=tag, days=days)
    return paths


def bundled(name: str) -> pathlib.Path:
    """Path of a file of the bundled sample, generating the sample first if it is missing."""
    path = DATA / name
    if not path.exists():
        print(f"generating the sample recording into {DATA} ...", flush=True)
        generate(DATA, market="all", layout="both", size_bytes=2_000_000, levels=1000,
                 seed=1, tag="sample")
    return path


def save_figure(figure: "Figure", out: pathlib.Path, name: str) -> pathlib.Path:
    """Lays the figure out, writes it as out/name (creating out) and closes it."""
    import matplotlib.pyplot as plt

    figure.tight_layout()
    out.mkdir(parents=True, exist_ok=True)
    picture = out / name
    figure.savefig(picture, dpi=110)
    plt.close(figure)
    return picture
