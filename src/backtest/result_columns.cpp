#include "backtest/result_columns.hpp"

#include <functional>
#include <tuple>

namespace tessaline::backtest {

namespace {

// Room for `rows` values in every column of the table.
template <class Columns>
Columns sized(std::size_t rows) {
    Columns columns;
    columns.rows = rows;
    std::apply([&](const auto&... column) { (std::invoke(column.get, columns).reserve(rows), ...); },
               fields_of(std::type_identity<Columns>{}).fields);
    return columns;
}

std::int8_t side_code(Side side) { return side == Side::Buy ? 0 : 1; }

}  // namespace

FillColumns fill_columns(const std::vector<FillRow>& fills) {
    auto out = sized<FillColumns>(fills.size());
    for (std::size_t i = 0; i < fills.size(); ++i) {
        const FillRow& fill = fills[i];
        out.order_id[i] = fill.order_id;
        out.side[i] = side_code(fill.side);
        out.price[i] = fill.price;
        out.quantity[i] = fill.quantity;
        out.maker[i] = fill.maker;
        out.fee[i] = fill.fee;
        out.exchange_time[i] = fill.exchange_time;
        out.local_time[i] = fill.local_time;
        out.position[i] = fill.position;
        out.balance[i] = fill.balance;
    }
    return out;
}

RecordColumns record_columns(const std::vector<StepRecord>& records) {
    auto out = sized<RecordColumns>(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const StepRecord& record = records[i];
        out.local_time[i] = record.local_time;
        out.best_bid[i] = record.best_bid;
        out.best_ask[i] = record.best_ask;
        out.position[i] = record.position;
        out.balance[i] = record.balance;
        out.fees[i] = record.fees;
        out.equity[i] = record.equity;
        out.open_orders[i] = record.open_orders;
    }
    return out;
}

TradeColumns trade_columns(const std::vector<SeenTrade>& trades) {
    auto out = sized<TradeColumns>(trades.size());
    for (std::size_t i = 0; i < trades.size(); ++i) {
        const SeenTrade& trade = trades[i];
        out.exchange_time[i] = trade.exchange_time;
        out.local_time[i] = trade.local_time;
        out.price[i] = trade.price;
        out.quantity[i] = trade.quantity;
        out.side[i] = side_code(trade.aggressor);
    }
    return out;
}

}  // namespace tessaline::backtest
