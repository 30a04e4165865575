"""Checks on the synthetic recordings written by tools/generate_recording.py."""

import importlib.util
import itertools
import pathlib
import re
import subprocess
import sys

import pytest

from generator_module import load_generator

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "tools" / "generate_recording.py"


gen = load_generator()

MARKETS = ("spot", "usd_m_futures", "coin_m_futures")
SYMBOL_WORD = {"spot": "btcusdt", "usd_m_futures": "btcusdt", "coin_m_futures": "btcusd_perp"}
MARKET_NAME = {"spot": "SPOT", "usd_m_futures": "USD_M_FUTURES", "coin_m_futures": "COIN_M_FUTURES"}

HEADER = ("StreamType,Market,TimestampOfReceive,Stream,EventType,EventTime,TransactionTime,"
          "Symbol,FirstUpdateId,FinalUpdateId,FinalUpdateIdInLastStream,IsAsk,Price,Quantity,"
          "PSUnknownField,TradeId,IsBuyerMarketMaker,MUnknownParameter,XUnknownParameter")
COLUMNS = HEADER.split(",")

POSITIONAL_HEADERS = {
    ("depth", "spot"): "TimestampOfReceive,Stream,EventType,EventTime,Symbol,FirstUpdateId,"
                       "FinalUpdateId,IsAsk,Price,Quantity",
    ("depth", "usd_m_futures"): "TimestampOfReceive,Stream,EventType,EventTime,TransactionTime,"
                                "Symbol,FirstUpdateId,FinalUpdateId,FinalUpdateIdInLastStream,"
                                "IsAsk,Price,Quantity",
    ("depth", "coin_m_futures"): "TimestampOfReceive,Stream,EventType,EventTime,TransactionTime,"
                                 "Symbol,FirstUpdateId,FinalUpdateId,FinalUpdateIdInLastStream,"
                                 "IsAsk,Price,Quantity,PSUnknownField",
    ("trade", "spot"): "TimestampOfReceive,Stream,EventType,EventTime,TransactionTime,Symbol,"
                       "TradeId,Price,Quantity,IsBuyerMarketMaker,MUnknownParameter",
    ("trade", "usd_m_futures"): "TimestampOfReceive,Stream,EventType,EventTime,TransactionTime,"
                                "Symbol,TradeId,Price,Quantity,IsBuyerMarketMaker,"
                                "XUnknownParameter",
    ("trade", "coin_m_futures"): "TimestampOfReceive,Stream,EventType,EventTime,TransactionTime,"
                                 "Symbol,TradeId,Price,Quantity,IsBuyerMarketMaker,"
                                 "XUnknownParameter",
    ("snapshot", "spot"): "TimestampOfReceive,LastUpdateId,TimestampOfReceiveNs,IsAsk,Price,"
                          "Quantity",
    ("snapshot", "usd_m_futures"): "TimestampOfReceive,LastUpdateId,TimestampOfReceiveNs,"
                                   "TransactionTime,MessageOutputTime,IsAsk,Price,Quantity",
    ("snapshot", "coin_m_futures"): "TimestampOfReceive,LastUpdateId,TimestampOfReceiveNs,"
                                    "TransactionTime,MessageOutputTime,Symbol,Pair,IsAsk,"
                                    "Price,Quantity",
}

# Header-mapped cells that each row kind fills, per market; all others are empty.
_SNAP = {"TimestampOfReceive", "IsAsk", "Price", "Quantity", "StreamType", "Market"}
_DEPTH = {"StreamType", "Market", "TimestampOfReceive", "Stream", "EventType", "EventTime",
          "Symbol", "FirstUpdateId", "FinalUpdateId", "IsAsk", "Price", "Quantity"}
_TRADE = {"StreamType", "Market", "TimestampOfReceive", "Stream", "EventType", "EventTime",
          "TransactionTime", "Symbol", "TradeId", "Price", "Quantity", "IsBuyerMarketMaker"}
