#pragma once
// Replays one recorded market-data file through an order book, event by event
// in file order. Holds no state: every call loads its file, builds its book
// and releases both before it returns.

#include <exception>
#include <string>
#include <vector>

#include "common/detail/run_both.hpp"
#include "common/work_pacer.hpp"
#include "metrics/order_book_metrics.hpp"
#include "metrics/order_book_metrics_entry.hpp"
#include "replay/state/final_order_book_snapshot.hpp"

namespace tessaline {

class OrderBookSessionSimulator {
public:
    // Replays a header-mapped file and returns the metrics row of every event
    // after which both sides hold two levels and a trade has been seen. Prints
    // the three timing lines of the replay loop, then writes the rows as CSV to
    // the diagnostic path fixed at build time. Loader and metric errors
    // propagate (no timing lines, no CSV then).
    //
    // Every operation takes an optional `control`, which its long loops
    // check (WorkPacer); when it says stop, the operation throws
    // WorkInterrupted, leaving no temporary file (and the old diagnostic CSV).
    std::vector<OrderBookMetricsEntry> compute_variables(const std::string& csv_path,
                                                         const std::vector<std::string>& variables,
                                                         WorkControl* control = nullptr);

    // compute_variables in its two steps, for a caller that does something
    // of its own with the rows while the CSV is written: the replay, which
    // prints the timing lines and returns the table, and the CSV.
    // write_diagnostic_csv may run on a helper thread (`thread`).
    OrderBookMetrics replay_variables(const std::string& csv_path, const std::vector<std::string>& variables,
                                      WorkControl* control = nullptr);
    static void write_diagnostic_csv(const OrderBookMetrics& table, WorkControl* control = nullptr,
                                     WorkPacer::Thread thread = WorkPacer::Thread::Caller);

    // The CSV written on a helper thread while `use` (the caller's own work
    // with the rows, touching nothing the writer does) runs on this one.
    // Failures come in the order of one thread doing both: the CSV's, then
    // use's. (What the overlap saves: bench/results.md, "Measured by hand".)
    template <class Use>
    static void write_diagnostic_csv_while(const OrderBookMetrics& table, WorkControl& control, Use&& use) {
        std::exception_ptr csv_failure;
        std::exception_ptr use_failure;
        detail::run_both(
            [&] {
                csv_failure =
                    detail::failure_of([&] { write_diagnostic_csv(table, &control, WorkPacer::Thread::Helper); });
            },
            [&] { use_failure = detail::failure_of(use); }, &control);
        detail::rethrow_first({csv_failure, use_failure});
    }

    // Replays a header-mapped file through the book only and prints the three
    // timing lines. `variables` is accepted and not read.
    void compute_backtest(const std::string& csv_path, const std::vector<std::string>& variables,
                          WorkControl* control = nullptr);

    // Replays a positional file (layout from its name) and returns copies of
    // the final levels. Every failure is reported on standard error as
    // "Exception: " + message and gives an empty snapshot, but a stop, which
    // is thrown as WorkInterrupted.
    FinalOrderBookSnapshot compute_final_depth_snapshot(const std::string& csv_path, WorkControl* control = nullptr);
};

// Where compute_variables writes its table; fixed when the library is built.
const char* diagnostic_csv_path() noexcept;

}  // namespace tessaline
