#include "metrics/metric_variables.hpp"

namespace tessaline {

MetricFlags metric_bit_of(std::string_view name) noexcept {
    for (unsigned bit = 0; bit < 8; ++bit) {
        if (name == kMetricNames[bit]) return static_cast<MetricFlags>(1u << bit);
    }
    return 0;
}

MetricFlags variables_to_flags(const std::vector<std::string>& variables) noexcept {
    MetricFlags flags = 0;
    for (const std::string& name : variables) flags = static_cast<MetricFlags>(flags | metric_bit_of(name));
    return flags;
}

}  // namespace tessaline
