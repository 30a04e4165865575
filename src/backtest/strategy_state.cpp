/*
 * Simulates one strategy's orders on both sides of a delay. send() and cancel() queue requests
 * that arrive() later applies to the exchange's view of an order (stage, leaves, queue); matching
 * there queues responses, and deliver() applies these to the strategy's view (status,
 * reported_leaves, account, fills). The two views of an order share a slot in orders_ and may
 * disagree while messages travel. Both message queues are read from the front only, so callers
 * must pass times that do not go back. Prices are held in ticks and quantities in lots until a
 * fill is delivered.
 */
#include "backtest/strategy_state.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tessaline::backtest {

namespace {

// Stands in the slot of a funding response, which belongs to no order; deliver() returns before it
// would index orders_ with it.
constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();

double signed_lots(Side side, double lots) noexcept { return side == Side::Buy ? lots : -lots; }

// Whether a resting order at `order_price` meets the opposite side's best
// price `best` (NaN for an empty side meets nothing).
bool meets(Side side, double order_price, double best) noexcept {
    return side == Side::Buy ? best <= order_price : best >= order_price;
}

}  // namespace

void check_terms(const MatchingTerms& terms) {
    // Written as a negated comparison so that NaN fails too; infinity needs the second test.
    if (!(terms.tick_size > 0.0) || !std::isfinite(terms.tick_size)) {
        throw std::invalid_argument("tick_size must be a positive number");
    }
    if (!(terms.lot_size > 0.0) || !std::isfinite(terms.lot_size)) {
        throw std::invalid_argument("lot_size must be a positive number");
    }
    if (!(terms.account.contract_size > 0.0) || !std::isfinite(terms.account.contract_size)) {
        throw std::invalid_argument("contract_size must be a positive number");
    }
    if (terms.entry_latency < 0 || terms.response_latency < 0) {
        throw std::invalid_argument("order latencies must not be negative");
    }
}

