#pragma once
// One order of the strategy, as the exchange holds it and as the strategy
// has been told of it. Prices are in ticks, quantities in lots.

#include <cstdint>

#include "backtest/market_event.hpp"
#include "backtest/queue_model.hpp"

namespace tessaline::backtest {

enum class TimeInForce : std::uint8_t { GTC, GTX, IOC, FOK };
enum class OrderKind : std::uint8_t { Limit, Market };

// As the strategy knows it: Sent until the first response arrives.
enum class OrderStatus : std::uint8_t { Sent, Open, PartiallyFilled, Filled, Cancelled, Expired };

inline constexpr bool has_ended(OrderStatus status) noexcept {
    return status == OrderStatus::Filled || status == OrderStatus::Cancelled || status == OrderStatus::Expired;
}

struct Order {
    std::int64_t id = 0;
    Side side = Side::Buy;
    OrderKind kind = OrderKind::Limit;
    TimeInForce tif = TimeInForce::GTC;
    double price = 0.0;             // ticks
    double quantity = 0.0;          // lots
    std::int64_t sent_time = 0;     // local
    std::int64_t arrival_time = 0;  // at the exchange

    // At the exchange.
    enum class Stage : std::uint8_t { Travelling, Resting, Done };
    Stage stage = Stage::Travelling;
    double leaves = 0.0;  // lots still to fill
    QueuePosition queue;

    // As reported to the strategy.
    OrderStatus status = OrderStatus::Sent;
    bool cancel_sent = false;
    double executed_quantity = 0.0;  // lots
    double executed_value = 0.0;     // sum of ticks × lots, for the average price
    double reported_leaves = 0.0;
    std::int64_t update_time = 0;  // local time of the last response

    // The slot can be used again once neither side needs the order.
    bool listed = false;                   // the strategy still lists it
    std::uint32_t requests_in_flight = 0;  // its requests not yet at the exchange
};

}  // namespace tessaline::backtest
