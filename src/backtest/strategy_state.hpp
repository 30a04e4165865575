#pragma once
// All that belongs to one strategy, apart from the market it trades in: its
// orders (as the exchange holds them and as it has been told of them), the
// requests on their way to the exchange, the responses on their way back,
// its account and its fills. A small value: many strategies can follow one
// replayed book (the book is passed in, never held).
//
// Exchange side: arrive(), on_level(), on_trade(), on_snapshot_end() and
// on_funding() match and queue in exchange time. Strategy side: send(),
// cancel() and deliver() in local time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "backtest/account.hpp"
#include "backtest/market_event.hpp"
#include "backtest/order.hpp"
#include "backtest/queue_model.hpp"
#include "backtest/tick_book.hpp"
#include "book/level_change.hpp"

namespace tessaline::backtest {

inline constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// What the strategies of one simulation share.
struct MatchingTerms {
    double tick_size = 1.0;
    double lot_size = 1.0;
    AccountTerms account;
    bool partial_fills = false;
    std::int64_t entry_latency = 0;     // local send → exchange
    std::int64_t response_latency = 0;  // exchange → strategy
};

// Throws std::invalid_argument for a tick, lot or contract size that is not
// a positive number, or a negative latency.
void check_terms(const MatchingTerms& terms);

// The prices (ticks) of a strategy's resting orders, side by side: a row
// or trade that no resting order can meet leaves the strategy as it is, so
// a walk followed by many strategies hands it only to those it can concern.
struct RestingBounds {
    double lowest_buy = std::numeric_limits<double>::infinity();
    double highest_buy = -std::numeric_limits<double>::infinity();
    double lowest_sell = std::numeric_limits<double>::infinity();
    double highest_sell = -std::numeric_limits<double>::infinity();

    void add(Side side, double price) noexcept {
        if (side == Side::Buy) {
            lowest_buy = std::min(lowest_buy, price);
            highest_buy = std::max(highest_buy, price);
        } else {
            lowest_sell = std::min(lowest_sell, price);
            highest_sell = std::max(highest_sell, price);
        }
    }
    // A level of `side` at `price` changed, and that side's best is now
    // `best` (NaN: empty): orders at that price may move in the queue, and
    // orders of the other side may meet the new best.
    bool concerns_level(Side side, double price, double best) const noexcept {
        return side == Side::Buy ? (lowest_buy <= price && price <= highest_buy) || lowest_sell <= best
                                 : (lowest_sell <= price && price <= highest_sell) || highest_buy >= best;
    }
    // A trade at `price` whose aggressor is `aggressor`: passive orders at
    // or through its price.
    bool concerns_trade(Side aggressor, double price) const noexcept {
        return aggressor == Side::Sell ? highest_buy >= price : lowest_sell <= price;
    }
};

struct FillRow {
    std::int64_t order_id = 0;
    Side side = Side::Buy;
    double price = 0.0;
    double quantity = 0.0;
    bool maker = false;
    double fee = 0.0;
    std::int64_t exchange_time = 0;
    std::int64_t local_time = 0;
    double position = 0.0;  // after the fill
    double balance = 0.0;
};

class StrategyState {
public:
    StrategyState(const MatchingTerms& terms, QueueModel queue)
        : terms_(&terms), queue_(queue), account_(terms.account.initial_balance) {}

    // ---- exchange side (exchange time) ----

    // The earliest of the requests still on their way, kNever if none.
    std::int64_t next_arrival() const noexcept {
        return request_head_ < requests_.size() ? requests_[request_head_].arrival : kNever;
    }
    // The first request reaches the exchange, whose book is `book`.
    void arrive(const TickBook& book);
    // The exchange's book changed after `event` (a level row) did `change`.
    // Without `cross`, the orders it crossed are left for cross_resting().
    void on_level(const TickBook& book, const MarketEvent& event, const LevelChange& change, bool cross = true) {
        if (!resting_.empty()) match_level(book, event, change, cross);
    }
    // Fills every resting order the book has crossed.
    void cross_resting(const TickBook& book, std::int64_t exchange_time);
    void on_trade(const MarketEvent& event) {
        if (!resting_.empty()) match_trade(event);
    }
    // A snapshot run has replaced the book.
    void on_snapshot_end(const TickBook& book, std::int64_t exchange_time);
    // A funding time: the position held at the exchange pays `rate`, marked at `mark`.
    void on_funding(std::int64_t exchange_time, double mark, double rate);

