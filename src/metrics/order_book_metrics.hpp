#pragma once
// The table of metric rows that one replay produces, with the caller's
// variable names (unknown names and duplicates kept), and its CSV writer.

#include <string>
#include <vector>

#include "common/work_pacer.hpp"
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

// The table as to_csv writes it, put in place of `path` only once whole (see
// ReplacingFile), after creating the missing directories above `path`. Any
// failure (a path that is no regular file, a write error such as a full disk)
// leaves the old file as it was and reports on standard error, as to_csv
// does an unopenable file: "Nie można otworzyć pliku do zapisu: " + path.
// With a `control`, writing checks it from `thread` (WorkPacer) and stops
// with WorkInterrupted, leaving the old file and no temporary one.
void to_csv_replacing(const OrderBookMetrics& table, const std::string& path, WorkControl* control = nullptr,
                      WorkPacer::Thread thread = WorkPacer::Thread::Caller);

}  // namespace tessaline
