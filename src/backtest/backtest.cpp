/*
 * Steps one strategy and its exchange through the same rows on two clocks. Both elapse and wait
 * reduce to advance, which alternates between letting the exchange run ahead and handing the
 * strategy its earliest row unit or response, then records the step. The final result drains what
 * is still pending before computing statistics.
 */
#include "backtest/backtest.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tessaline::backtest {

namespace {

// Runs inside the initializer list, so bad terms throw before the walk and the strategy are built
// from them.
const BacktestSettings& checked(const BacktestSettings& settings) {
    check_terms(settings.terms);
    return settings;
}

}  // namespace

Backtest::Backtest(EventSource& source, const BacktestSettings& settings)
    : settings_(checked(settings)),
      walk_(source, settings_.terms, settings_.funding, settings_.keep_trades),
      strategy_(settings_.terms, settings_.queue),
      now_(0) {
    walk_.match_at_message_ends(settings_.match_at_message_ends);
    now_ = walk_.first_local_time();
}

bool Backtest::elapse(std::int64_t duration, WorkControl* control) {
    if (duration < 0) throw std::invalid_argument("elapse: the duration must not be negative");
    return advance(later_by(now_, duration), false, control);
}

bool Backtest::wait(std::optional<std::int64_t> timeout, WorkControl* control) {
    if (timeout && *timeout < 0) throw std::invalid_argument("wait: the timeout must not be negative");
    // Without a timeout the target is kNever, and only the first arrival or the end of the data
    // stops the walk.
    return advance(timeout ? later_by(now_, *timeout) : kNever, true, control);
}

// The strategy's next moment is the earlier of its next unit of rows and its
// next response. Before it, the exchange goes as far as it can without
// making a response that would come earlier; a response it makes may come
// earlier, so the moments are looked at again.
bool Backtest::advance(std::int64_t target, bool until_first, WorkControl* control) {
    const ControlInUse in_use(walk_, control);
    strategy_.begin_step();
    WorkPacer pacer(control, WorkPacer::Thread::Caller);
    const std::int64_t response_latency = settings_.terms.response_latency;
    for (;;) {
        const std::int64_t view_time = walk_.find_unit() ? walk_.unit_time() : kNever;
        const std::int64_t response_time = strategy_.next_response();
        const std::int64_t next = std::min(view_time, response_time);
        const std::int64_t limit = std::min(next, target);
        // What the exchange does at time t is heard at t plus the latency. With a limit of 900 and
        // a latency of 50 it runs to 850; a fill at 820 stops it, and the response due at 870
        // becomes the next moment. kNever is passed unchanged, since subtracting would turn it
        // into a real bound.
        if (exchange_until(limit == kNever ? kNever : limit - response_latency, pacer)) continue;
        // The kNever test is needed on its own: with an unlimited target, next > target would
        // never hold.
        if (next == kNever || next > target) break;
        // On a tie the response goes first and the rows follow in a later round.
        if (response_time <= view_time) {
            strategy_.deliver();
        } else {
            walk_.show_unit();
            pacer.step();
        }
        // A row may carry an earlier local time than the clock, which must not run backwards.
        now_ = std::max(now_, next);
        if (until_first) {  // everything else at the same moment comes with it
            target = next;
            until_first = false;
        }
    }
    if (target != kNever) now_ = std::max(now_, target);
    record_step();
    return walk_.find_unit();
}

double Backtest::quantity_at(double price, Side side) const noexcept {
    // Rounding absorbs division error, so 61800.2 at a tick of 0.1 looks up tick 618002.
    return view().quantity_at(side, std::round(price / tick_size())) * lot_size();
}

void Backtest::record_step() {
    const Account& account = strategy_.account();
    records_.push_back(StepRecord{now_, best_price(Side::Buy), best_price(Side::Sell), account.position,
                                  account.balance, account.fees, equity(),
                                  static_cast<std::int64_t>(strategy_.open_orders())});
}

BacktestResult Backtest::result(WorkControl* control) {
    const ControlInUse in_use(walk_, control);
    WorkPacer pacer(control, WorkPacer::Thread::Caller);
    for (;;) {
        // Each call stops after one response, hence the repetition until nothing more is made.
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
