"""The plain twin of tessaline.sweep's quoting schedule: the same schedule
written as a Python loop over tessaline.Backtest, one strategy per run. The
sweep must give exactly its fills, records and statistics."""

from __future__ import annotations

import math

import tessaline

ENDED = ("filled", "cancelled", "expired")


def quote_loop(path, *, every, bid_offset, ask_offset, qty, max_position, skew=0.0, reference="mid",
               queue="risk_averse", **backtest_arguments):
    """Runs one strategy of the schedule; returns the Backtest's result."""
    bt = tessaline.Backtest(path, queue=queue, **backtest_arguments)
    tick = backtest_arguments["tick_size"]
    lot = backtest_arguments["lot_size"]
    quantity = math.floor(qty / lot + 0.5) * lot  # the order's quantity, rounded to lots as the core rounds
    step = 0
    while bt.elapse(every):
        position = bt.position
        if isinstance(reference, str):
            value = (bt.best_bid + bt.best_ask) / 2
        else:
            value = reference[step] if step < len(reference) else math.nan
        step += 1
        live = {order.order_id: order for order in bt.orders
                if order.status not in ENDED and not order.cancel_sent}
        known = not math.isnan(value)
        wants = (
            (1, True, known and position + quantity <= max_position,
             lambda: math.floor((value - bid_offset - skew * position) / tick)),
            (2, False, known and position - quantity >= -max_position,
             lambda: math.ceil((value + ask_offset - skew * position) / tick)),
        )
        for order_id, buy, wanted, ticks in wants:
            price = ticks() * tick if wanted else math.nan
            order = live.get(order_id)
            if order is not None and wanted and order.price == price and order.quantity == quantity:
                continue  # unchanged: it keeps its place in the queue
            if order is not None:
                bt.cancel(order_id)
            if wanted:
                (bt.buy if buy else bt.sell)(order_id, price, qty, tif="GTX")
    return bt.result()
