#pragma once
// The eight metric variables a caller selects by name, one bit each.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Names in bit order: kMetricNames[i] owns bit 1 << i.
inline constexpr std::string_view kMetricNames[8] = {
    "bestAsk", "bestBid", "midPrice", "bestVolumeImbalance",
    "queueImbalance", "volumeImbalance", "gap", "isAggressorAsk",
};

// The bit of an exactly matching name, or 0 for any other text.
MetricFlags metric_bit_of(std::string_view name) noexcept;

// Union of the bits of the names; unknown names are ignored.
MetricFlags variables_to_flags(const std::vector<std::string>& variables) noexcept;

}  // namespace tessaline
