"""Small header-mapped recordings for the check, written message by message.

A recording is a list of items, each one or more rows:

* ``Snap(levels)``: a DEPTH_SNAPSHOT, one row per (is_ask, price, quantity);
* ``Msg(first, final, levels, prev=None)``: one depth message, its levels as
  (is_ask, price, quantity); ``prev`` is FinalUpdateIdInLastStream (futures);
* ``Trade(trade_id)``;
* a plain ``str``: a line written as it stands.

Every row gets the next TimestampOfReceive (1000, 1010, ...) unless the item
says otherwise, and EventTime = receive - 5. ``lines_of`` tells at which line
each item's first row lands (the header is line 1).
"""

from __future__ import annotations

import pathlib
from dataclasses import dataclass

from csv_fixtures import HEADER


@dataclass
class Snap:
    levels: list
    receive: int | None = None


@dataclass
class Msg:
    first: int
    final: int
    levels: list
    prev: int | None = None
    receive: int | None = None
    symbol: str = "BTCUSDT"


@dataclass
class Trade:
    trade_id: int
    receive: int | None = None
    symbol: str = "BTCUSDT"


def _rows(item, market: str, receive: int) -> list[str]:
    if isinstance(item, str):
        return [item]
    futures = market != "SPOT"
    if isinstance(item, Snap):
        return [",".join(["DEPTH_SNAPSHOT", market, str(receive), "", "", "", "7" if futures else "", "", "", "", "",
                          "1" if is_ask else "0", str(price), str(quantity), "", "", "", "", ""])
                for is_ask, price, quantity in item.levels]
    if isinstance(item, Msg):
        prev = "" if not futures else str(item.prev if item.prev is not None else item.first - 1)
        return [",".join(["DIFFERENCE_DEPTH_STREAM", market, str(receive), "s@depth", "depthUpdate",
                          str(receive - 5), "7" if futures else "", item.symbol, str(item.first), str(item.final),
                          prev, "1" if is_ask else "0", str(price), str(quantity), "", "", "", "", ""])
                for is_ask, price, quantity in item.levels]
    if isinstance(item, Trade):
        return [",".join(["TRADE_STREAM", market, str(receive), "s@trade", "trade", str(receive - 5), "7",
                          item.symbol, "", "", "", "", "100.0", "0.5", "", str(item.trade_id), "1", "True",
                          "MARKET"])]
    raise TypeError(item)


def write_recording(path: pathlib.Path, items, market: str = "SPOT") -> str:
    lines = [HEADER]
    receive = 1000
    for item in items:
        own = getattr(item, "receive", None)
        lines += _rows(item, market, own if own is not None else receive)
        receive += 10
    path.write_text("\n".join(lines) + "\n")
    return str(path)


def lines_of(items) -> list[int]:
    """The line of each item's first row."""
    line = 2
    out = []
    for item in items:
        out.append(line)
        line += 1 if isinstance(item, (str, Trade)) else len(item.levels)
    return out


def book_levels(bid: float, ask: float) -> list:
    """One message's worth of levels: a bid, then an ask."""
    return [(False, bid, 1.0), (True, ask, 1.0)]


def clean_items(market: str = "SPOT", messages: int = 6) -> list:
    """A snapshot, then depth messages with trades between them; no faults.

    SPOT ids run 101-102, 103-104, ...; futures messages name the previous
    message's final id as their FinalUpdateIdInLastStream and skip ids, as the
    exchange's do (101-105, 109-115, ...)."""
    items: list = [Snap([(False, 99.0, 2.0), (False, 98.0, 2.0), (True, 101.0, 2.0), (True, 102.0, 2.0)])]
    first, previous_final = 101, 100
    for n in range(messages):
        final = first + 1 if market == "SPOT" else first + 4
        items.append(Msg(first, final, book_levels(97.0 - n, 103.0 + n), prev=previous_final))
        items.append(Trade(500 + n))
        previous_final = final
        first = final + 1 if market == "SPOT" else final + 3
    return items