    // ---- strategy side (local time) ----

    // Sends a new order (price and quantity in the instrument's units,
    // rounded here to the tick and the lot; a market order's price is not
    // read); throws std::invalid_argument when its id is live and not being
    // cancelled, the quantity rounds below one lot, or a limit price is not
    // a finite number.
    void send(std::int64_t id, Side side, OrderKind kind, TimeInForce tif, double price, double quantity,
              std::int64_t now);
    // Sends a cancel for the live order `id`; does nothing for an unknown or ended one.
    void cancel(std::int64_t id, std::int64_t now);

    // When the first response reaches the strategy, kNever if none.
    std::int64_t next_response() const noexcept {
        return response_head_ < responses_.size() ? responses_[response_head_].time : kNever;
    }
    std::size_t responses_made() const noexcept { return responses_made_; }
    // The first response reaches the strategy.
    void deliver();

    // A new step: orders that ended before it are no longer listed.
    void begin_step();

    const std::vector<std::uint32_t>& listed() const noexcept { return listed_; }
    const Order& order(std::uint32_t slot) const noexcept { return orders_[slot]; }
    std::size_t open_orders() const noexcept;

    const Account& account() const noexcept { return account_; }
    const std::vector<FillRow>& fills() const noexcept { return fills_; }
    // Drops the fills received so far (a sweep that has tallied them).
    void forget_fills() noexcept { fills_.clear(); }
    const QueueModel& queue_model() const noexcept { return queue_; }
    const RestingBounds& resting_bounds() const noexcept { return bounds_; }
    // The position as the exchange has filled it, in contracts.
    double exchange_position() const noexcept { return exchange_position_ * terms_->lot_size; }

private:
    struct Request {
        std::int64_t arrival;
        std::uint32_t slot;
        bool cancel;
    };
    struct Response {
        enum class Kind : std::uint8_t { Accepted, Fill, Expired, Cancelled, Funding };
        std::int64_t time;           // local, at the strategy
        std::int64_t exchange_time;  // when the exchange did it
        std::uint32_t slot;
        Kind kind;
        bool maker;
        bool ends_order;
        double price;     // ticks (fill)
        double quantity;  // lots (fill); the payment (funding)
    };

    void match_level(const TickBook& book, const MarketEvent& event, const LevelChange& change, bool cross);
    void match_trade(const MarketEvent& event);
    void arrive_new(const TickBook& book, std::uint32_t slot, std::int64_t time);
    void take(const TickBook& book, std::uint32_t slot, std::int64_t time);
    void rest(const TickBook& book, std::uint32_t slot, std::int64_t time, bool tell);
    // Fills `lots` of the order at `price` ticks; the order leaves the
    // exchange once nothing is left.
    void execute(std::uint32_t slot, double lots, double price, bool maker, std::int64_t time);
    void respond(std::uint32_t slot, Response::Kind kind, std::int64_t time);
    void end_at_exchange(std::uint32_t slot);
    void free_if_done(std::uint32_t slot);
    std::uint32_t new_slot();
    // Drops the consumed front of a queue kept in a vector, once it is most of it.
    template <class Item>
    static void compact(std::vector<Item>& items, std::size_t& head);

    const MatchingTerms* terms_;
    QueueModel queue_;
    Account account_;
    double exchange_position_ = 0.0;  // lots, as filled at the exchange (funding pays on it)

    std::vector<Order> orders_;  // slots, reused
    std::vector<std::uint32_t> free_slots_;
    std::vector<std::uint32_t> listed_;   // live and just-ended orders, as the strategy knows them
    std::vector<std::uint32_t> resting_;  // in the exchange's book, in arrival order
    RestingBounds bounds_;                // of resting_
    std::vector<Request> requests_;
    std::size_t request_head_ = 0;
    std::vector<Response> responses_;
    std::size_t response_head_ = 0;
    std::size_t responses_made_ = 0;
    std::vector<FillRow> fills_;
};

}  // namespace tessaline::backtest
