"""The ``tessaline`` command: check recordings, replay them to files, show a final book.

    tessaline check FILE... [--json]
    tessaline replay FILE... -o OUT [--variables a,b,...] [--levels N] [--every T] [--market M] [--symbol S]
    tessaline book FILE [--levels N] [--market M] [--symbol S]
    tessaline --version

Exit codes: 0 success (for ``check``: every file clean), 1 findings (``check``
only), 2 a file could not be read or the arguments are wrong, 141 (128 +
SIGPIPE, as a shell reports a tool its closed pipe stopped) standard output
was closed before every file was done; closed after that, the status of what
was done.
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import stat
import sys
from collections.abc import Callable, Sequence
from typing import Any

EXIT_OK = 0
EXIT_FINDINGS = 1
EXIT_UNREADABLE = 2
EXIT_OUTPUT_CLOSED = 141


class _Outcome:
    """What a command has done so far: the worst exit status met and the
    files not yet done, so that a closed output can end it with both."""

    def __init__(self, files: Sequence[str]) -> None:
        self.status = EXIT_OK
        self.undone = list(files)

    def worse(self, status: int) -> None:
        self.status = max(self.status, status)

    def done(self, path: str) -> None:
        self.undone.remove(path)

    def final(self) -> int:
        return self.status

# Failures of a file that cannot be read: the simulator's operations raise
# RuntimeError "Nie można otworzyć pliku: ...", the newer ones OSError.
_READ_ERRORS = (OSError, RuntimeError, ValueError)


def _error(message: str) -> None:
    print(f"tessaline: {message}", file=sys.stderr)


def _say(text: object = "") -> None:
    """Prints a line to standard output; a file name that is not valid
    UTF-8 (a str with surrogates for its bytes) shows those bytes escaped."""
    line = str(text)
    try:
        print(line)
    except UnicodeEncodeError:
        print(line.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace"))


# ---------------------------------------------------------------------------
# check

def _run_check(args: argparse.Namespace, outcome: _Outcome) -> int:
    import tessaline

    results: list[dict[str, Any]] = []
    for index, path in enumerate(args.files):
        try:
            report = tessaline.check(path)
        except _READ_ERRORS as failure:
            _error(f"{path}: {failure}")
            results.append({"path": path, "error": str(failure)})
            outcome.worse(EXIT_UNREADABLE)
            if not args.json:
                outcome.done(path)
            continue
        if not report.clean:
            outcome.worse(EXIT_FINDINGS)
        if args.json:
            results.append(report.to_dict())
        else:
            if index:
                _say()
            _say(report)
            sys.stdout.flush()  # a reader that left is found now, not after the next file
            outcome.done(path)
    if args.json:
        json.dump(results, sys.stdout, indent=2)
        _say()
        sys.stdout.flush()
        outcome.undone.clear()
    return outcome.final()


# ---------------------------------------------------------------------------
# replay

def _has_pyarrow() -> bool:
    try:
        import pyarrow  # noqa: F401
        import pyarrow.parquet  # noqa: F401
    except ImportError:
        return False
    return True


def _output_paths(files: Sequence[str], out: str) -> list[pathlib.Path]:
    """One output per input: OUT itself for one input when OUT has a suffix
    (Parquet for .parquet, CSV for any other) and is not a directory, else
    <OUT>/<input name>.parquet (or .csv without pyarrow)."""
    outputs = _named_outputs(files, pathlib.Path(out), names_a_directory=out.endswith(os.sep))
    for output in outputs:
        for source in files:
            if _same_file(source, output):
                raise ValueError(f"{output} would be written over the input {source}; choose another output")
    return outputs


def _named_outputs(files: Sequence[str], target: pathlib.Path, *, names_a_directory: bool) -> list[pathlib.Path]:
    if len(files) == 1 and target.suffix and not names_a_directory and not target.is_dir():
        return [target]
    if target.exists() and not target.is_dir():
        raise ValueError(f"{target} exists and is not a directory; give a directory for several inputs")
    suffix = ".parquet" if _has_pyarrow() else ".csv"
    outputs = []
    for name in files:
        stem = pathlib.Path(name).name
        for ending in (".gz", ".zst", ".csv"):
            if stem.lower().endswith(ending):
                stem = stem[: -len(ending)]
        outputs.append(target / (stem + suffix))
    if len(set(outputs)) != len(outputs):
        raise ValueError("two inputs have the same file name; replay them into different directories")
    return outputs


def _same_file(source: str, output: pathlib.Path) -> bool:
    """Whether writing `output` would replace the file `source`."""
    try:
        return output.exists() and os.path.samefile(source, output)
    except OSError:
        return False


def _progress_bar(label: str) -> Callable[[int, int], None] | None:
    """A bar over the file's bytes on standard error when it is a terminal."""
    if not sys.stderr.isatty():
        return None
    width = 30

    def show(done: int, total: int) -> None:
        if total <= 0:
            return
        filled = min(width, done * width // total)
        sys.stderr.write(f"\r{label} [{'#' * filled}{'.' * (width - filled)}] {100 * done // total:3d}%")
        if done >= total:
            sys.stderr.write("\n")
        sys.stderr.flush()

    return show


def _write_table(result: Any, output: pathlib.Path) -> None:
    """Writes the columnar result to `output`, Parquet or CSV by its suffix,
    through a temporary file beside it so a failure leaves no half file."""
    output.parent.mkdir(parents=True, exist_ok=True)
    partial = output.with_name(f".{output.name}.{os.getpid()}.partial")
    try:
        if output.suffix.lower() == ".parquet":
            if not _has_pyarrow():
                raise ValueError("writing Parquet needs pyarrow (pip install pyarrow), or name a .csv output")
            import pyarrow
            import pyarrow.parquet

            pyarrow.parquet.write_table(pyarrow.table(result), partial)
        elif _has_pyarrow():
            import pyarrow
            import pyarrow.csv

            # Every cell is a number and every name a plain word: nothing needs
            # quoting (pyarrow quotes header names whatever it is told, so the
            # header line is written here).
            table = pyarrow.table(result)
            # The coded columns are dictionary-encoded: the CSV keeps their
            # codes, as the CSV written without pyarrow does.
            table = pyarrow.table([column.combine_chunks().indices if pyarrow.types.is_dictionary(column.type)
                                   else column for column in table.columns], names=table.column_names)
            with open(partial, "wb") as sink:
                sink.write((",".join(table.column_names) + "\n").encode())
                pyarrow.csv.write_csv(table, sink, pyarrow.csv.WriteOptions(include_header=False,
                                                                            quoting_style="none"))
        else:
            _write_csv_with_pandas(result, partial)
        os.replace(partial, output)
    finally:
        partial.unlink(missing_ok=True)


def _write_csv_with_pandas(result: Any, path: pathlib.Path) -> None:
    """The CSV that pyarrow writes, through pandas: the same cells but for
    how a whole number is written (100.0 for 100): `kind` as its codes,
    booleans as true / false, NaN as nan."""
    import numpy
    import pandas

    columns = result.to_numpy()
    for name, values in columns.items():
        if values.dtype == bool:
            columns[name] = numpy.where(values, "true", "false")
    pandas.DataFrame(columns, copy=False).to_csv(path, index=False, na_rep="nan")


def _run_replay(args: argparse.Namespace, outcome: _Outcome) -> int:
    import tessaline

    replay = getattr(tessaline, "replay", None)
    if replay is None:
        _error("this build of tessaline has no tessaline.replay; upgrade the package")
        return EXIT_UNREADABLE
    variables = [name for name in args.variables.split(",") if name] if args.variables else None
    try:
        outputs = _output_paths(args.files, args.output)
    except ValueError as failure:
        _error(str(failure))
        return EXIT_UNREADABLE
    for path, output in zip(args.files, outputs):
        try:
            result = replay(path, variables, levels=args.levels, every=args.every,
                            progress=_progress_bar(pathlib.Path(path).name), market=args.market, symbol=args.symbol)
            _write_table(result, output)
        except _READ_ERRORS as failure:
            _error(f"{path}: {failure}")
            outcome.worse(EXIT_UNREADABLE)
            outcome.done(path)
            continue
        outcome.done(path)  # written: what is said about it below is a report
        _say(f"{path} -> {output} ({len(result):,} rows)")
        sys.stdout.flush()
    return outcome.final()


# ---------------------------------------------------------------------------
# book

def _book_sides(path: str, market: str | None = None,
                symbol: str | None = None) -> tuple[list[tuple[float, float]], list[tuple[float, float]]]:
    """(bids, asks) best first, as (price, quantity): a header-mapped file
    through tessaline.final_book where the build has it (of the instrument
    `market`/`symbol` pick), a positional file (named by the convention,
    one instrument by its name) through compute_final_depth_snapshot."""
    import tessaline

    final_book = getattr(tessaline, "final_book", None)
    header_mapped = _looks_header_mapped(path)
    if not header_mapped and not _named_as_positional(path):
        raise ValueError("neither a header-mapped recording (its first row names no StreamType column) nor "
                         "named as a positional depth file (difference_depth_<market>_<symbol>_...)")
    if header_mapped and final_book is not None:
        columns = _columns_of(final_book(path, market=market, symbol=symbol))
        bids = [(p, q) for s, p, q in zip(columns["side"], columns["price"], columns["quantity"]) if _is_bid(s)]
        asks = [(p, q) for s, p, q in zip(columns["side"], columns["price"], columns["quantity"]) if not _is_bid(s)]
        return bids, asks
    if header_mapped:
        raise ValueError("the final book of a header-mapped file needs tessaline.final_book; upgrade the package")
    snapshot = tessaline.OrderBookSessionSimulator().compute_final_depth_snapshot(path)
    return ([(e.price, e.quantity) for e in snapshot.bids], [(e.price, e.quantity) for e in snapshot.asks])




def _first_row(path: str) -> str | None:
    """The first line that is neither empty nor a comment, of the text the
    module reads: its first bytes say whether the file is gzip or Zstandard.
    None when there is none, or the file is Zstandard and the zstandard
    package is not installed."""
    import io

    from tessaline import _core

    with open(path, "rb") as raw:
        magic = _core._stream_format(raw.read(_core.STREAM_MAGIC_BYTES))
        raw.seek(0)
        stream: Any = raw
        if magic == "gzip":
            import gzip

            stream = gzip.GzipFile(fileobj=raw)
        elif magic == "zstd":
            try:
                import zstandard
            except ImportError:
                return None
            stream = zstandard.ZstdDecompressor().stream_reader(raw, read_across_frames=True)
        for line in io.TextIOWrapper(stream, encoding="utf-8", errors="replace"):
            if line.strip() and not line.startswith("#"):
                return line
    return None


def _named_as_positional(path: str) -> bool:
    """Whether the file's name gives a positional layout: a market and the
    depth stream (a compressed copy keeps the plain file's name)."""
    from tessaline import _core

    return _core._names_a_depth_stream(path)


def _looks_header_mapped(path: str) -> bool:
    """A header-mapped file names a StreamType column in its first row; a
    file whose first row cannot be read here goes by its name."""
    first = _first_row(path)
    if first is None:
        return not _named_as_positional(path)
    return "StreamType" in first.rstrip("\r\n").split(",")


def _columns_of(book: Any) -> dict[str, list[Any]]:
    """The side, price and quantity columns of a final_book result (its
    columns by name; through pandas only when that is all it offers)."""
    names = ("side", "price", "quantity")
    try:
        return {name: list(book[name]) for name in names}
    except (KeyError, TypeError):
        frame = book.to_pandas()
        return {name: frame[name].tolist() for name in names}


def _is_bid(side: Any) -> bool:
    """A side as a code (0 bid, 1 ask) or a label ("bid", "ask")."""
    return str(side).lower() in ("bid", "0", "bookside.bid")


def _format_number(value: float) -> str:
    return f"{value:.10g}"


_FILE_KINDS = ((stat.S_ISDIR, "a directory"), (stat.S_ISFIFO, "a FIFO (named pipe)"),
               (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
               (stat.S_ISSOCK, "a socket"))


def _not_a_recording(path: str) -> str | None:
    """Why `path` cannot be read as a recording, saying what it is (a FIFO
    is never opened: that would wait for a writer); None for a regular file."""
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        return "dangling link" if os.path.islink(path) else "no such file"
    except OSError as failure:
        return failure.strerror or str(failure)
    if stat.S_ISREG(mode):
        return None
    kind = next((name for test, name in _FILE_KINDS if test(mode)), "not a regular file")
    if os.path.islink(path):
        return f"a link to {os.path.realpath(path)}, {kind}, not a recording"
    return f"{kind}, not a recording"


def _run_book(args: argparse.Namespace, outcome: _Outcome) -> int:
    path = args.file
    problem = _not_a_recording(path)
    if problem is not None:
        _error(f"{path}: {problem}")
        return EXIT_UNREADABLE
    try:
        bids, asks = _book_sides(path, args.market, args.symbol)
    except _READ_ERRORS as failure:
        _error(f"{path}: {failure}")
        return EXIT_UNREADABLE
    depth = args.levels
    _say(f"{pathlib.Path(path).name}: {len(bids):,} bids, {len(asks):,} asks")
    header = f"{'level':>5}  {'bid qty':>14} {'bid price':>14} | {'ask price':<14} {'ask qty':<14}"
    _say(header)
    _say("-" * len(header))
    for level in range(min(depth, max(len(bids), len(asks)))):
        bid = bids[level] if level < len(bids) else None
        ask = asks[level] if level < len(asks) else None
        bid_text = f"{_format_number(bid[1]):>14} {_format_number(bid[0]):>14}" if bid else " " * 29
        ask_text = f"{_format_number(ask[0]):<14} {_format_number(ask[1]):<14}" if ask else ""
        _say(f"{level + 1:>5}  {bid_text} | {ask_text}".rstrip())
    if bids and asks:
        spread = asks[0][0] - bids[0][0]
        _say(f"spread {_format_number(spread)}, mid {_format_number((asks[0][0] + bids[0][0]) / 2)}")
    sys.stdout.flush()
    outcome.done(path)
    return outcome.final()


# ---------------------------------------------------------------------------

def _non_negative_int(text: str) -> int:
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError("must be 0 or more")
    return value


class _VersionAction(argparse.Action):
    """--version: the package's version, read only when asked (the rest of
    the parser needs no import of the extension)."""

    def __init__(self, option_strings: Sequence[str], dest: str = argparse.SUPPRESS, **kwargs: Any) -> None:
        super().__init__(option_strings, dest, nargs=0, default=argparse.SUPPRESS, **kwargs)

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace, values: Any,
                 option_string: str | None = None) -> None:
        from tessaline._version import __version__

        _say(f"{parser.prog} {__version__}")
        parser.exit()


def _add_instrument_options(command: argparse.ArgumentParser) -> None:
    command.add_argument("--market", choices=("SPOT", "USD_M_FUTURES", "COIN_M_FUTURES"), default=None,
                         help="the market of the one instrument to read, in a file that holds several")
    command.add_argument("--symbol", default=None, metavar="S",
                         help="the symbol of the one instrument to read, in a file that holds several")


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="tessaline",
        description="Check, replay and inspect recorded market-data CSV files.",
        epilog="Exit codes: 0 success, 1 findings (check), 2 a file could not be read or bad arguments, "
               "141 standard output closed before every file was done.")
    parser.add_argument("--version", action=_VersionAction, help="show the version of tessaline and exit")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    check = commands.add_parser(
        "check", help="check recordings for gaps, disorder and crossed books",
        description="Checks header-mapped recordings in one pass each: update-id continuity, snapshots, "
                    "receive-time order and delays, trade ids, and the replayed book. Prints a report per "
                    "file, or JSON.",
        epilog="Exit codes: 0 every file clean, 1 any file has findings, 2 a file could not be read.")
    check.add_argument("files", nargs="+", metavar="FILE", help="header-mapped recording")
    check.add_argument("--json", action="store_true", help="print a JSON array of reports instead of tables")
    check.set_defaults(run=_run_check)

    replay = commands.add_parser(
        "replay", help="replay recordings into Parquet or CSV files",
        description="Replays header-mapped recordings with tessaline.replay and writes the columnar result: "
                    "Parquet (when pyarrow is installed) or CSV, chosen by the output's suffix. With one input "
                    "OUT may be a .parquet or .csv file; otherwise it is a directory that gets one file per "
                    "input. A progress bar over the bytes is shown when standard error is a terminal.",
        epilog="Exit codes: 0 every file written, 2 a file could not be read or written.")
    replay.add_argument("files", nargs="+", metavar="FILE", help="header-mapped recording")
    replay.add_argument("-o", "--output", required=True, metavar="OUT", help="output file or directory")
    replay.add_argument("--variables", metavar="a,b,...",
                        help="metric variables, comma-separated (default: all eight)")
    replay.add_argument("--levels", type=_non_negative_int, default=0, metavar="N",
                        help="book levels per side as columns (default 0)")
    replay.add_argument("--every", type=int, default=None, metavar="T",
                        help="keep the last row at or before each multiple of T on the receive-time axis")
    _add_instrument_options(replay)
    replay.set_defaults(run=_run_replay)

    book = commands.add_parser(
        "book", help="show the final book of a recording",
        description="Replays a recording (header-mapped, or positional named by the convention) and shows "
                    "the final book's top levels, bids and asks side by side.",
        epilog="Exit codes: 0 shown, 2 the file could not be read.")
    book.add_argument("file", metavar="FILE", help="recording")
    book.add_argument("--levels", type=_non_negative_int, default=10, metavar="N", help="levels to show (default 10)")
    _add_instrument_options(book)
    book.set_defaults(run=_run_book)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    try:
        args = parser.parse_args(argv)
    except SystemExit as exit_:  # argparse exits with 2 on bad arguments, 0 on --help
        return int(exit_.code or 0)
    outcome = _Outcome([args.file] if args.command == "book" else args.files)
    try:
        return int(args.run(args, outcome))
    except KeyboardInterrupt:
        _error("interrupted")
        return 130
    except BrokenPipeError:
        # `tessaline check ... | head`: the reader left. Like other tools,
        # stop, and say by the status whether everything was done.
        _silence_closed_outputs()
        return EXIT_OUTPUT_CLOSED if outcome.undone else outcome.final()


def _silence_closed_outputs() -> None:
    """Points stdout and stderr at /dev/null, so that flushing them at exit
    meets no closed pipe (Python would print an ignored exception)."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    for stream in (sys.stdout, sys.stderr):
        try:
            os.dup2(devnull, stream.fileno())
        except (OSError, ValueError):  # not a real file (a test's capture)
            pass
    os.close(devnull)


if __name__ == "__main__":
    sys.exit(main())
