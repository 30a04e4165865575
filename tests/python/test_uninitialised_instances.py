"""Instances made by `Class.__new__(Class)` without `__init__`: their native
value was never constructed, so every method, property and argument use
raises TypeError instead of reading raw memory."""

import pytest

from tessaline import (
    FinalOrderBookSnapshot,
    OrderBook,
    OrderBookEntry,
    OrderBookMetrics,
    OrderBookMetricsEntry,
    OrderBookSessionSimulator,
)


def bare(cls):
    return cls.__new__(cls)


@pytest.mark.parametrize("cls, use", [
    (OrderBookEntry, lambda e: e.price),
    (OrderBookEntry, lambda e: e.symbol),
    (OrderBookEntry, lambda e: setattr(e, "quantity", 1.0)),
    (OrderBookEntry, repr),
    (OrderBookEntry, lambda e: e.to_list()),
    (OrderBookEntry, lambda e: e.field_names),
    (OrderBook, lambda b: b.add_order(OrderBookEntry())),
    (OrderBook, lambda b: b.asks),
    (OrderBook, lambda b: b.bids),
    (OrderBook, lambda b: b.print_order_book()),
    (FinalOrderBookSnapshot, repr),
    (FinalOrderBookSnapshot, lambda s: s.bids),
    (FinalOrderBookSnapshot, lambda s: s.asks),
    (OrderBookMetricsEntry, lambda e: e.gap),
    (OrderBookMetricsEntry, lambda e: e.is_aggressor_ask),
    (OrderBookMetrics, lambda m: m.entries),
    (OrderBookMetrics, lambda m: m.to_csv("/nonexistent-dir/never-written.csv")),
    (OrderBookSessionSimulator, lambda s: s.compute_backtest("/nonexistent.csv", [])),
    (OrderBookSessionSimulator, lambda s: s.compute_variables("/nonexistent.csv", [])),
    (OrderBookSessionSimulator, lambda s: s.compute_final_depth_snapshot("/nonexistent.csv")),
])
def test_every_member_refuses_an_instance_without_init(cls, use):
    instance = bare(cls)
    with pytest.raises(TypeError, match="not initialised"):
        use(instance)
    del instance  # and dropping it frees nothing that was never made


def test_an_entry_without_init_is_refused_as_an_argument():
    book = OrderBook()
    with pytest.raises(TypeError, match="not initialised"):
        book.add_order(bare(OrderBookEntry))
    assert book.asks == [] and book.bids == []


def test_init_afterwards_makes_the_instance_usable():
    entry = bare(OrderBookEntry)
    entry.__init__()
    entry.price, entry.quantity = 5.0, 1.0
    assert entry.price == 5.0
    book = bare(OrderBook)
    book.__init__()
    book.add_order(entry)
    assert book.bids == [entry]
