#pragma once
// A stopgap between recordings and the simulation: reads one instrument's
// rows of header-mapped recordings (consecutive days) whole, with the
// header-mapped reader, and turns them into MarketEvents held in memory for
// a VectorEventSource. The replay's cursor is to take its place, streaming
// the same events; the rules below (which rows, which times, where a
// message ends) go with it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backtest/market_event.hpp"
#include "common/work_control.hpp"
#include "ingest/market.hpp"

namespace tessaline::backtest {

struct RecordingChoice {
    std::optional<Market> market;  // which instrument, where a file holds several
    std::optional<std::string> symbol;
    std::optional<std::int64_t> feed_latency;  // none: "recorded" (receive time moved by the file's clock offset)
};

struct DecodedRecording {
    std::vector<MarketEvent> events;
    Market market = Market::SPOT;
    std::string symbol;
    std::vector<std::int64_t> clock_offsets;  // per file; 0 with a given feed latency
    std::uint64_t bad_rows = 0;               // rows that did not decode, skipped
    std::string first_bad_row;                // the first one's message and line
};

// Throws std::runtime_error naming a file that cannot be opened, and
// std::invalid_argument when the choice of instrument fails (several and
// none picked, none left, snapshot levels that cannot be attributed).
DecodedRecording decode_recordings(const std::vector<std::string>& paths, const RecordingChoice& choice,
                                   WorkControl* control);

}  // namespace tessaline::backtest
