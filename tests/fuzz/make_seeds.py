#!/usr/bin/env python3
"""Write the starting seeds of every fuzz target into OUTDIR/<target>/.

Seeds are small handwritten inputs for the cases a recording really holds
(CR LF, a byte-order mark, comments, a header repeated mid-file, short rows,
NUL and Latin-1 bytes, unusual numbers) plus the first rows of every file of
tools/generate_recording.py's synthetic output, also gzip- and
Zstandard-compressed for the loader targets (needs the zstandard package). Nothing is taken from real
recordings. tools/fuzz.sh merges these into the committed corpora.

    python3 tests/fuzz/make_seeds.py OUTDIR
"""

from __future__ import annotations

import hashlib
import pathlib
import subprocess
import sys
import tempfile

REPO = pathlib.Path(__file__).resolve().parents[2]

# Order of the positional layouts in fuzz_positional.cpp: the first input byte
# picks one of them (byte % 9).
POSITIONAL_LAYOUTS = [
    "difference_depth_spot", "difference_depth_usd_m_futures", "difference_depth_coin_m_futures",
    "trade_spot", "trade_usd_m_futures", "trade_coin_m_futures",
    "depth_snapshot_spot", "depth_snapshot_usd_m_futures", "depth_snapshot_coin_m_futures",
]

TOKENS = [
    b"0", b"00", b"-0", b"+0", b"1", b"2", b"-1", b"12.7", b"12abc", b" 5", b"\t-7",
    b"123456789012345678", b"1234567890123456789", b"9223372036854775807",
    b"9223372036854775808", b"-9223372036854775808", b"-9223372036854775809",
    b"2147483647", b"2147483648", b"-2147483649", b"4294967296",
    b"1.5", b" 1.5", b"1.5x", b"-2.25", b"+3.5", b".5", b"-.5", b"5.", b".", b"-",
    b"61832.42000000", b"0.00511000", b"37000.12345678", b"0.30000000000000004",
    b"9007199254740993", b"123456789012345678901234567890", b"1e3", b"1E-2", b"1e",
    b"1e309", b"1e-320", b"4.9e-324", b"0x1p3", b"0X1.8", b"inf", b"-Infinity",
    b"nan", b"nan(123)", b"true", b"True", b"", b" ", b"12\x0034", b"\x0012",
    b"1.5\x00e3", b"\xef\xbc\x91", b"1\r", b"\xef\xbb\xbf1", b"0000000000000000000001.5",
]

HEADER = (b"StreamType,Market,TimestampOfReceive,Stream,EventType,EventTime,TransactionTime,"
          b"Symbol,FirstUpdateId,FinalUpdateId,FinalUpdateIdInLastStream,IsAsk,Price,Quantity,"
          b"PSUnknownField,TradeId,IsBuyerMarketMaker,MUnknownParameter,XUnknownParameter")

HEADER_MAPPED_ROWS = [
    b"DEPTH_SNAPSHOT,SPOT,1723161254263,,,,,,,,,0,61832.42,0.00511,,,,,",
    b"FINAL_DEPTH_SNAPSHOT,USD_M_FUTURES,1723161254263,,,,1723161256170,,,,,1,61900.1,2,,,,,",
    b"DEPTH_SNAPSHOT,COIN_M_FUTURES,1,,,,2,BTCUSD_PERP,,,,true,61893.6,5,,,,,",
    b"DIFFERENCE_DEPTH_STREAM,SPOT,1723161254500,btcusdt@depth@100ms,depthUpdate,1723161255700,,"
    b"BTCUSDT,100,105,,1,61832.5,0,,,,,",
    b"DIFFERENCE_DEPTH_STREAM,COIN_M_FUTURES,1,s,depthUpdate,2,3,BTCUSD_PERP,4,5,6,2,61893.6,93,BTCUSD,,,,",
    b"TRADE_STREAM,SPOT,1723161254442,btcusdt@trade,trade,1723161255717,1723161255717,BTCUSDT,,,,,"
    b"61832.75,0.03847,,3717192397,0,True,",
    b"TRADE_STREAM,USD_M_FUTURES,1,t,trade,2,3,BTCUSDT,,,,,61900,0.1,,77,1,,MARKET",
]

