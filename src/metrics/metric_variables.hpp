#pragma once
// The eight metric variables a caller selects by name: the one table of what
// each is called, which bit selects it and which field of a row holds its
// value. The metrics, the replay, the CSV writer and the bindings all read it.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/order_book_metrics_entry.hpp"

namespace tessaline {

using MetricFlags = std::uint8_t;

enum MetricBit : MetricFlags {
    BEST_ASK = 0x01,
    BEST_BID = 0x02,
    MID_PRICE = 0x04,
    BEST_VOLUME_IMBALANCE = 0x08,
    QUEUE_IMBALANCE = 0x10,
    VOLUME_IMBALANCE = 0x20,
    GAP = 0x40,
    IS_AGGRESSOR_ASK = 0x80,
};

struct MetricVariable {
    std::string_view name;
    MetricBit bit;
    double OrderBookMetricsEntry::*number;  // null for isAggressorAsk, whose value is the row's flag
};

// In bit order: kMetricVariables[i] owns bit 1 << i.
inline constexpr MetricVariable kMetricVariables[8] = {
    {"bestAsk", BEST_ASK, &OrderBookMetricsEntry::best_ask},
    {"bestBid", BEST_BID, &OrderBookMetricsEntry::best_bid},
    {"midPrice", MID_PRICE, &OrderBookMetricsEntry::mid_price},
    {"bestVolumeImbalance", BEST_VOLUME_IMBALANCE, &OrderBookMetricsEntry::best_volume_imbalance},
    {"queueImbalance", QUEUE_IMBALANCE, &OrderBookMetricsEntry::queue_imbalance},
    {"volumeImbalance", VOLUME_IMBALANCE, &OrderBookMetricsEntry::volume_imbalance},
    {"gap", GAP, &OrderBookMetricsEntry::gap},
    {"isAggressorAsk", IS_AGGRESSOR_ASK, nullptr},
};

// The variables whose values are numbers (doubles): all but the last,
// isAggressorAsk, whose value is a flag. They own bits 1 << 0 .. 1 << 6.
inline constexpr std::size_t kNumberMetricCount = std::size(kMetricVariables) - 1;
static_assert(kMetricVariables[kNumberMetricCount].number == nullptr);

// The variable of an exactly matching name, or nullptr for any other text.
const MetricVariable* metric_variable_of(std::string_view name) noexcept;

// The bit of an exactly matching name, or 0 for any other text.
MetricFlags metric_bit_of(std::string_view name) noexcept;

// Union of the bits of the names; unknown names are ignored.
MetricFlags variables_to_flags(const std::vector<std::string>& variables) noexcept;

}  // namespace tessaline
