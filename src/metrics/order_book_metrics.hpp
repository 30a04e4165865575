#pragma once
// The table of metric rows that one replay produces, with the caller's
// variable names (unknown names and duplicates kept), and its CSV writer.

#include <string>
#include <vector>

#include "metrics/order_book_metrics_entry.hpp"

namespace tessaline {

class OrderBookMetrics {
public:
    explicit OrderBookMetrics(std::vector<std::string> variable_names) : variables(std::move(variable_names)) {}

    std::vector<OrderBookMetricsEntry> entries;  // in the order appended (event order)
    std::vector<std::string> variables;          // the caller's names, unchanged

    // Writes a header of the names joined by "," and one line per row, a cell
    // per name: the field of the exactly matching metric name, 1/0 for
    // isAggressorAsk, an empty cell for any other name. Doubles use the
    // default number format. An unopenable path is reported on standard error
    // ("Nie można otworzyć pliku do zapisu: " + path) and nothing is thrown;
    // write and close errors pass silently.
    void to_csv(const std::string& path) const;
};

// to_csv after creating the missing directories above `path` (failures to
// create them are ignored: to_csv then reports the unopenable file).
void to_csv_creating_parent(const OrderBookMetrics& table, const std::string& path);

}  // namespace tessaline
