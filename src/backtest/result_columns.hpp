#pragma once
// A simulation's results as columns, one per field, named as they are shown:
// the fills, the step records and the trades the strategy saw, each filled
// into ColumnBuffers that whoever shows them takes over whole (the bindings
// adopt them as NumPy arrays, as they do the replay's columns). The
// statistics' field table is here too.

#include <cstddef>
#include <cstdint>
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

struct TradeColumns {
    std::size_t rows = 0;
    ColumnBuffer<std::int64_t> exchange_time;
    ColumnBuffer<std::int64_t> local_time;
    ColumnBuffer<double> price;
    ColumnBuffer<double> quantity;
    ColumnBuffer<std::int8_t> side;  // the aggressor: 0 buy, 1 sell
};

FillColumns fill_columns(const std::vector<FillRow>& fills);
RecordColumns record_columns(const std::vector<StepRecord>& records);
TradeColumns trade_columns(const std::vector<SeenTrade>& trades);

inline auto fields_of(std::type_identity<FillColumns>) {
    using C = FillColumns;
    return field_table<C>("fills", "The fills, one row each.", field("order_id", &C::order_id),
                          field("side", &C::side), field("price", &C::price), field("quantity", &C::quantity),
                          field("maker", &C::maker), field("fee", &C::fee), field("exchange_time", &C::exchange_time),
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

inline auto fields_of(std::type_identity<TradeColumns>) {
    using C = TradeColumns;
    return field_table<C>("trades", "The trades the strategy saw.", field("exchange_time", &C::exchange_time),
                          field("local_time", &C::local_time), field("price", &C::price),
                          field("quantity", &C::quantity), field("side", &C::side));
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