FILLED = {
    ("DEPTH_SNAPSHOT", "spot"): _SNAP,
    ("DEPTH_SNAPSHOT", "usd_m_futures"): _SNAP | {"TransactionTime"},
    ("DEPTH_SNAPSHOT", "coin_m_futures"): _SNAP | {"TransactionTime", "Symbol"},
    ("DIFFERENCE_DEPTH_STREAM", "spot"): _DEPTH,
    ("DIFFERENCE_DEPTH_STREAM", "usd_m_futures"):
        _DEPTH | {"TransactionTime", "FinalUpdateIdInLastStream"},
    ("DIFFERENCE_DEPTH_STREAM", "coin_m_futures"):
        _DEPTH | {"TransactionTime", "FinalUpdateIdInLastStream", "PSUnknownField"},
    ("TRADE_STREAM", "spot"): _TRADE | {"MUnknownParameter"},
    ("TRADE_STREAM", "usd_m_futures"): _TRADE | {"XUnknownParameter"},
    ("TRADE_STREAM", "coin_m_futures"): _TRADE | {"XUnknownParameter"},
}

# Constant cells of the update and trade rows.
CONSTANTS = {
    "spot": {"depth": {"Stream": "btcusdt@depth@100ms", "EventType": "depthUpdate",
                       "Symbol": "BTCUSDT"},
             "trade": {"Stream": "btcusdt@trade", "EventType": "trade", "Symbol": "BTCUSDT",
                       "MUnknownParameter": "True"}},
    "usd_m_futures": {"depth": {"Stream": "btcusdt@depth@0ms", "EventType": "depthUpdate",
                                "Symbol": "BTCUSDT"},
                      "trade": {"Stream": "btcusdt@trade", "EventType": "trade",
                                "Symbol": "BTCUSDT", "XUnknownParameter": "MARKET"}},
    "coin_m_futures": {"depth": {"Stream": "btcusd_perp@depth@0ms", "EventType": "depthUpdate",
                                 "Symbol": "BTCUSD_PERP", "PSUnknownField": "BTCUSD"},
                       "trade": {"Stream": "btcusd_perp@trade", "EventType": "trade",
                                 "Symbol": "BTCUSD_PERP", "XUnknownParameter": "MARKET"}},
}

# Prices on the tick grid, quantities in lots, as the exchange writes them.
NUMBER_FORMATS = {
    "spot": (r"[1-9]\d*\.\d\d000000", r"\d+\.\d{5}000"),
    "usd_m_futures": (r"[1-9]\d*\.\d0", r"\d+\.\d{3}"),
    "coin_m_futures": (r"[1-9]\d*\.\d", r"\d+"),
}

LEVELS = 120
MESSAGES = 400


def file_names(market, tag="sample"):
    base = f"{market}_{SYMBOL_WORD[market]}_{tag}.csv"
    return {"header": base, "depth": f"difference_depth_{base}", "trade": f"trade_{base}",
            "snapshot": f"depth_snapshot_{base}"}


def read_csv(path):
    text = pathlib.Path(path).read_text(encoding="ascii")
    assert text.endswith("\n") and "\r" not in text
    lines = text.split("\n")[:-1]
    return lines[0], [line.split(",") for line in lines[1:]]


def as_dicts(header, rows):
    cols = header.split(",")
    return [dict(zip(cols, row)) for row in rows]


def depth_messages(rows):
    """Header-mapped depth rows grouped into messages (consecutive, same ids)."""
    messages, previous = [], None
    for row in rows:
        if row["StreamType"] == "DIFFERENCE_DEPTH_STREAM":
            if previous is not None and previous["StreamType"] == row["StreamType"] \
                    and previous["FinalUpdateId"] == row["FinalUpdateId"]:
                messages[-1].append(row)
            else:
                messages.append([row])
        previous = row
    return messages


def replay(rows, on_message=None, on_trade=None):
    """Apply header-mapped rows to a book; callbacks see it after each complete
    message and before each trade."""
    book = {"0": {}, "1": {}}
    current = None
    for row in itertools.chain(rows, [None]):
        key = None
        if row is not None and row["StreamType"] == "DIFFERENCE_DEPTH_STREAM":
            key = row["FinalUpdateId"]
        if current is not None and key != current:
            on_message and on_message(book, current)
            current = None
        if row is None:
            break
        kind = row["StreamType"]
        if kind == "TRADE_STREAM":
            on_trade and on_trade(book, row)
            continue
        current = key
        side = book[row["IsAsk"]]
        price = float(row["Price"])
        if float(row["Quantity"]) == 0:
            side.pop(price, None)
        else:
            side[price] = row["Quantity"]
    return book


