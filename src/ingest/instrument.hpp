#pragma once
// Which instrument of a recording a load keeps: one market and symbol.

#include <optional>
#include <string>

#include "ingest/market.hpp"

namespace tessaline {

struct InstrumentChoice {
    std::optional<Market> market;
    std::optional<std::string> symbol;
};

struct Instrument {
    Market market = Market::SPOT;
    std::string symbol;  // empty: a market of snapshot levels only
};

}  // namespace tessaline
