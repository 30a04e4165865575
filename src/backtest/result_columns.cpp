#include "backtest/result_columns.hpp"

#include <cmath>
#include <functional>
#include <limits>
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

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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
