"""Builds a small order book from OrderBookEntry objects, prints it and reads
its best levels."""

import tessaline


def level(price: float, quantity: float, is_ask: bool) -> tessaline.OrderBookEntry:
    entry = tessaline.OrderBookEntry()
    entry.symbol = "BTCUSDT"
    entry.price = price
    entry.quantity = quantity
    entry.is_ask = is_ask
    return entry


def main() -> None:
    book = tessaline.OrderBook()
    for price, quantity in [(61800.3, 1.5), (61800.4, 0.2), (61801.0, 3.0)]:
        book.add_order(level(price, quantity, is_ask=True))
    for price, quantity in [(61800.2, 2.9), (61800.1, 0.7), (61799.5, 4.1)]:
        book.add_order(level(price, quantity, is_ask=False))
    book.add_order(level(61800.4, 0.0, is_ask=True))  # quantity 0 removes the level

    book.print_order_book()
    best_ask, best_bid = book.asks[0], book.bids[0]
    print(f"best ask {best_ask.price} x {best_ask.quantity}, best bid {best_bid.price} x {best_bid.quantity}")
    print(f"spread {best_ask.price - best_bid.price:.1f}, {len(book.asks)} asks, {len(book.bids)} bids")


if __name__ == "__main__":
    main()