@pytest.fixture(scope="module")
def recording(tmp_path_factory):
    out = tmp_path_factory.mktemp("recording")
    paths = gen.generate(out, market="all", layout="both", messages=MESSAGES,
                         levels=LEVELS, seed=7)
    files = {m: {kind: out / name for kind, name in file_names(m).items()} for m in MARKETS}
    assert sorted(paths) == sorted(p for m in MARKETS for p in files[m].values())
    return files


@pytest.fixture(scope="module")
def header_rows(recording):
    return {m: as_dicts(*read_csv(recording[m]["header"])) for m in MARKETS}


def test_loads_from_path_without_module_registration(tmp_path):
    # Callers load the file with importlib and do not always put it in
    # sys.modules first; the module must still import and run that way.
    module_spec = importlib.util.spec_from_file_location("generate_recording_unregistered", SCRIPT)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    paths = module.generate(tmp_path, market="spot", layout="header", messages=2, levels=3)
    assert [p.name for p in paths] == [file_names("spot")["header"]]


# --- determinism -----------------------------------------------------------

SMALL = dict(messages=60, levels=30)


@pytest.mark.parametrize("first, second, compared, equal", [
    (dict(seed=3), dict(seed=3), "all", True),
    (dict(seed=3), dict(seed=4), "header", False),
    (dict(seed=3, layout="header"), dict(seed=3, layout="both"), "header", True),
    (dict(seed=3, layout="positional"), dict(seed=3, layout="both"), "positional", True),
    (dict(seed=3, market="coin_m_futures"), dict(seed=3, market="all"), "all", True),
    (dict(seed=3, tag="a"), dict(seed=3, tag="b"), "all", True),
], ids=["same-args", "other-seed", "header-only", "positional-only", "one-market", "tag"])
def test_output_depends_only_on_seed(tmp_path, first, second, compared, equal):
    outputs = []
    for i, kwargs in enumerate((first, second)):
        kwargs = {"market": "all", "layout": "both", **SMALL, **kwargs}
        out = tmp_path / str(i)
        gen.generate(out, **kwargs)
        markets = MARKETS if kwargs["market"] == "all" else (kwargs["market"],)
        outputs.append((out, kwargs.get("tag", "sample"), markets))
    (out_a, tag_a, markets_a), (out_b, tag_b, markets_b) = outputs
    kinds = {"all": ("header", "depth", "trade", "snapshot"), "header": ("header",),
             "positional": ("depth", "trade", "snapshot")}[compared]
    for market in set(markets_a) & set(markets_b):
        for kind in kinds:
            a = (out_a / file_names(market, tag_a)[kind]).read_bytes()
            b = (out_b / file_names(market, tag_b)[kind]).read_bytes()
            assert (a == b) == equal, (market, kind)


@pytest.mark.parametrize("compress", ["gz", "zst"])
def test_compressed_output_is_the_same_whenever_it_is_written(tmp_path, monkeypatch, compress):
    if compress == "zst":
        pytest.importorskip("zstandard")
    import time

    written = []
    for run, now in enumerate((1_000_000_000.0, 1_700_000_000.0)):  # gzip headers hold a time unless told not to
        monkeypatch.setattr(time, "time", lambda now=now: now)
        paths = gen.generate(tmp_path / str(run), market="spot", layout="header", compress=compress, **SMALL)
        written.append([path.read_bytes() for path in paths])
    assert written[0] == written[1]


# --- file layout -----------------------------------------------------------

@pytest.mark.parametrize("market", MARKETS)
@pytest.mark.parametrize("kind", ["header", "depth", "trade", "snapshot"])
def test_header_row_and_cell_count(recording, market, kind):
    header, rows = read_csv(recording[market][kind])
    expected = HEADER if kind == "header" else POSITIONAL_HEADERS[(kind, market)]
    assert header == expected
    width = len(expected.split(","))
    assert rows, "no data rows"
    assert {len(row) for row in rows} == {width}
    if kind != "header":
        assert all(all(cell for cell in row) for row in rows), "positional rows have no empty cells"


