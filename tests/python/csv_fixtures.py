"""Small market-data CSV files for the replay tests, written from readable tuples.

A header-mapped session is a list of events:

* ``("snap", is_ask, price, quantity)``: a DEPTH_SNAPSHOT level;
* ``("depth", is_ask, price, quantity)``: a DIFFERENCE_DEPTH_STREAM level;
* ``("trade", buyer_is_maker)``: a TRADE_STREAM row;
* a plain ``str``: written as it stands (a comment, an undecodable row).

Every event is USD_M_FUTURES unless a ``market=`` is given to ``session_csv``.
Prices and quantities are written with ``repr`` unless they are already text.
"""

from __future__ import annotations

import pathlib

HEADER = (
    "StreamType,Market,TimestampOfReceive,Stream,EventType,EventTime,TransactionTime,Symbol,"
    "FirstUpdateId,FinalUpdateId,FinalUpdateIdInLastStream,IsAsk,Price,Quantity,PSUnknownField,"
    "TradeId,IsBuyerMarketMaker,MUnknownParameter,XUnknownParameter"
)

ALL_VARIABLES = [
    "bestAsk", "bestBid", "midPrice", "bestVolumeImbalance",
    "queueImbalance", "volumeImbalance", "gap", "isAggressorAsk",
]


def _text(value) -> str:
    return value if isinstance(value, str) else repr(value)


def session_row(event, market: str = "USD_M_FUTURES", symbol: str = "BTCUSDT") -> str:
    if isinstance(event, str):
        return event
    kind = event[0]
    if kind == "snap":
        _, is_ask, price, quantity = event
        cells = ["DEPTH_SNAPSHOT", market, "1", "", "", "", "5", "", "", "", "",
                 "1" if is_ask else "0", _text(price), _text(quantity), "", "", "", "", ""]
    elif kind == "depth":
        _, is_ask, price, quantity = event
        cells = ["DIFFERENCE_DEPTH_STREAM", market, "2", "btcusdt@depth", "depthUpdate", "3", "4", symbol,
                 "10", "11", "9", "1" if is_ask else "0", _text(price), _text(quantity), "BTCUSD", "", "", "", ""]
    elif kind == "trade":
        _, buyer_is_maker = event
        cells = ["TRADE_STREAM", market, "3", "btcusdt@trade", "trade", "4", "5", symbol, "", "", "", "",
                 "100.5", "0.1", "", "77", "1" if buyer_is_maker else "0", "True", "MARKET"]
    else:
        raise ValueError(f"unknown event kind {kind!r}")
    return ",".join(cells)


def session_csv(path: pathlib.Path, events, market: str = "USD_M_FUTURES") -> str:
    """Writes a header-mapped file of `events` at `path`; returns the path as text."""
    lines = [HEADER] + [session_row(event, market) for event in events]
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return str(path)


def instruments_csv(path: pathlib.Path, rows) -> str:
    """Writes a header-mapped file of several instruments: `rows` are
    (market, symbol, event) in file order (a snapshot level carries no symbol)."""
    lines = [HEADER] + [session_row(event, market, symbol) for market, symbol, event in rows]
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return str(path)


def book_events(asks, bids, kind: str = "snap"):
    """Level events for (price, quantity) pairs of each side, asks first."""
    return [(kind, True, p, q) for p, q in asks] + [(kind, False, p, q) for p, q in bids]


def positional_csv(directory: pathlib.Path, name: str, rows) -> str:
    """Writes a positional file `name` (its name gives the layout): a header, then `rows` as lines."""
    path = directory / name
    path.write_text("header\n" + "".join(row + "\n" for row in rows), encoding="utf-8")
    return str(path)


def usd_m_depth_row(is_ask: bool, price, quantity, receive: int = 1, symbol: str = "BTCUSDT") -> str:
    """One USD_M_FUTURES depth-update row in the positional layout."""
    return (f"{receive},btcusdt@depth,depthUpdate,{receive + 1},{receive + 2},{symbol},"
            f"10,11,9,{1 if is_ask else 0},{_text(price)},{_text(quantity)}")
