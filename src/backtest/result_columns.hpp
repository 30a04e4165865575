#pragma once
// A simulation's results as they are shown, in prices and quantities (not
// ticks and lots): the fills, the step records and the trades the strategy
// saw as columns, one per field, each filled into a ColumnBuffer that whoever
// shows them takes over whole (the bindings adopt them as NumPy arrays, as
// they do the replay's columns); the strategy's orders and the book's depth
// as it sees them; the field tables that name them all.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "backtest/backtest.hpp"
#include "backtest/backtest_result.hpp"
#include "common/field_table.hpp"
#include "replay/engine/column_buffer.hpp"

namespace tessaline::backtest {

struct FillColumns {
    std::size_t rows = 0;
    ColumnBuffer<std::int64_t> order_id;
    ColumnBuffer<std::int8_t> side;  // 0 buy, 1 sell
    ColumnBuffer<double> price;
    ColumnBuffer<double> quantity;
    ColumnBuffer<bool> maker;
    ColumnBuffer<double> fee;
    ColumnBuffer<std::int64_t> exchange_time;
    ColumnBuffer<std::int64_t> local_time;
    ColumnBuffer<double> position;
    ColumnBuffer<double> balance;
};

struct RecordColumns {
    std::size_t rows = 0;
    ColumnBuffer<std::int64_t> local_time;
    ColumnBuffer<double> best_bid;
    ColumnBuffer<double> best_ask;
    ColumnBuffer<double> position;
    ColumnBuffer<double> balance;
    ColumnBuffer<double> fees;
    ColumnBuffer<double> equity;
    ColumnBuffer<std::int64_t> open_orders;
};

// A sweep's statistics, one row per strategy and queue model.
struct StatColumns {
    std::size_t rows = 0;
    ColumnBuffer<double> net_pnl;
    ColumnBuffer<double> gross_pnl;
    ColumnBuffer<double> fees;
    ColumnBuffer<double> funding;
    ColumnBuffer<std::int64_t> fills;
    ColumnBuffer<double> maker_share;
    ColumnBuffer<double> traded_quantity;
    ColumnBuffer<double> traded_value;
    ColumnBuffer<double> largest_position;
    ColumnBuffer<double> max_drawdown;
    ColumnBuffer<double> sharpe;
};

// A sweep's fills: the row (strategy and queue model) of each, then the fills.
struct SweepFillColumns {
    std::size_t rows = 0;
    ColumnBuffer<std::int64_t> row;
};

struct TradeColumns {
    std::size_t rows = 0;
    ColumnBuffer<std::int64_t> exchange_time;
    ColumnBuffer<std::int64_t> local_time;
    ColumnBuffer<double> price;
    ColumnBuffer<double> quantity;
    ColumnBuffer<std::int8_t> side;  // the aggressor: 0 buy, 1 sell
};

// An order as the strategy is shown it.
struct OrderRow {
    std::int64_t order_id = 0;
    std::string_view status;  // "sent", "open", "partially_filled", "filled", "cancelled", "expired"
    std::string_view side;    // "buy", "sell"
    std::string_view kind;    // "limit", "market"
    double price = 0.0;       // NaN for a market order
    double quantity = 0.0;
    double leaves = 0.0;
    double executed_quantity = 0.0;
    double executed_price = 0.0;  // the mean; NaN before a fill
    double queue_ahead = 0.0;     // NaN unless resting
    bool cancel_sent = false;
    std::int64_t sent_time = 0;
    std::int64_t update_time = 0;
};

// The strategy's listed orders, in its order.
std::vector<OrderRow> order_rows(const Backtest& backtest);

// The book the strategy sees, `levels` deep: a 4 × levels block of ask
// prices, ask quantities, bid prices and bid quantities, NaN beyond a side's
// depth.
ColumnBuffer<double> depth_block(const Backtest& backtest, std::size_t levels);

FillColumns fill_columns(const std::vector<FillRow>& fills);
RecordColumns record_columns(const std::vector<StepRecord>& records);
TradeColumns trade_columns(const std::vector<SeenTrade>& trades);
StatColumns stat_columns(const std::vector<BacktestStats>& stats);
SweepFillColumns sweep_fill_rows(const std::vector<std::uint32_t>& fill_rows);

inline auto fields_of(std::type_identity<FillColumns>) {
    using C = FillColumns;
    return field_table<C>("fills", "The fills, one row each.", field("order_id", &C::order_id), field("side", &C::side),
                          field("price", &C::price), field("quantity", &C::quantity), field("maker", &C::maker),
                          field("fee", &C::fee), field("exchange_time", &C::exchange_time),
                          field("local_time", &C::local_time), field("position", &C::position),
                          field("balance", &C::balance));
}

inline auto fields_of(std::type_identity<RecordColumns>) {
    using C = RecordColumns;
    return field_table<C>("records", "The strategy's state after each step.", field("local_time", &C::local_time),
                          field("best_bid", &C::best_bid), field("best_ask", &C::best_ask),
                          field("position", &C::position), field("balance", &C::balance), field("fees", &C::fees),
                          field("equity", &C::equity), field("open_orders", &C::open_orders));
}

inline auto fields_of(std::type_identity<StatColumns>) {
    using C = StatColumns;
    return field_table<C>("stats", "A sweep's statistics, one row per strategy and queue model.",
                          field("net_pnl", &C::net_pnl), field("gross_pnl", &C::gross_pnl), field("fees", &C::fees),
                          field("funding", &C::funding), field("fills", &C::fills),
                          field("maker_share", &C::maker_share), field("traded_quantity", &C::traded_quantity),
                          field("traded_value", &C::traded_value), field("largest_position", &C::largest_position),
                          field("max_drawdown", &C::max_drawdown), field("sharpe", &C::sharpe));
}

inline auto fields_of(std::type_identity<SweepFillColumns>) {
    using C = SweepFillColumns;
    return field_table<C>("fill_rows", "The row of each of a sweep's fills.", field("row", &C::row));
}

inline auto fields_of(std::type_identity<TradeColumns>) {
    using C = TradeColumns;
    return field_table<C>("trades", "The trades the strategy saw.", field("exchange_time", &C::exchange_time),
                          field("local_time", &C::local_time), field("price", &C::price),
                          field("quantity", &C::quantity), field("side", &C::side));
}

inline auto fields_of(std::type_identity<OrderRow>) {
    using O = OrderRow;
    return field_table<O>("Order", "An order as the strategy is shown it.", field("order_id", &O::order_id),
                          field("status", &O::status), field("side", &O::side), field("kind", &O::kind),
                          field("price", &O::price), field("quantity", &O::quantity), field("leaves", &O::leaves),
                          field("executed_quantity", &O::executed_quantity),
                          field("executed_price", &O::executed_price), field("queue_ahead", &O::queue_ahead),
                          field("cancel_sent", &O::cancel_sent), field("sent_time", &O::sent_time),
                          field("update_time", &O::update_time));
}

inline auto fields_of(std::type_identity<BacktestStats>) {
    using S = BacktestStats;
    return field_table<S>("BacktestStats", "What a simulation's fills and records add up to.",
                          field("net_pnl", &S::net_pnl), field("gross_pnl", &S::gross_pnl), field("fees", &S::fees),
                          field("funding", &S::funding), field("fills", &S::fills),
                          field("maker_share", &S::maker_share), field("traded_quantity", &S::traded_quantity),
                          field("traded_value", &S::traded_value), field("largest_position", &S::largest_position),
                          field("max_drawdown", &S::max_drawdown), field("sharpe", &S::sharpe));
}

}  // namespace tessaline::backtest
