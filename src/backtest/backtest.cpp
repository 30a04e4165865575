#include "backtest/backtest.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tessaline::backtest {

namespace {

const BacktestSettings& checked(const BacktestSettings& settings) {
    const MatchingTerms& terms = settings.terms;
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
    const auto earlier = [](const FundingRate& a, const FundingRate& b) { return a.time < b.time; };
    if (!std::is_sorted(settings.funding.begin(), settings.funding.end(), earlier)) {
        throw std::invalid_argument("the funding table must be in time order");
    }
    return settings;
}

std::int64_t later_by(std::int64_t time, std::int64_t duration) noexcept {
    return duration >= kNever - time ? kNever : time + duration;
}

}  // namespace

Backtest::Backtest(EventSource& source, const BacktestSettings& settings)
    : settings_(checked(settings)),
      window_(source, settings_.terms.tick_size, settings_.terms.lot_size),
      strategy_(settings_.terms, settings_.queue),
      last_mid_(std::numeric_limits<double>::quiet_NaN()) {
    if (const MarketEvent* first = window_.at(0)) now_ = first->local_time;
}

bool Backtest::elapse(std::int64_t duration, WorkControl* control) {
    if (duration < 0) throw std::invalid_argument("elapse: the duration must not be negative");
    return advance(later_by(now_, duration), false, control);
}

bool Backtest::wait(std::optional<std::int64_t> timeout, WorkControl* control) {
    if (timeout && *timeout < 0) throw std::invalid_argument("wait: the timeout must not be negative");
    return advance(timeout ? later_by(now_, *timeout) : kNever, true, control);
}

// The strategy's next moment is the earlier of its next unit of rows and its
// next response. Before it, the exchange goes as far as it can without
// making a response that would come earlier; a response it makes may come
// earlier, so the moments are looked at again.
bool Backtest::advance(std::int64_t target, bool until_first, WorkControl* control) {
    // The source pulls through the caller's control only while this call lasts.
    struct ControlInUse {
        EventWindow& window;
        ~ControlInUse() { window.use_control(nullptr); }
    } in_use{window_};
    window_.use_control(control);
    strategy_.begin_step();
    WorkPacer pacer(control, WorkPacer::Thread::Caller);
    const std::int64_t response_latency = settings_.terms.response_latency;
    for (;;) {
        const std::int64_t view_time = find_unit() ? window_.at(unit_end_)->local_time : kNever;
        const std::int64_t response_time = strategy_.next_response();
        const std::int64_t next = std::min(view_time, response_time);
        const std::int64_t limit = std::min(next, target);
        if (exchange_until(limit == kNever ? kNever : limit - response_latency, pacer)) continue;
        if (next == kNever || next > target) break;
        if (response_time <= view_time) {
            strategy_.deliver();
        } else {
            show_unit();
            pacer.step();
        }
        now_ = std::max(now_, next);
        if (until_first) {  // everything else at the same moment comes with it
            target = next;
            until_first = false;
        }
    }
    if (target != kNever) now_ = std::max(now_, target);
    record_step();
    return find_unit();
}

bool Backtest::exchange_until(std::int64_t bound, WorkPacer& pacer) {
    const std::size_t made = strategy_.responses_made();
    for (;;) {
        const MarketEvent* event = window_.at(exchange_next_);
        const std::int64_t event_time = event != nullptr ? event->exchange_time : kNever;
        const std::int64_t arrival = strategy_.next_arrival();
        const std::int64_t funding = next_funding();
        // A request or a funding time comes after every row stamped at or before it.
        if (std::min(arrival, funding) < event_time) {
            if (std::min(arrival, funding) > bound) return false;
            if (arrival <= funding) {
                strategy_.arrive(exchange_book_);
            } else {
                pay_funding();
            }
        } else {
            if (event == nullptr || event_time > bound) return false;
            apply_at_exchange(*event);
            ++exchange_next_;
            window_.release_before(std::min(exchange_next_, view_next_));
            pacer.step();
        }
        if (strategy_.responses_made() != made) return true;
    }
}

void Backtest::apply_at_exchange(const MarketEvent& event) {
    if (event.starts_snapshot) exchange_book_.clear();
    if (usable(event)) {
        if (event.kind == RowKind::Trade) {
            strategy_.on_trade(event);
        } else {
            const LevelChange change = exchange_book_.apply(event.side, event.price, event.quantity);
            strategy_.on_level(exchange_book_, event, change, !settings_.match_at_message_ends);
        }
    }
    if (settings_.match_at_message_ends && event.kind == RowKind::Depth && event.ends_message) {
        strategy_.cross_resting(exchange_book_, event.exchange_time);
    }
    if (event.kind == RowKind::Snapshot && event.ends_message) {
        strategy_.on_snapshot_end(exchange_book_, event.exchange_time);
    }
}

void Backtest::pay_funding() {
    const FundingRate& funding = settings_.funding[funding_next_++];
    const double mid = (exchange_book_.best(Side::Buy) + exchange_book_.best(Side::Sell)) / 2.0 * tick_size();
    strategy_.on_funding(funding.time, mid, funding.rate);
}

bool Backtest::find_unit() {
    if (unit_found_) return true;
    for (std::uint64_t index = view_next_;; ++index) {
        const MarketEvent* event = window_.at(index);
        if (event == nullptr) {
            if (index == view_next_) return false;
            unit_end_ = index - 1;  // the last rows, though no message end closes them
            break;
        }
        if (event->ends_message) {
            unit_end_ = index;
            break;
        }
    }
    unit_found_ = true;
    return true;
}

void Backtest::show_unit() {
    for (std::uint64_t index = view_next_; index <= unit_end_; ++index) {
        const MarketEvent& event = *window_.at(index);
        if (event.starts_snapshot) view_book_.clear();
        if (!usable(event)) continue;
        if (event.kind != RowKind::Trade) {
            view_book_.apply(event.side, event.price, event.quantity);
        } else if (settings_.keep_trades) {
            trades_.push_back(SeenTrade{event.exchange_time, event.local_time, event.price * tick_size(),
                                        event.quantity * lot_size(), event.side});
        }
    }
    view_next_ = unit_end_ + 1;
    unit_found_ = false;
    window_.release_before(std::min(exchange_next_, view_next_));
    const double mid = (view_book_.best(Side::Buy) + view_book_.best(Side::Sell)) / 2.0 * tick_size();
    if (!std::isnan(mid)) last_mid_ = mid;
}

double Backtest::quantity_at(double price, Side side) const noexcept {
    return view_book_.quantity_at(side, std::round(price / tick_size())) * lot_size();
}

std::vector<SeenTrade> Backtest::take_trades() { return std::exchange(trades_, {}); }

void Backtest::record_step() {
    const Account& account = strategy_.account();
    records_.push_back(StepRecord{now_, best_price(Side::Buy), best_price(Side::Sell), account.position,
                                  account.balance, account.fees, equity(),
                                  static_cast<std::int64_t>(strategy_.open_orders())});
}

BacktestResult Backtest::result() {
    WorkPacer pacer(nullptr, WorkPacer::Thread::Caller);
    for (;;) {
        while (exchange_until(kNever, pacer)) {}
        if (strategy_.next_response() == kNever) break;
        while (strategy_.next_response() != kNever) strategy_.deliver();
    }
    BacktestResult result;
    result.fills = strategy_.fills();
    result.records = records_;
    result.stats = compute_stats(result.fills, result.records, strategy_.account(),
                                 settings_.terms.account.initial_balance, equity());
    return result;
}

}  // namespace tessaline::backtest
