"""OrderBook built by hand: the level rule, the views, entry lifetimes and the dump."""

import gc
import math
import weakref

import pytest

from tessaline import OrderBook, OrderBookEntry


def entry(price, quantity=1.0, is_ask=False, symbol="BTCUSDT"):
    e = OrderBookEntry()
    e.price, e.quantity, e.is_ask, e.symbol = price, quantity, is_ask, symbol
    return e


def prices(side):
    return [level.price for level in side]


@pytest.mark.parametrize("start, change, bids_after", [
    ([10, 9, 8], (9, 0.0), [10, 8]),                 # removal
    ([10, 8], (8.5, 2.0), [10, 8.5, 8]),             # insertion in the middle
    ([10, 9, 8], (7.5, 0.0), [10, 9, 8]),            # removing an absent price
    ([], (5, 0.0), []),                              # removing from an empty side
    ([10, 9, 8], (9, -0.0), [10, 8]),                # -0.0 removes too
    ([10, 9], (11, 1.0), [11, 10, 9]),               # new best bid
])
def test_bid_side_rule(start, change, bids_after):
    book = OrderBook()
    for price in start:
        book.add_order(entry(price))
    book.add_order(entry(change[0], change[1]))
    assert prices(book.bids) == bids_after
    assert book.asks == []


@pytest.mark.parametrize("start, added, asks_after", [
    ([11, 12], 10, [10, 11, 12]),
    ([11, 12], 13, [11, 12, 13]),
    ([11, 12], 11.5, [11, 11.5, 12]),
])
def test_ask_side_is_ascending(start, added, asks_after):
    book = OrderBook()
    for price in start + [added]:
        book.add_order(entry(price, is_ask=True))
    assert prices(book.asks) == asks_after


def test_replacement_keeps_count_and_shows_new_entry():
    book = OrderBook()
    first, second = entry(10, 1.0), entry(10, 4.0)
    book.add_order(first)
    book.add_order(second)
    assert len(book.bids) == 1
    assert book.bids[0] is second
    assert book.bids[0].quantity == 4.0


def test_nan_quantity_inserts_and_nan_price_never_matches():
    book = OrderBook()
    book.add_order(entry(10, math.nan))
    assert len(book.bids) == 1
    book.add_order(entry(math.nan, 1.0))    # inserted at the front
    assert math.isnan(book.bids[0].price)
    book.add_order(entry(math.nan, 0.0))    # matches nothing
    assert len(book.bids) == 2


def test_crossed_bid_stays_on_bid_side():
    book = OrderBook()
    book.add_order(entry(100, is_ask=True))
    book.add_order(entry(101, is_ask=False))
    assert prices(book.asks) == [100]
    assert prices(book.bids) == [101]


def test_views_are_the_added_objects_and_read_only():
    book = OrderBook()
    e = entry(100, 2.0, is_ask=True)
    book.add_order(e)
    assert book.asks[0] is e
    assert book.bids == []
    e.quantity = 9.0                         # seen through the book, level not moved
    assert book.asks[0].quantity == 9.0
    with pytest.raises(AttributeError):
        book.asks = []


@pytest.mark.parametrize("call", [
    lambda book: book.add_order(None),
    lambda book: book.add_order(entry=entry(1)),
    lambda book: book.add_order(5),
])
def test_add_order_argument_errors(call):
    book = OrderBook()
    with pytest.raises(TypeError):
        call(book)
    assert book.asks == [] and book.bids == []


def test_entries_live_as_long_as_the_book():
    book = OrderBook()

    def add(price):
        e = entry(price, 3.0, symbol="ETHUSDT")
        book.add_order(e)
        return weakref.ref(e)

    refs = [add(10), add(9)]
    book.add_order(entry(9, 0.0))            # removed levels stay alive too
    gc.collect()
    assert all(ref() is not None for ref in refs)
    assert prices(book.bids) == [10]
    assert book.bids[0].symbol == "ETHUSDT"
    del book
    gc.collect()
    assert all(ref() is None for ref in refs)


def test_reading_views_does_not_pin_the_book():
    book = OrderBook()
    book.add_order(entry(10, 1.0))
    level = book.bids[0]
    book_ref = weakref.ref(book)
    del book
    gc.collect()
    assert book_ref() is None                # no cycle between book and entries
    assert level.price == 10                 # the entry owns its record


RED, GREEN, RESET = "\x1b[31m", "\x1b[32m", "\x1b[0m"


def test_dump_bytes(capfd):
    book = OrderBook()
    for price, quantity in [(101.0, 3.0), (102.5, 0.25)]:
        book.add_order(entry(price, quantity, is_ask=True))
    for price, quantity in [(100.0, 1.0), (1234567.0, 0.0000001)]:
        book.add_order(entry(price, quantity))
    book.print_order_book()
    out, err = capfd.readouterr()
    assert err == ""
    assert out == (
        "ORDERBOOK:\n"
        f"{RED}Asks (odwrotnie):{RESET}\n"
        f"{RED}SYMBOL: BTCUSDT Price: 102.5 Quantity: 0.25 IsAsk: 1{RESET}\n"
        f"{RED}SYMBOL: BTCUSDT Price: 101 Quantity: 3 IsAsk: 1{RESET}\n"
        f"{GREEN}Bids:{RESET}\n"
        f"{GREEN}SYMBOL: BTCUSDT Price: 1.23457e+06 Quantity: 1e-07 IsAsk:0{RESET}\n"
        f"{GREEN}SYMBOL: BTCUSDT Price: 100 Quantity: 1 IsAsk:0{RESET}\n"
        "\n\n"
    )


def test_dump_of_empty_book(capfd):
    OrderBook().print_order_book()
    out, _ = capfd.readouterr()
    assert out == f"ORDERBOOK:\n{RED}Asks (odwrotnie):{RESET}\n{GREEN}Bids:{RESET}\n\n\n"


def test_docstrings():
    assert OrderBook.add_order.__doc__.endswith("Dodaje lub usuwa zlecenie\n")
    assert "arg0: tessaline.OrderBookEntry" in OrderBook.add_order.__doc__
    assert OrderBook.print_order_book.__doc__.endswith("Wypisuje stan orderbooka\n")
