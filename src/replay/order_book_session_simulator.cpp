/*
 * Turns a market-data file into metrics rows, a timed book replay or a final depth snapshot,
 * leaving the parsing and replaying to the engine and sinks. The metrics path loads the events,
 * replays them into a table, prints the timing, writes the table as CSV and hands its rows to the
 * caller. Nothing is kept between calls; errors pass through the metrics and backtest paths, while
 * the snapshot path turns them into an empty result.
 */
#include "replay/order_book_session_simulator.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "common/console.hpp"
#include "metrics/metric_variables.hpp"
#include "metrics/order_book_metrics.hpp"
#include "replay/engine/load_events.hpp"
#include "replay/engine/replay_event.hpp"
#include "replay/sinks/final_depth_replay.hpp"
#include "replay/sinks/metrics_rows.hpp"
#include "replay/sinks/replay_book.hpp"

namespace tessaline {

namespace {

// A monotonic clock, so that a change of the system time cannot distort the elapsed time. Its
// epoch is arbitrary: the printed timestamps are no calendar times.
std::int64_t steady_nanoseconds() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Truncating integer divisions; the elapsed time comes from the nanoseconds.
void print_timing(std::int64_t start, std::int64_t finish) {
    constexpr std::int64_t kNanosecondsPerMillisecond = 1000000;
    print_line("Start timestamp (ms): " + std::to_string(start / kNanosecondsPerMillisecond));
    print_line("Finish timestamp (ms): " + std::to_string(finish / kNanosecondsPerMillisecond));
    // Subtracts before dividing, so this can differ from the two printed values: 1999999 and
    // 3000000 ns print as 1 and 3, but 1 ms elapsed.
    print_line("elapsed: " + std::to_string((finish - start) / kNanosecondsPerMillisecond) + " ms");
}

}  // namespace

const char* diagnostic_csv_path() noexcept { return TESSALINE_DIAGNOSTIC_CSV; }

std::vector<OrderBookMetricsEntry> OrderBookSessionSimulator::compute_variables(
    const std::string& csv_path, const std::vector<std::string>& variables, WorkControl* control) {
    OrderBookMetrics table = replay_variables(csv_path, variables, control);
    // Must come before the move below, which empties the rows it reads. If it throws, the caller
    // gets no rows.
    write_diagnostic_csv(table, control);
    // A member of a local is not moved implicitly: without std::move the whole vector would be
    // copied.
    return std::move(table.entries);
}

OrderBookMetrics OrderBookSessionSimulator::replay_variables(const std::string& csv_path,
                                                             const std::vector<std::string>& variables,
                                                             WorkControl* control) {
    OrderBookMetrics table(variables);
    // Declared outside the block, to outlive the events.
    std::int64_t start = 0;
    std::int64_t finish = 0;
    {
        const EventLog events = load_events(csv_path, kMinSplitBytes, control);
        // Address space only: the pages of rows that never come are never touched.
        table.entries.reserve(events.size());
        // Taken after loading and reserving, so neither counts as replay time.
        start = steady_nanoseconds();
        replay_metrics(events, variables_to_flags(variables), table.entries, control);
        finish = steady_nanoseconds();
    }  // the events go before anything else needs memory
    print_timing(start, finish);
    return table;
}

void OrderBookSessionSimulator::write_diagnostic_csv(const OrderBookMetrics& table, WorkControl* control,
                                                     WorkPacer::Thread thread) {
    to_csv_replacing(table, diagnostic_csv_path(), control, thread);
}

void OrderBookSessionSimulator::compute_backtest(const std::string& csv_path, const std::vector<std::string>&,
                                                 WorkControl* control) {
    const EventLog events = load_events(csv_path, kMinSplitBytes, control);
    const std::int64_t start = steady_nanoseconds();
    replay_book(events, control);
    const std::int64_t finish = steady_nanoseconds();
    print_timing(start, finish);
}

FinalOrderBookSnapshot OrderBookSessionSimulator::compute_final_depth_snapshot(const std::string& csv_path,
                                                                               WorkControl* control) {
    try {
        return replay_final_depth(csv_path, true, control);
    } catch (const WorkInterrupted&) {
        // Rethrown ahead of the general handler, so that a stop is neither reported nor turned
        // into an empty snapshot.
        throw;  // a stop is no failure of the file's
    } catch (const std::exception& failure) {
        report_line(std::string("Exception: ") + failure.what());
        return {};
    }
}

}  // namespace tessaline
