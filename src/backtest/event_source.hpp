#pragma once
// Where the simulation gets its rows from. CursorEventSource
// (cursor_event_source.hpp) walks recordings with the replay's cursor;
// VectorEventSource serves rows already in memory (tests).

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "backtest/market_event.hpp"
#include "common/work_control.hpp"

namespace tessaline::backtest {

class EventSource {
public:
    virtual ~EventSource() = default;

    // Writes the next rows, in file order, into `room` (never empty) and
    // returns how many; 0 only once every row has been given. Work that
    // takes long (reading the next day) hears of `control`, when given.
    virtual std::size_t next(std::span<MarketEvent> room, WorkControl* control) = 0;
};

class VectorEventSource final : public EventSource {
public:
    explicit VectorEventSource(std::vector<MarketEvent> events) : events_(std::move(events)) {}

    std::size_t next(std::span<MarketEvent> room, WorkControl* /*control*/) override {
        const std::size_t count = std::min(room.size(), events_.size() - given_);
        std::copy_n(events_.begin() + static_cast<std::ptrdiff_t>(given_), count, room.begin());
        given_ += count;
        return count;
    }

private:
    std::vector<MarketEvent> events_;
    std::size_t given_ = 0;
};

}  // namespace tessaline::backtest
