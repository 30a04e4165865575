/*
 * Results are reshaped for display in two ways. Finished lists of fills, records, trades and
 * statistics go through columns_of, which pairs each field of the target's field table with a
 * getter and copies values without scaling. Orders and book depth are read straight from a
 * Backtest, and there ticks and lots are multiplied into prices and quantities. NaN marks a value
 * that does not exist.
 */
#include "backtest/result_columns.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <tuple>

namespace tessaline::backtest {

namespace {

// The one column builder: column k of `Columns` (in its field table's
// order) holds getter k's value of each row, written row by row.
template <class Columns, class Row, class... Get>
Columns columns_of(const std::vector<Row>& rows, Get... get) {
    Columns out;
    out.rows = rows.size();
    const auto columns = fields_of(std::type_identity<Columns>{}).fields;
    // Only the count is checked. Getters pair with columns by position, so two swapped getters of
    // compatible types would still compile and fill the wrong columns.
    static_assert(std::tuple_size_v<decltype(columns)> == sizeof...(Get), "one getter per column");
    std::apply(
        [&](const auto&... column) {
            (std::invoke(column.get, out).reserve(rows.size()), ...);
            // Cells are written by index into storage that was only reserved, so the row count
            // travels in out.rows. The fold writes one whole row before moving to the next.
            for (std::size_t i = 0; i < rows.size(); ++i)
                ((std::invoke(column.get, out)[i] = std::invoke(get, rows[i])), ...);
        },
        columns);
    return out;
}

std::int8_t side_code(Side side) { return side == Side::Buy ? 0 : 1; }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The views point at string literals, so they stay valid after the return.
std::string_view status_text(OrderStatus status) {
    switch (status) {
        case OrderStatus::Sent: return "sent";
        case OrderStatus::Open: return "open";
        case OrderStatus::PartiallyFilled: return "partially_filled";
        case OrderStatus::Filled: return "filled";
        case OrderStatus::Cancelled: return "cancelled";
        case OrderStatus::Expired: return "expired";
    }
    return "";
}

}  // namespace

// Most fields are what the strategy has been told, but queue_ahead comes from the order's state at
// the exchange and may run ahead of the reported status. The mean price divides ticks × lots by
// lots: 2 lots at 100 and 1 at 103 give 303 / 3 = 101 ticks, then times the tick size. The test
// for a positive quantity avoids 0 / 0.
std::vector<OrderRow> order_rows(const Backtest& backtest) {
    const StrategyState& strategy = backtest.strategy();
    const double tick = backtest.tick_size();
    const double lot = backtest.lot_size();
    std::vector<OrderRow> rows;
    rows.reserve(strategy.listed().size());
    for (const std::uint32_t slot : strategy.listed()) {
        const Order& order = strategy.order(slot);
        const bool limit = order.kind == OrderKind::Limit;
        rows.push_back(OrderRow{
            order.id,
            status_text(order.status),
            order.side == Side::Buy ? "buy" : "sell",
            limit ? "limit" : "market",
            limit ? order.price * tick : kNaN,
            order.quantity * lot,
            order.reported_leaves * lot,
            order.executed_quantity * lot,
            order.executed_quantity > 0.0 ? order.executed_value / order.executed_quantity * tick : kNaN,
            order.stage == Order::Stage::Resting ? order.queue.ahead * lot : kNaN,
            order.cancel_sent,
            order.sent_time,
            order.update_time,
        });
    }
    return rows;
}

// Each of the four rows is `levels` long and stored one after another. With 5 levels, bid level 1
// has its price at 2 * 5 + 1 = 11 and its quantity at 16. Both sides are written for each level,
// known or not, so no reserved cell is left unset.
ColumnBuffer<double> depth_block(const Backtest& backtest, std::size_t levels) {
    ColumnBuffer<double> block;
    block.reserve(4 * levels);
    const TickBook& book = backtest.view();
    for (std::size_t i = 0; i < levels; ++i) {
        for (const Side side : {Side::Sell, Side::Buy}) {
            const std::size_t first = side == Side::Sell ? 0 : 2;
            const bool known = i < book.levels(side);
            block[first * levels + i] = known ? book.price(side, i) * backtest.tick_size() : kNaN;
            block[(first + 1) * levels + i] = known ? book.quantity(side, i) * backtest.lot_size() : kNaN;
        }
    }
    return block;
}

FillColumns fill_columns(const std::vector<FillRow>& fills) {
    using F = FillRow;
    // Getters follow the order of FillColumns' field table; side needs a function because the enum
    // becomes a number.
    return columns_of<FillColumns>(
        fills, &F::order_id, [](const F& fill) { return side_code(fill.side); }, &F::price, &F::quantity, &F::maker,
        &F::fee, &F::exchange_time, &F::local_time, &F::position, &F::balance);
}

RecordColumns record_columns(const std::vector<StepRecord>& records) {
    using R = StepRecord;
    return columns_of<RecordColumns>(records, &R::local_time, &R::best_bid, &R::best_ask, &R::position, &R::balance,
                                     &R::fees, &R::equity, &R::open_orders);
}

TradeColumns trade_columns(const std::vector<SeenTrade>& trades) {
    using T = SeenTrade;
    // Price and quantity were already scaled when show_unit stored the trade, so no tick or lot
    // size is applied here.
    return columns_of<TradeColumns>(trades, &T::exchange_time, &T::local_time, &T::price, &T::quantity,
                                    [](const T& trade) { return side_code(trade.aggressor); });
}

StatColumns stat_columns(const std::vector<BacktestStats>& stats) {
    using S = BacktestStats;
    // A new statistic needs its getter here at the same place as in StatColumns' field table.
    return columns_of<StatColumns>(stats, &S::net_pnl, &S::gross_pnl, &S::fees, &S::funding, &S::fills, &S::maker_share,
                                   &S::traded_quantity, &S::traded_value, &S::largest_position, &S::max_drawdown,
                                   &S::sharpe);
}

SweepFillColumns sweep_fill_rows(const std::vector<std::uint32_t>& fill_rows) {
    // Widening to the column's signed 64-bit type keeps each 32-bit row number exact.
    return columns_of<SweepFillColumns>(fill_rows, [](std::uint32_t row) { return std::int64_t{row}; });
}

}  // namespace tessaline::backtest
