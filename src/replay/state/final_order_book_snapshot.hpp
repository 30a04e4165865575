#pragma once
// The levels left in the book at the end of a replay, as independent copies:
// bids first (best, i.e. highest, first), then asks (best, i.e. lowest, first).

#include <vector>

#include "ingest/records.hpp"

namespace tessaline {

struct FinalOrderBookSnapshot {
    std::vector<DifferenceDepthEntry> bids;
    std::vector<DifferenceDepthEntry> asks;
};

}  // namespace tessaline