@pytest.mark.parametrize("market", MARKETS)
def test_header_mapped_cells_per_row_kind(header_rows, market):
    seen = set()
    for row in header_rows[market]:
        kind = row["StreamType"]
        seen.add(kind)
        assert row["Market"] == MARKET_NAME[market]
        filled = {c for c in COLUMNS if row[c]}
        assert filled == FILLED[(kind, market)], kind
        if kind != "DEPTH_SNAPSHOT":
            consts = CONSTANTS[market]["trade" if kind == "TRADE_STREAM" else "depth"]
            assert {c: row[c] for c in consts} == consts
        if kind == "DEPTH_SNAPSHOT" and market == "coin_m_futures":
            assert row["Symbol"] == "BTCUSD_PERP"
    assert seen == {"DEPTH_SNAPSHOT", "DIFFERENCE_DEPTH_STREAM", "TRADE_STREAM"}


@pytest.mark.parametrize("market", MARKETS)
def test_prices_and_quantities_on_grid(recording, market):
    price_re, qty_re = (re.compile(p) for p in NUMBER_FORMATS[market])
    for kind in ("header", "depth", "trade", "snapshot"):
        for row in as_dicts(*read_csv(recording[market][kind])):
            if not row.get("Price"):
                continue
            assert price_re.fullmatch(row["Price"]), (kind, row["Price"])
            assert qty_re.fullmatch(row["Quantity"]), (kind, row["Quantity"])
            if row.get("IsAsk"):
                assert row["IsAsk"] in ("0", "1")
            if row.get("IsBuyerMarketMaker"):
                assert row["IsBuyerMarketMaker"] in ("0", "1")
                assert float(row["Quantity"]) > 0


# --- snapshot ----------------------------------------------------------------

def check_snapshot(rows, levels):
    snap = [r for r in rows if r["StreamType"] == "DEPTH_SNAPSHOT"]
    assert rows[:len(snap)] == snap, "snapshot rows come first"
    sides = [r["IsAsk"] for r in snap]
    assert sides == ["0"] * levels + ["1"] * levels, "bids, then asks, N levels each"
    bids = [float(r["Price"]) for r in snap[:levels]]
    asks = [float(r["Price"]) for r in snap[levels:]]
    assert all(a > b for a, b in zip(bids, bids[1:])), "bids strictly falling"
    assert all(a < b for a, b in zip(asks, asks[1:])), "asks strictly rising"
    assert bids[0] < asks[0], "crossed or locked"
    assert all(float(r["Quantity"]) > 0 for r in snap)
    assert len({r["TimestampOfReceive"] for r in snap}) == 1


@pytest.mark.parametrize("market", MARKETS)
def test_snapshot_sorted_not_crossed(header_rows, market):
    check_snapshot(header_rows[market], LEVELS)


@pytest.mark.parametrize("market, levels", [("spot", 5000), ("usd_m_futures", 1),
                                            ("coin_m_futures", 2)])
def test_snapshot_depth_is_configurable(tmp_path, market, levels):
    gen.generate(tmp_path, market=market, layout="header", messages=150, levels=levels, seed=2)
    rows = as_dicts(*read_csv(tmp_path / file_names(market)["header"]))
    check_snapshot(rows, levels)
    crossed = []
    replay(rows, on_message=lambda book, msg: (max(book["0"]) >= min(book["1"])
                                                and crossed.append(msg)))
    assert crossed == []


# --- update ids, times --------------------------------------------------------

@pytest.mark.parametrize("market", MARKETS)
def test_update_ids_run_without_gaps(recording, header_rows, market):
    messages = depth_messages(header_rows[market])
    assert len(messages) == MESSAGES
    snap = as_dicts(*read_csv(recording[market]["snapshot"]))
    previous_final = int(snap[0]["LastUpdateId"])
    futures = market != "spot"
    for msg in messages:
        ids = {(r["FirstUpdateId"], r["FinalUpdateId"], r["FinalUpdateIdInLastStream"],
                r["EventTime"], r["TransactionTime"], r["TimestampOfReceive"]) for r in msg}
        assert len(ids) == 1, "one message's rows share ids and times"
        first, final = int(msg[0]["FirstUpdateId"]), int(msg[0]["FinalUpdateId"])
        assert first == previous_final + 1
        assert final >= first + len(msg) - 1
        if futures:
            assert int(msg[0]["FinalUpdateIdInLastStream"]) == previous_final
        previous_final = final
        sides = [r["IsAsk"] for r in msg]
        assert sides == sorted(sides), "bids before asks"
        prices = [(r["IsAsk"], r["Price"]) for r in msg]
        assert len(set(prices)) == len(prices), "a price twice in one message"