HANDWRITTEN_HEADER_MAPPED = {
    "plain": HEADER + b"\n" + b"\n".join(HEADER_MAPPED_ROWS) + b"\n",
    "crlf": HEADER + b"\r\n" + b"\r\n".join(HEADER_MAPPED_ROWS) + b"\r\n",
    "cr_only": HEADER + b"\r" + b"\r".join(HEADER_MAPPED_ROWS) + b"\r",
    "bom": b"\xef\xbb\xbf" + HEADER + b"\n" + b"\n".join(HEADER_MAPPED_ROWS[:3]) + b"\n",
    "comments": b"# recorder 1.0\n\n" + HEADER + b"\n#c\n\n" + HEADER_MAPPED_ROWS[0] + b"\n # not a comment\n",
    "joined_files": HEADER + b"\n" + HEADER_MAPPED_ROWS[0] + b"\n" + HEADER + b"\n" + HEADER_MAPPED_ROWS[5] + b"\n",
    "truncated_last_line": HEADER + b"\n" + HEADER_MAPPED_ROWS[3] + b"\n" + HEADER_MAPPED_ROWS[5][:40],
    "nul_and_latin1": HEADER + b"\n" + HEADER_MAPPED_ROWS[6].replace(b"MARKET", b"MARK\xe9T")
    + b"\n" + HEADER_MAPPED_ROWS[4].replace(b"BTCUSD,", b"BTC\x00USD,") + b"\n"
    + b"TRADE_STREAM,SP\x00OT,1\n",
    "short_rows": HEADER + b"\nDIFFERENCE_DEPTH_STREAM,SPOT,1,a,b\nTRADE_STREAM\n,\n" + HEADER_MAPPED_ROWS[1] + b",,\n",
    "missing_columns": b"StreamType,Market,TimestampOfReceive,Stream,EventType,EventTime,Symbol,"
    b"FirstUpdateId,FinalUpdateId,IsAsk,Price,Quantity\n"
    b"DIFFERENCE_DEPTH_STREAM,SPOT,1,s,e,2,BTCUSDT,3,4,0,100.5,1\n"
    b"DIFFERENCE_DEPTH_STREAM,USD_M_FUTURES,1,s,e,2,BTCUSDT,3,4,0,100.5,1\n"
    b"TRADE_STREAM,SPOT,1,s,e,2,BTCUSDT,3,4,0,100.5,1\n",
    "reordered_duplicates": b"Quantity,Price,IsAsk,Market,StreamType,TimestampOfReceive,Price,Extra,\n"
    b"3,101,1,SPOT,DEPTH_SNAPSHOT,7,999,x\n3,101,1,spot,DEPTH_SNAPSHOT,7\n",
    "unknown_kinds": HEADER + b"\nTRADE,SPOT\nDEPTH_SNAPSHOT, SPOT\n,\n",
    "bad_numbers": HEADER + b"\n" + HEADER_MAPPED_ROWS[3].replace(b",1,61832.5", b",true,61832.5") + b"\n"
    + HEADER_MAPPED_ROWS[0].replace(b"61832.42", b"1e999") + b"\n"
    + HEADER_MAPPED_ROWS[0].replace(b"1723161254263", b"99999999999999999999") + b"\n",
}

POSITIONAL_ROWS = {
    "difference_depth_spot": [b"1,s,depthUpdate,2,BTCUSDT,3,4,1,100.5,2", b"1,s,e,2,B,3,4,0,99.5,1,extra",
                              b"1,s,e,2,B,3,4,true,99.5,1", b"1,s"],
    "difference_depth_usd_m_futures": [b"1,s,e,2,3,B,4,5,6,1,100.5,2", b"1,s,e,2,3,B,4,5,6,1,100.5"],
    "difference_depth_coin_m_futures": [b"1,s,e,2,3,B,4,5,6,-1,100.5,2,BTCUSD", b"1,s,e,2,3,B,4,5,6,1,100.5,2"],
    "trade_spot": [b"1,s,trade,2,3,BTCUSDT,4,100.5,0.1,0,True", b"1,s,trade,2,3,B,4,100.5,0.1,0"],
    "trade_usd_m_futures": [b"1,s,trade,2,3,BTCUSDT,4,100.5,0.1,1,MARKET", b"x,s,trade"],
    "trade_coin_m_futures": [b"1,s,trade,2,3,BTCUSD_PERP,4,100.5,2,1,MARKET"],
    "depth_snapshot_spot": [b"1,anything,text,1,100.5,2", b"1,,,0,99.5,1", b"1,2,3,1,4"],
    "depth_snapshot_usd_m_futures": [b"1,5,6,7,8,0,99.5,1", b"1,5,6,7,8,1,100.5"],
    "depth_snapshot_coin_m_futures": [b"1,5,6,7,8,BTCUSD_PERP,9,1,100.5,2", b"1,5,6,7,8,B,9,1,100.5"],
}


