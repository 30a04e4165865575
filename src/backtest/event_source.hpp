#pragma once
// Where the simulation gets its rows from. The replay's cursor implements
// this over a recording; VectorEventSource serves rows already in memory
// (tests, and rows decoded beforehand).

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "backtest/market_event.hpp"

namespace tessaline::backtest {

class EventSource {
public:
    virtual ~EventSource() = default;

    // Writes the next rows, in file order, into `room` (never empty) and
    // returns how many; 0 only once every row has been given.
    virtual std::size_t next(std::span<MarketEvent> room) = 0;
};

class VectorEventSource final : public EventSource {
public:
    explicit VectorEventSource(std::vector<MarketEvent> events) : events_(std::move(events)) {}

    std::size_t next(std::span<MarketEvent> room) override {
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
