#include "backtest/sweep.hpp"

#include <cmath>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/work_pacer.hpp"

namespace tessaline::backtest {

namespace {

constexpr std::int64_t kBidId = 1;
constexpr std::int64_t kAskId = 2;

SweepSettings checked(SweepSettings settings) {
    check_terms(settings.terms);
    if (settings.every <= 0) throw std::invalid_argument("every must be positive");
    if (settings.queues.empty()) throw std::invalid_argument("a sweep needs at least one queue model");
    for (const QuoteParameters& p : settings.strategies) {
        for (const double value : {p.bid_offset, p.ask_offset, p.qty, p.skew, p.max_position}) {
            if (!std::isfinite(value)) throw std::invalid_argument("a sweep parameter is not a finite number");
        }
        if (!(std::round(p.qty / settings.terms.lot_size) >= 1.0)) {
            throw std::invalid_argument("qty " + std::to_string(p.qty) + " is under one lot");
        }
    }
    const std::size_t wanted = settings.reference == SweepSettings::Reference::PerStep ? settings.steps
                               : settings.reference == SweepSettings::Reference::PerStrategy
                                   ? settings.steps * settings.strategies.size()
                                   : 0;
    if (settings.reference_values.size() != wanted) {
        throw std::invalid_argument("the reference has " + std::to_string(settings.reference_values.size()) +
                                    " values where " + std::to_string(wanted) + " are wanted");
    }
    return settings;
}

// The strategy's live order `id` as it knows it (not ended, no cancel sent), or nullptr.
const Order* live_order(const StrategyState& state, std::int64_t id) noexcept {
    for (const std::uint32_t slot : state.listed()) {
        const Order& order = state.order(slot);
        if (order.id == id && !has_ended(order.status) && !order.cancel_sent) return &order;
    }
    return nullptr;
}

}  // namespace

std::vector<std::int64_t> step_times(std::int64_t first_local, std::int64_t last_local, std::int64_t every) {
    std::vector<std::int64_t> times;
    if (every <= 0) return times;
    for (std::int64_t time = later_by(first_local, every); time < last_local; time = later_by(time, every)) {
        times.push_back(time);
    }
    return times;
}

Sweep::Sweep(EventSource& source, SweepSettings settings)
    : settings_(checked(std::move(settings))), walk_(source, settings_.terms, settings_.funding, false) {
    const std::size_t rows = settings_.strategies.size() * settings_.queues.size();
    states_.reserve(rows);
    for (std::size_t s = 0; s < settings_.strategies.size(); ++s) {
        for (const QueueModel& queue : settings_.queues) states_.emplace_back(settings_.terms, queue);
    }
    stats_.resize(rows);
}

// The steps of a loop of Backtest::elapse(every): at each, the exchange
// goes as far as a response could still reach the strategy by then, the
// responses due and the rows seen by then arrive, the strategies are
// recorded, and they act while rows remain unseen. Whatever order
// Backtest takes these in, each strategy is in the same state at the step.
SweepResult Sweep::run(WorkControl* control) {
    struct ControlInUse {
        MarketWalk& walk;
        ~ControlInUse() { walk.use_control(nullptr); }
    } in_use{walk_};
    walk_.use_control(control);
    WorkPacer pacer(control, WorkPacer::Thread::Caller);
    SweepResult result;
    const std::span<StrategyState> states(states_);
    const std::int64_t response_latency = settings_.terms.response_latency;
    std::int64_t now = walk_.first_local_time();
    for (std::size_t step = 0;; ++step) {
        now = later_by(now, settings_.every);
        for (StrategyState& state : states_) state.begin_step();
        walk_.exchange_until(now == kNever ? kNever : now - response_latency, states, false, pacer);
        for (StrategyState& state : states_) {
            while (state.next_response() <= now) state.deliver();
        }
        while (walk_.find_unit() && walk_.unit_time() <= now) {
            walk_.show_unit();
            pacer.step();
        }
        record(now, result);
        if (!walk_.find_unit()) break;
        act(step, now);
        ++result.steps;
        pacer.look();
    }
    // What is still on its way arrives (as Backtest::result()).
    walk_.exchange_until(kNever, states, false, pacer);
    for (StrategyState& state : states_) {
        while (state.next_response() != kNever) state.deliver();
    }
    const AccountTerms& account = settings_.terms.account;
    result.stats.reserve(states_.size());
    for (std::size_t row = 0; row < states_.size(); ++row) {
        tally_fills(row);
        const StrategyState& state = states_[row];
        const double equity = state.account().equity(account, walk_.last_mid());
        result.stats.push_back(stats_[row].stats(state.account(), account.initial_balance, equity));
        if (settings_.keep_fills) {
            result.fills.insert(result.fills.end(), state.fills().begin(), state.fills().end());
            result.fill_rows.insert(result.fill_rows.end(), state.fills().size(), static_cast<std::uint32_t>(row));
        }
    }
    return result;
}

// Folds each row's new fills and its equity into its statistics, and keeps
// the records where asked to.
void Sweep::record(std::int64_t now, SweepResult& result) {
    const std::size_t rows = states_.size();
    const std::size_t at = result.record_times.size() * rows;
    if (settings_.keep_records) {
        result.record_times.push_back(now);
        result.equity.make_room(at + rows);
        result.position.make_room(at + rows);
    }
    for (std::size_t row = 0; row < rows; ++row) {
        tally_fills(row);
        const Account& account = states_[row].account();
        const double equity = account.equity(settings_.terms.account, walk_.last_mid());
        stats_[row].add_record(equity);
        if (settings_.keep_records) {
            result.equity[at + row] = equity;
            result.position[at + row] = account.position;
        }
    }
}

// The fills that reached the strategy since the last call go into its
// statistics; unless they are to be handed back, the strategy drops them, so
// that a long sweep keeps no fill.
void Sweep::tally_fills(std::size_t row) {
    StrategyState& state = states_[row];
    StatsAccumulator& stats = stats_[row];
    const std::vector<FillRow>& fills = state.fills();
    // Kept fills stay in the strategy: those before the tally's count are in already.
    const auto from = settings_.keep_fills ? static_cast<std::size_t>(stats.fills()) : 0;
    for (std::size_t i = from; i < fills.size(); ++i) stats.add_fill(fills[i]);
    if (!settings_.keep_fills) state.forget_fills();
}

double Sweep::reference(std::size_t strategy, std::size_t step) const noexcept {
    switch (settings_.reference) {
        case SweepSettings::Reference::PerStep: return settings_.reference_values[step];
        case SweepSettings::Reference::PerStrategy:
            return settings_.reference_values[strategy * settings_.steps + step];
        case SweepSettings::Reference::Mid: break;
    }
    const TickBook& view = walk_.view();
    const double tick = settings_.terms.tick_size;
    return (view.best(Side::Buy) * tick + view.best(Side::Sell) * tick) / 2.0;
}

void Sweep::act(std::size_t step, std::int64_t now) {
    // Steps beyond a reference's values (rows that come later than the
    // steps counted from the file) want no quotes.
    const bool known = settings_.reference == SweepSettings::Reference::Mid || step < settings_.steps;
    const std::size_t queues = settings_.queues.size();
    for (std::size_t s = 0; s < settings_.strategies.size(); ++s) {
        const double value = known ? reference(s, step) : std::nan("");
        for (std::size_t q = 0; q < queues; ++q) quote(states_[s * queues + q], settings_.strategies[s], value, now);
    }
}

void Sweep::quote(StrategyState& state, const QuoteParameters& parameters, double reference, std::int64_t now) {
    const double tick = settings_.terms.tick_size;
    const double lot = settings_.terms.lot_size;
    const double lots = std::round(parameters.qty / lot);
    const double quantity = lots * lot;
    const double position = state.account().position;
    const auto requote = [&](std::int64_t id, Side side, bool wanted, double ticks) {
        const double price = ticks * tick;
        const Order* live = live_order(state, id);
        if (live != nullptr && wanted && live->price == std::round(price / tick) && live->quantity == lots) return;
        if (live != nullptr) state.cancel(id, now);
        if (wanted) state.send(id, side, OrderKind::Limit, TimeInForce::GTX, price, parameters.qty, now);
    };
    const bool known = !std::isnan(reference);
    requote(kBidId, Side::Buy, known && position + quantity <= parameters.max_position,
            std::floor((reference - parameters.bid_offset - parameters.skew * position) / tick));
    requote(kAskId, Side::Sell, known && position - quantity >= -parameters.max_position,
            std::ceil((reference + parameters.ask_offset - parameters.skew * position) / tick));
}

}  // namespace tessaline::backtest
