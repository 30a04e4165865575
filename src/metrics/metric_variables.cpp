/*
 * Turns metric names into selection bits: metric_variable_of scans kMetricVariables, metric_bit_of
 * takes the found entry's bit, and variables_to_flags merges the bits.
 */
#include "metrics/metric_variables.hpp"

namespace tessaline {

const MetricVariable* metric_variable_of(std::string_view name) noexcept {
    for (const MetricVariable& variable : kMetricVariables) {
        // Points into the static table, so callers may keep it.
        if (name == variable.name) return &variable;
    }
    return nullptr;
}

MetricFlags metric_bit_of(std::string_view name) noexcept {
    const MetricVariable* variable = metric_variable_of(name);
    return variable != nullptr ? MetricFlags{variable->bit} : MetricFlags{0};
}

MetricFlags variables_to_flags(const std::vector<std::string>& variables) noexcept {
    MetricFlags flags = 0;
    // OR absorbs duplicates: bestAsk, gap, gap gives 0x01 | 0x40 = 0x41.
    for (const std::string& name : variables) flags = static_cast<MetricFlags>(flags | metric_bit_of(name));
    return flags;
}

}  // namespace tessaline