@pytest.mark.parametrize("market", MARKETS)
def test_times_rise_and_trail_event_time(header_rows, market):
    rows = header_rows[market]
    received = [int(r["TimestampOfReceive"]) for r in rows]
    assert received == sorted(received)
    live = [r for r in rows if r["StreamType"] != "DEPTH_SNAPSHOT"]
    event = [int(r["EventTime"]) for r in live]
    assert event == sorted(event)
    for r in live:
        lag = int(r["EventTime"]) - int(r["TimestampOfReceive"])
        assert 1000 <= lag <= 1300
        if r["TransactionTime"]:
            assert int(r["TransactionTime"]) <= int(r["EventTime"])
    trade_ids = [int(r["TradeId"]) for r in live if r["TradeId"]]
    assert trade_ids == list(range(trade_ids[0], trade_ids[0] + len(trade_ids)))


# --- both layouts hold the same events ------------------------------------------

@pytest.mark.parametrize("market", MARKETS)
@pytest.mark.parametrize("kind, stream_type", [("depth", "DIFFERENCE_DEPTH_STREAM"),
                                               ("trade", "TRADE_STREAM"),
                                               ("snapshot", "DEPTH_SNAPSHOT")])
def test_positional_files_carry_header_mapped_events(recording, header_rows, market, kind,
                                                     stream_type):
    header, rows = read_csv(recording[market][kind])
    positional = as_dicts(header, rows)
    mapped = [r for r in header_rows[market] if r["StreamType"] == stream_type]
    shared = [c for c in header.split(",") if c in COLUMNS]
    assert {"Price", "Quantity"} <= set(shared)
    assert [[r[c] for c in shared] for r in positional] == [[r[c] for c in shared] for r in mapped]


# --- replaying the book ----------------------------------------------------------------

@pytest.mark.parametrize("market", MARKETS)
def test_replay_never_crossed_and_trades_at_best(header_rows, market):
    problems = []
    stats = {"rows": 0, "zero": 0, "absent": 0, "trades": 0}

    traded = {}     # (side, price) -> quantity traded since the last message

    def on_message(book, msg_id):
        traded.clear()
        if not book["0"] or not book["1"]:
            problems.append((msg_id, "empty side"))
        elif max(book["0"]) >= min(book["1"]):
            problems.append((msg_id, max(book["0"]), min(book["1"])))

    def on_trade(book, row):
        stats["trades"] += 1
        best = max(book["0"]) if row["IsBuyerMarketMaker"] == "1" else min(book["1"])
        if float(row["Price"]) != best:
            problems.append(("trade", row["TradeId"], row["Price"], best))
        side = "0" if row["IsBuyerMarketMaker"] == "1" else "1"
        total = traded[side, best] = traded.get((side, best), 0.0) + float(row["Quantity"])
        if total >= float(book[side][best]):
            problems.append(("trades take the whole level", row["TradeId"]))

    rows = header_rows[market]
    # Count deletions of prices that are not in the book while replaying.
    book_state = {"0": set(), "1": set()}
    for r in rows:
        if r["StreamType"] == "DEPTH_SNAPSHOT":
            book_state[r["IsAsk"]].add(r["Price"])
        elif r["StreamType"] == "DIFFERENCE_DEPTH_STREAM":
            stats["rows"] += 1
            side = book_state[r["IsAsk"]]
            if float(r["Quantity"]) == 0:
                stats["zero"] += 1
                stats["absent"] += r["Price"] not in side
                side.discard(r["Price"])
            else:
                side.add(r["Price"])

    replay(rows, on_message=on_message, on_trade=on_trade)
    assert problems == []
    assert 0.15 <= stats["zero"] / stats["rows"] <= 0.5
    assert stats["absent"] / stats["rows"] >= 0.02, "few removals of prices the book lacks"
    assert 0.003 <= stats["trades"] / (stats["rows"] + stats["trades"]) <= 0.1
    sides = {r["IsBuyerMarketMaker"] for r in rows if r["StreamType"] == "TRADE_STREAM"}
    assert sides == {"0", "1"}


# --- amount of output, command line ----------------------------------------------------------