// Waiting until half is consumed means an erase moves no more items than it drops, which keeps the
// cost per message constant on average. With head at 1024, a queue of 2000 is trimmed and one of
// 3000 is left to grow.
template <class Item>
void StrategyState::compact(std::vector<Item>& items, std::size_t& head) {
    if (head == items.size()) {
        items.clear();
        head = 0;
    } else if (head >= 1024 && 2 * head >= items.size()) {
        items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
}

// ---- exchange side ----

void StrategyState::arrive(const TickBook& book) {
    // Copied, not referenced, because compact() may clear or shift the vector.
    const Request request = requests_[request_head_++];
    compact(requests_, request_head_);
    Order& order = orders_[request.slot];
    --order.requests_in_flight;
    if (!request.cancel) {
        arrive_new(book, request.slot, request.arrival);
    } else if (order.stage == Order::Stage::Resting) {
        end_at_exchange(request.slot);
        respond(request.slot, Response::Kind::Cancelled, request.arrival);
    }
    // Matters for a cancel that lands after begin_step() has unlisted its order: this is then the
    // last request holding the slot.
    free_if_done(request.slot);
}

void StrategyState::arrive_new(const TickBook& book, std::uint32_t slot, std::int64_t time) {
    Order& order = orders_[slot];
    order.leaves = order.quantity;
    const Side other = opposite(order.side);
    if (order.kind == OrderKind::Market) {
        if (book.empty(other)) {
            order.stage = Order::Stage::Done;
            respond(slot, Response::Kind::Expired, time);
            return;
        }
        take(book, slot, time);
        return;
    }
    // Against an empty side the best price is NaN and the comparison fails, so a limit order goes
    // on to rest or expire.
    if (meets(order.side, order.price, book.best(other))) {
        if (order.tif == TimeInForce::GTX) {  // post-only: it would have taken
            order.stage = Order::Stage::Done;
            respond(slot, Response::Kind::Expired, time);
            return;
        }
        take(book, slot, time);
        return;
    }
    if (order.tif == TimeInForce::IOC || order.tif == TimeInForce::FOK) {
        order.stage = Order::Stage::Done;
        respond(slot, Response::Kind::Expired, time);
        return;
    }
    rest(book, slot, time, true);
}

void StrategyState::take(const TickBook& book, std::uint32_t slot, std::int64_t time) {
    Order& order = orders_[slot];
    const Side other = opposite(order.side);
    // Without partial fills the book's depth is ignored: the whole order trades at the best price,
    // whatever quantity stands there.
    if (!terms_->partial_fills) {
        execute(slot, order.leaves, book.best(other), false, time);
        return;
    }
    const bool limited = order.kind == OrderKind::Limit;
    const auto within = [&](double level) {
        return !limited || (order.side == Side::Buy ? level <= order.price : level >= order.price);
    };
    const std::size_t levels = book.levels(other);
    // The depth is summed before anything executes, as a fill cannot be undone. A buy of 5 lots at
    // 101 facing 2 at 100 and 3 at 101 finds 5 and goes ahead; a buy of 6 expires untouched.
    if (order.tif == TimeInForce::FOK) {
        double available = 0.0;
        for (std::size_t position = 0; position < levels && within(book.price(other, position)); ++position) {
            available += book.quantity(other, position);
        }
        if (available < order.leaves) {
            order.stage = Order::Stage::Done;
            respond(slot, Response::Kind::Expired, time);
            return;
        }
    }
    for (std::size_t position = 0; position < levels && order.leaves > 0.0; ++position) {
        const double price = book.price(other, position);
        if (!within(price)) break;
        execute(slot, std::min(order.leaves, book.quantity(other, position)), price, false, time);
    }
    if (order.leaves <= 0.0) return;
    if (limited && order.tif == TimeInForce::GTC) {
        // Accepted is sent only if nothing was taken, since an earlier Fill response already tells
        // the strategy that the order is live.
        rest(book, slot, time, order.leaves == order.quantity);
        return;
    }
    // Reached by an IOC or market order that ran out of levels within reach; the lots already
    // executed stand, and only the rest expires.
    order.stage = Order::Stage::Done;
    respond(slot, Response::Kind::Expired, time);
}

void StrategyState::rest(const TickBook& book, std::uint32_t slot, std::int64_t time, bool tell) {
    Order& order = orders_[slot];
    order.stage = Order::Stage::Resting;
    order.queue.on_arrival(book.quantity_at(order.side, order.price));
    resting_.push_back(slot);
    bounds_.add(order.side, order.price);
    if (tell) respond(slot, Response::Kind::Accepted, time);
}

// Responses are appended, not sorted: the latency is the same for all of them, so they stay in
// time order as long as exchange times do. The position at the exchange moves at once, while the
// strategy's account waits for deliver().
void StrategyState::execute(std::uint32_t slot, double lots, double price, bool maker, std::int64_t time) {
    Order& order = orders_[slot];
    order.leaves -= lots;
    exchange_position_ += signed_lots(order.side, lots);
    const bool ends = order.leaves <= 0.0;
    responses_.push_back(
        Response{time + terms_->response_latency, time, slot, Response::Kind::Fill, maker, ends, price, lots});
    ++responses_made_;
    if (ends) end_at_exchange(slot);
}

void StrategyState::respond(std::uint32_t slot, Response::Kind kind, std::int64_t time) {
    // The true for ends_order has no effect here, even for Accepted: deliver() reads that flag for
    // fills only.
    responses_.push_back(Response{time + terms_->response_latency, time, slot, kind, false, true, 0.0, 0.0});
    ++responses_made_;
}

void StrategyState::end_at_exchange(std::uint32_t slot) {
    Order& order = orders_[slot];
    if (order.stage == Order::Stage::Resting) {
        resting_.erase(std::find(resting_.begin(), resting_.end(), slot));
        // A minimum or maximum cannot be taken back when an order leaves, so the bounds are
        // rebuilt from those still resting. An order that ended while taking was never in resting_
        // and skips this.
        bounds_ = RestingBounds{};
        for (const std::uint32_t other : resting_) bounds_.add(orders_[other].side, orders_[other].price);
    }
    order.stage = Order::Stage::Done;
}

// Resting orders are visited in arrival order; one that fills in full
// leaves resting_ at the index being visited, so the index stays.
void StrategyState::match_level(const TickBook& book, const MarketEvent& event, const LevelChange& change, bool cross) {
    // The queue model compares the level before and after the row; a level that did not exist
    // before counts as 0 lots.
    const bool had_level = change.kind == LevelChange::Kind::Replaced || change.kind == LevelChange::Kind::Removed;
    const double before = had_level ? change.old_quantity : 0.0;
    const double best = book.best(event.side);
    for (std::size_t i = 0; i < resting_.size();) {
        const std::uint32_t slot = resting_[i];
        Order& order = orders_[slot];
        if (order.side == event.side) {
            if (order.price == event.price) order.queue.on_level(queue_, before, event.quantity);
        } else if (cross && meets(order.side, order.price, best)) {
            // A crossed order fills in full at its own price, not at the new best, and does so
            // even with partial_fills on.
            execute(slot, order.leaves, order.price, true, event.exchange_time);
            continue;
        }
        ++i;
    }
}

void StrategyState::match_trade(const MarketEvent& event) {
    const Side passive = opposite(event.side);  // a seller-initiated trade hits the bids
    for (std::size_t i = 0; i < resting_.size();) {
        const std::uint32_t slot = resting_[i];
        Order& order = orders_[slot];
        if (order.side != passive) {
            ++i;
            continue;
        }
        // A trade at 99 has gone through a bid at 100, so that bid must have been filled whatever
        // its queue estimate says. Only a trade at exactly the order's price goes through the
        // queue.
        const bool through = passive == Side::Buy ? event.price < order.price : event.price > order.price;
        if (through) {
            execute(slot, order.leaves, order.price, true, event.exchange_time);
            continue;
        }
        if (event.price != order.price) {
            ++i;
            continue;
        }
        order.queue.on_trade(event.quantity);
        const double passed = order.queue.passed_lots();
        if (passed <= 0.0) {
            ++i;
            continue;
        }
        if (!terms_->partial_fills) {
            execute(slot, order.leaves, order.price, true, event.exchange_time);
            continue;
        }
        // With 3 lots passed, 5 left in the order and a trade of 4, 3 lots fill and 2 remain.
        const double lots = std::min({passed, order.leaves, event.quantity});
        order.queue.ahead = 0.0;  // what is left of the order is now first in line
        const double leaves_before = order.leaves;
        execute(slot, lots, order.price, true, event.exchange_time);
        // An order that filled in full has left resting_, so the index already points to the next
        // one.
        if (lots < leaves_before) ++i;
    }
}

void StrategyState::on_snapshot_end(const TickBook& book, std::int64_t exchange_time) {
    for (const std::uint32_t slot : resting_) {
        Order& order = orders_[slot];
        // No more can stand ahead than the new book shows at that price: an estimate of 10 drops
        // to 4 if the snapshot has 4, and an estimate of 2 stays.
        order.queue.ahead = std::min(order.queue.ahead, book.quantity_at(order.side, order.price));
    }
    cross_resting(book, exchange_time);
}

void StrategyState::cross_resting(const TickBook& book, std::int64_t exchange_time) {
    for (std::size_t i = 0; i < resting_.size();) {
        const std::uint32_t slot = resting_[i];
        Order& order = orders_[slot];
        if (meets(order.side, order.price, book.best(opposite(order.side)))) {
            execute(slot, order.leaves, order.price, true, exchange_time);
            continue;
        }
        ++i;
    }
}

void StrategyState::on_funding(std::int64_t exchange_time, double mark, double rate) {
    if (exchange_position_ == 0.0) return;
    // Paid on the exchange's position, not account_.position, which lacks fills whose responses
    // are still travelling. The amount then rides in the response's quantity and reaches the
    // account in deliver().
    const double payment = funding_payment(terms_->account, exchange_position_ * terms_->lot_size, mark, rate);
    if (!std::isfinite(payment)) return;  // no mark: a side of the book was empty
    responses_.push_back(Response{exchange_time + terms_->response_latency, exchange_time, kNoSlot,
                                  Response::Kind::Funding, false, false, 0.0, payment});
    ++responses_made_;
}

// ---- strategy side ----

void StrategyState::send(std::int64_t id, Side side, OrderKind kind, TimeInForce tif, double price, double quantity,
                         std::int64_t now) {
    // Rounds to the nearest lot: with a lot of 0.1, 0.26 becomes 3 lots and 0.04 becomes 0 and is
    // refused. The negated test below refuses NaN as well.
    const double lots = std::round(quantity / terms_->lot_size);
    if (!(lots >= 1.0) || !std::isfinite(lots)) {
        throw std::invalid_argument("order " + std::to_string(id) + ": quantity " + std::to_string(quantity) +
                                    " is under one lot (" + std::to_string(terms_->lot_size) + ")");
    }
    const double ticks = kind == OrderKind::Market ? 0.0 : std::round(price / terms_->tick_size);
    if (!std::isfinite(ticks)) {
        throw std::invalid_argument("order " + std::to_string(id) + ": the price is not a finite number");
    }
    for (const std::uint32_t slot : listed_) {
        const Order& order = orders_[slot];
        // An id may be used again once its cancel is sent, so two listed orders can share an id
        // for a while; cancel() then picks the one without a cancel.
        if (order.id == id && !has_ended(order.status) && !order.cancel_sent) {
            throw std::invalid_argument("order id " + std::to_string(id) + " is live");
        }
    }
    const std::uint32_t slot = new_slot();
    Order& order = orders_[slot];
    // A reused slot still holds its former order, so every field is reset first.
    order = Order{};
    order.id = id;
    order.side = side;
    order.kind = kind;
    order.tif = tif;
    order.price = ticks;
    order.quantity = lots;
    order.reported_leaves = lots;
    order.sent_time = now;
    order.arrival_time = now + terms_->entry_latency;
    order.update_time = now;
    order.listed = true;
    order.requests_in_flight = 1;
    listed_.push_back(slot);
    requests_.push_back(Request{order.arrival_time, slot, false});
}

void StrategyState::cancel(std::int64_t id, std::int64_t now) {
    for (const std::uint32_t slot : listed_) {
        Order& order = orders_[slot];
        if (order.id != id || has_ended(order.status) || order.cancel_sent) continue;
        // Only the intention is noted; the status stays live until a response ends it, and fills
        // made before the cancel arrives still count.
        order.cancel_sent = true;
        ++order.requests_in_flight;
        requests_.push_back(Request{now + terms_->entry_latency, slot, true});
        return;
    }
}

void StrategyState::deliver() {
    const Response response = responses_[response_head_++];
    compact(responses_, response_head_);
    if (response.kind == Response::Kind::Funding) {
        account_.pay_funding(response.quantity);
        return;
    }
    Order& order = orders_[response.slot];
    order.update_time = response.time;
    switch (response.kind) {
        case Response::Kind::Accepted:
            if (order.status == OrderStatus::Sent) order.status = OrderStatus::Open;
            break;
        case Response::Kind::Fill: {
            // Here lots and ticks become instrument units: 3 lots of 0.1 at 1000 ticks of 0.5 are
            // 0.3 at 500. The order's executed_quantity and executed_value stay in lots and ticks.
            const double quantity = response.quantity * terms_->lot_size;
            const double price = response.price * terms_->tick_size;
            const double fee =
                account_.fill(terms_->account, order.side == Side::Buy ? quantity : -quantity, price, response.maker);
            order.executed_quantity += response.quantity;
            order.executed_value += response.price * response.quantity;
            order.reported_leaves -= response.quantity;
            order.status = response.ends_order ? OrderStatus::Filled : OrderStatus::PartiallyFilled;
            // Built after account_.fill(), so position and balance are those after this fill.
            fills_.push_back(FillRow{order.id, order.side, price, quantity, response.maker, fee, response.exchange_time,
                                     response.time, account_.position, account_.balance});
            break;
        }
        case Response::Kind::Expired: order.status = OrderStatus::Expired; break;
        case Response::Kind::Cancelled: order.status = OrderStatus::Cancelled; break;
        case Response::Kind::Funding: break;
    }
}

// Orders that ended since the last step stay listed until now, so the strategy can see how they
// ended. The live ones are moved forward in place and keep their order.
void StrategyState::begin_step() {
    std::size_t kept = 0;
    for (const std::uint32_t slot : listed_) {
        Order& order = orders_[slot];
        if (has_ended(order.status)) {
            // Must be cleared before free_if_done(), which keeps a listed order's slot.
            order.listed = false;
            free_if_done(slot);
        } else {
            listed_[kept++] = slot;
        }
    }
    listed_.resize(kept);
}

std::size_t StrategyState::open_orders() const noexcept {
    return static_cast<std::size_t>(std::count_if(
        listed_.begin(), listed_.end(), [this](std::uint32_t slot) { return !has_ended(orders_[slot].status); }));
}

// All four conditions guard against reuse while something still refers to the slot. If a slot were
// freed with a cancel on its way, that cancel would hit the next order placed there.
void StrategyState::free_if_done(std::uint32_t slot) {
    const Order& order = orders_[slot];
    if (!order.listed && order.requests_in_flight == 0 && order.stage == Order::Stage::Done &&
        has_ended(order.status)) {
        free_slots_.push_back(slot);
    }
}

// Growing orders_ may move its elements, so no reference to an Order may be held across this call.
std::uint32_t StrategyState::new_slot() {
    if (!free_slots_.empty()) {
        const std::uint32_t slot = free_slots_.back();
        free_slots_.pop_back();
        return slot;
    }
    orders_.emplace_back();
    return static_cast<std::uint32_t>(orders_.size() - 1);
}

}  // namespace tessaline::backtest
