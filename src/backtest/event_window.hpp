#pragma once
// The rows between the slowest and the fastest of the simulation's readers
// (the exchange, which applies rows at their exchange time, and the
// strategy's view, which sees them at their local time), in a ring that the
// source writes into directly. Rows are made ready once, as they arrive:
// times that step back are held at the previous ones, prices become ticks
// and quantities lots; a row that cannot be used keeps its place (it may end
// a message) with a NaN quantity, which every reader skips.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "backtest/event_source.hpp"
#include "backtest/market_event.hpp"

namespace tessaline::backtest {

// std::round (halves away from zero, -0.0 kept) without its library call,
// which the baseline instruction set makes on every row twice.
inline double round_half_away(double value) noexcept {
    constexpr double kIntegral = 4503599627370496.0;    // 2^52: from here on every double is a whole number
    if (!(std::fabs(value) < kIntegral)) return value;  // whole already, infinite or NaN
    double whole = static_cast<double>(static_cast<std::int64_t>(value));  // towards zero, exact
    const double fraction = value - whole;                                 // exact
    if (fraction >= 0.5) whole += 1.0;
    if (fraction <= -0.5) whole -= 1.0;
    return std::copysign(whole, value);
}

class EventWindow {
public:
    EventWindow(EventSource& source, double tick_size, double lot_size)
        : source_(&source), tick_size_(tick_size), lot_size_(lot_size), ring_(kFirstCapacity) {}

    // The row at `index` (counted from the first row of the source), or
    // nullptr past the last row. Pulls rows as needed.
    const MarketEvent* at(std::uint64_t index) {
        while (index >= end_) {
            if (!pull()) return nullptr;
        }
        return &ring_[index & (ring_.size() - 1)];
    }

    // The control the source's work hears of while pulling (none: nobody's).
    void use_control(WorkControl* control) noexcept { control_ = control; }

    // Rows before `index` will not be asked for again.
    void release_before(std::uint64_t index) noexcept {
        if (index > begin_) begin_ = index;
    }

    // Every row has been pulled, and there is none at or after `index`.
    bool ended_at(std::uint64_t index) { return at(index) == nullptr; }

private:
    static constexpr std::size_t kFirstCapacity = 4096;  // a power of two, as every capacity

    bool pull() {
        if (exhausted_) return false;
        if (end_ - begin_ == ring_.size()) grow();
        const std::size_t mask = ring_.size() - 1;
        const std::size_t start = end_ & mask;
        const std::size_t free_rows = ring_.size() - static_cast<std::size_t>(end_ - begin_);
        const std::size_t room = std::min(free_rows, ring_.size() - start);
        const std::size_t count = source_->next(std::span<MarketEvent>(ring_.data() + start, room), control_);
        if (count == 0) {
            exhausted_ = true;
            return false;
        }
        for (std::size_t i = start; i < start + count; ++i) prepare(ring_[i]);
        end_ += count;
        return true;
    }

    void prepare(MarketEvent& event) noexcept {
        if (event.exchange_time < last_exchange_time_) event.exchange_time = last_exchange_time_;
        if (event.local_time < last_local_time_) event.local_time = last_local_time_;
        last_exchange_time_ = event.exchange_time;
        last_local_time_ = event.local_time;
        const double ticks = round_half_away(event.price / tick_size_);
        const double lots = round_half_away(event.quantity / lot_size_);
        const bool usable = std::isfinite(ticks) && std::isfinite(lots) && lots >= 0.0;
        event.price = ticks;
        event.quantity = usable ? lots : std::nan("");
    }

    // Twice the room, the kept rows in the same order from the start.
    void grow() {
        std::vector<MarketEvent> larger(2 * ring_.size());
        const std::size_t mask = ring_.size() - 1;
        for (std::uint64_t i = begin_; i < end_; ++i) larger[(i & (larger.size() - 1))] = ring_[i & mask];
        ring_.swap(larger);
    }

    EventSource* source_;
    WorkControl* control_ = nullptr;
    double tick_size_;
    double lot_size_;
    std::vector<MarketEvent> ring_;
    std::uint64_t begin_ = 0;  // the first row still needed
    std::uint64_t end_ = 0;    // one past the last row pulled
    bool exhausted_ = false;
    std::int64_t last_exchange_time_ = INT64_MIN;
    std::int64_t last_local_time_ = INT64_MIN;
};

// A row every reader skips (see EventWindow).
inline bool usable(const MarketEvent& event) noexcept { return !std::isnan(event.quantity); }

}  // namespace tessaline::backtest