def ladder_seeds() -> list[bytes]:
    """Change sequences for fuzz_price_ladder (see its header for the encoding)."""
    import random
    rng = random.Random(7)

    def change(is_ask: bool, slot: int, quantity_index: int | None, check: bool = True) -> bytes:
        source = 2 if quantity_index is None else 0
        op = int(is_ask) | source << 1 | (8 if check else 0)
        tail = b"" if quantity_index is None else bytes([quantity_index])
        return bytes([op]) + slot.to_bytes(2, "big") + tail

    seeds = []
    # Snapshots listed best first, then updates near the top of the book.
    for levels in (40, 300):
        data = b"".join(change(True, 2049 + i, rng.randrange(16), check=False) for i in range(levels))
        data += b"".join(change(False, 2047 - i, rng.randrange(16), check=False) for i in range(levels))
        for _ in range(200):
            is_ask = rng.random() < 0.5
            slot = (2049 + rng.randrange(20)) if is_ask else (2047 - rng.randrange(20))
            data += change(is_ask, slot, None if rng.random() < 0.3 else rng.randrange(48), check=rng.random() < 0.5)
        seeds.append(data)
    # Quantities that walk the running sum across powers of two.
    seeds.append(b"".join(change(True, 2100 + i, 17 + i % 8) for i in range(120)))
    return seeds


def replay_selector_of(layout_index: int) -> bytes:
    """fuzz_replay's first byte for a positional file under a layout."""
    return bytes([next(b for b in range(0x80, 0x100) if b % 9 == layout_index)])


def write(directory: pathlib.Path, data: bytes) -> None:
    directory.mkdir(parents=True, exist_ok=True)
    (directory / hashlib.sha1(data).hexdigest()).write_bytes(data)


def head(path: pathlib.Path, lines: int, skip: int = 0) -> bytes:
    """The header row and `lines` rows after skipping `skip` data rows."""
    all_lines = path.read_bytes().splitlines(keepends=True)
    return b"".join(all_lines[:1] + all_lines[1 + skip:1 + skip + lines])