@pytest.mark.parametrize("market", MARKETS)
def test_size_target_is_met_closely(tmp_path, market):
    target = 300_000
    gen.generate(tmp_path, market=market, layout="header", size_bytes=target, levels=200)
    size = (tmp_path / file_names(market)["header"]).stat().st_size
    assert target <= size <= target + 20_000


@pytest.mark.parametrize("text, size", [("123", 123), ("64KB", 64 << 10), ("5MB", 5 << 20),
                                        ("5mb", 5 << 20), ("1.5GB", 3 << 29), ("2M", 2 << 20)])
def test_parse_size(text, size):
    assert gen.parse_size(text) == size


@pytest.mark.parametrize("text", ["", "MB", "-1MB", "5XB", "0", "5 M B"])
def test_parse_size_rejects(text):
    with pytest.raises(ValueError):
        gen.parse_size(text)


@pytest.mark.parametrize("args, kinds", [
    (["--market", "coin_m_futures", "--layout", "positional", "--messages", "20"],
     {"coin_m_futures": ["depth", "trade", "snapshot"]}),
    (["--market", "spot", "--layout", "header", "--size", "64KB"], {"spot": ["header"]}),
    (["--layout", "header", "--messages", "5", "--tag", "t1"],
     {m: ["header"] for m in MARKETS}),
])
def test_cli_writes_and_prints_paths(tmp_path, args, kinds):
    out = tmp_path / "out"
    done = subprocess.run([sys.executable, str(SCRIPT), str(out), "--levels", "20", *args],
                          capture_output=True, text=True, check=True)
    tag = args[args.index("--tag") + 1] if "--tag" in args else "sample"
    expected = [str(out / file_names(m, tag)[k]) for m, ks in kinds.items() for k in ks]
    assert done.stdout.splitlines() == expected
    assert sorted(p.name for p in out.iterdir()) == sorted(pathlib.Path(p).name for p in expected)


@pytest.mark.parametrize("args", [
    ["--size", "1MB", "--messages", "3"],
    ["--size", "lots"],
    ["--market", "bonds"],
    ["--levels", "0"],
    ["--days", "0"],
])
def test_cli_rejects_bad_arguments(tmp_path, args):
    done = subprocess.run([sys.executable, str(SCRIPT), str(tmp_path / "out"), *args],
                          capture_output=True, text=True)
    assert done.returncode == 2
    assert not (tmp_path / "out").exists() or not any((tmp_path / "out").iterdir())


@pytest.mark.parametrize("tag, days, tags", [
    ("20240808", 3, ["20240808", "20240809", "20240810"]),
    ("20240229", 2, ["20240229", "20240301"]),
    ("20241399", 2, ["20241399-1", "20241399-2"]),   # not a date
    ("sample", 2, ["sample-1", "sample-2"]),
    ("sample", 1, ["sample"]),
])
def test_day_tags(tag, days, tags):
    assert gen.day_tags(tag, days) == tags


@pytest.mark.parametrize("market", MARKETS)
def test_days_continue_one_recording(tmp_path, market):
    """Daily files are one recording cut at message boundaries: joined without
    their later header rows they are the bytes of the same recording written
    whole, in both layouts, and only the first day has a snapshot."""
    gen.generate(tmp_path / "whole", market=market, messages=3 * 40, levels=50, tag="20240808")
    paths = gen.generate(tmp_path / "days", market=market, messages=40, levels=50,
                         tag="20240808", days=3)
    tags = gen.day_tags("20240808", 3)
    assert [p.name for p in paths] == [
        file_names(market, t)[k] for t in tags
        for k in (("header", "depth", "trade", "snapshot") if t == tags[0]
                  else ("header", "depth", "trade"))]
    for kind in ("header", "depth", "trade"):
        whole = (tmp_path / "whole" / file_names(market, "20240808")[kind]).read_text()
        days = [(tmp_path / "days" / file_names(market, t)[kind]).read_text() for t in tags]
        assert whole.splitlines(True)[0] == days[1].splitlines(True)[0]
        assert days[0] + "".join(d.split("\n", 1)[1] for d in days[1:]) == whole
    for t in tags[1:]:
        assert "SNAPSHOT" not in (tmp_path / "days" / file_names(market, t)["header"]).read_text()