def compressed_seeds(text: bytes) -> list[bytes]:
    """gzip and Zstandard forms of a text for the loader targets, which read a
    compressed input as the text it holds: one member or frame, several (cut
    inside a line), zero padding, and a stream cut short."""
    import gzip

    import zstandard

    zstd = zstandard.ZstdCompressor(level=3, write_checksum=True)
    middle = len(text) // 2 + 1
    one_gzip = gzip.compress(text, mtime=0)
    one_zstd = zstd.compress(text)
    return [
        one_gzip,
        gzip.compress(text[:middle], mtime=0) + gzip.compress(text[middle:], mtime=0) + bytes(3),
        one_gzip[: len(one_gzip) * 2 // 3],
        one_zstd,
        zstd.compress(text[:middle]) + zstd.compress(text[middle:]),
        one_zstd[: len(one_zstd) - 3],
    ]


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = pathlib.Path(sys.argv[1])

    for token in TOKENS:
        write(out / "fuzz_conversions", token)
    import struct
    for text in [b"0", b"-0", b"100", b"27123.45", b"1234567", b"1e-07", b"0.0001", b"0.00001", b"999999.5",
                 b"9999995", b"1234565", b"0.5", b"2.5", b"123456.5", b"0.1234565", b"1e16", b"1e22", b"1e23",
                 b"-1.23457e-308", b"4.9e-324", b"1.7976931348623157e308", b"inf", b"-nan", b"61832.42",
                 b"0.00511", b"-0.3333333333333333", b"99999.95", b"0.000123456500001"]:
        write(out / "fuzz_number_format", text)
    for value in [0.1, -2.5, 1e-5, 999999.4999999999, 1e300, 5e-324, 2.2250738585072014e-308]:
        write(out / "fuzz_number_format", struct.pack("<d", value))
    for data in ladder_seeds():
        write(out / "fuzz_price_ladder", data)

    for name, data in HANDWRITTEN_HEADER_MAPPED.items():
        write(out / "fuzz_header_mapped", data)
        write(out / "fuzz_tokeniser", data)
        write(out / "fuzz_replay", b"\x00" + data)
    for path in [b"difference_depth_usd_m_futures_btcusdt_part1.csv", b"dir/spot/trade/x.csv",
                 b"a__spot_trade", b"SPOT_TRADE_a_b.csv", b"x_spot_trade_y.csv.csv", b"hotspot_trades_x_",
                 b"C:\\data\\depth_snapshot_coin_m_futures_btcusd_perp_part1.csv", b"spot_trade.csv"]:
        write(out / "fuzz_tokeniser", path)

    for index, layout in enumerate(POSITIONAL_LAYOUTS):
        rows = POSITIONAL_ROWS[layout]
        selector = bytes([index])
        write(out / "fuzz_positional", selector + b"header\n" + b"\n".join(rows) + b"\n")
        write(out / "fuzz_positional", selector + b"#c\n\nh\r\n" + b"\r\n".join(rows))
        write(out / "fuzz_positional", selector + b"h\r" + b"\r".join(rows) + b"\r")
        write(out / "fuzz_replay", replay_selector_of(index) + b"header\n" + b"\n".join(rows) + b"\n")

    with tempfile.TemporaryDirectory() as scratch:
        generated = pathlib.Path(scratch)
        subprocess.run([sys.executable, str(REPO / "tools" / "generate_recording.py"), str(generated),
                        "--market", "all", "--layout", "both", "--size", "200KB"],
                       check=True, stdout=subprocess.DEVNULL)
        for market, symbol in [("spot", "btcusdt"), ("usd_m_futures", "btcusdt"),
                               ("coin_m_futures", "btcusd_perp")]:
            mixed = generated / f"{market}_{symbol}_sample.csv"
            text = mixed.read_bytes().splitlines(keepends=True)
            # The snapshot's start, then the first updates and trades.
            first_update = next(i for i, line in enumerate(text) if not line.startswith(b"DEPTH_SNAPSHOT"))
            write(out / "fuzz_header_mapped", head(mixed, 12))
            write(out / "fuzz_header_mapped", text[0] + b"".join(text[first_update:first_update + 20]))
            for seed in compressed_seeds(head(mixed, 8)):
                write(out / "fuzz_header_mapped", seed)
            replay_seed = b"".join(text[:1] + text[1:6] + text[first_update - 5:first_update + 40])
            write(out / "fuzz_replay", b"\x00" + replay_seed)
            write(out / "fuzz_tokeniser", text[0] + b"".join(text[first_update:first_update + 4]))
            for stream in ("difference_depth", "trade", "depth_snapshot"):
                selector = bytes([POSITIONAL_LAYOUTS.index(f"{stream}_{market}")])
                positional = generated / f"{stream}_{market}_{symbol}_sample.csv"
                write(out / "fuzz_positional", selector + head(positional, 10))
                write(out / "fuzz_positional", selector + head(positional, 10, skip=30))
                if stream == "difference_depth":
                    for seed in compressed_seeds(head(positional, 6)):
                        write(out / "fuzz_positional", selector + seed)
                write(out / "fuzz_replay", replay_selector_of(POSITIONAL_LAYOUTS.index(f"{stream}_{market}"))
                      + head(positional, 25))
            for line in text[first_update:first_update + 30]:
                for cell in line.rstrip(b"\r\n").split(b","):
                    if cell:
                        write(out / "fuzz_conversions", cell)
    return 0


if __name__ == "__main__":
    sys.exit(main())
