#include "replay/order_book_session_simulator.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "ingest/console.hpp"
#include "ingest/header_mapped_loader.hpp"
#include "metrics/metric_variables.hpp"
#include "metrics/order_book_metrics.hpp"
#include "replay/final_depth_replay.hpp"
#include "replay/load_events.hpp"
#include "replay/metrics_replay.hpp"
#include "replay/replay_event.hpp"
#include "replay/run_both.hpp"

namespace tessaline {

namespace {

std::int64_t steady_nanoseconds() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Truncating integer divisions; the elapsed time comes from the nanoseconds.
void print_timing(std::int64_t start, std::int64_t finish) {
    constexpr std::int64_t kNanosecondsPerMillisecond = 1000000;
    print_line("Start timestamp (ms): " + std::to_string(start / kNanosecondsPerMillisecond));
    print_line("Finish timestamp (ms): " + std::to_string(finish / kNanosecondsPerMillisecond));
    print_line("elapsed: " + std::to_string((finish - start) / kNanosecondsPerMillisecond) + " ms");
}

}  // namespace

const char* diagnostic_csv_path() noexcept { return TESSALINE_DIAGNOSTIC_CSV; }

std::vector<OrderBookMetricsEntry> OrderBookSessionSimulator::compute_variables(
    const std::string& csv_path, const std::vector<std::string>& variables) {
    return compute_variables(csv_path, variables, [](RowFeed&) {});
}

std::vector<OrderBookMetricsEntry> OrderBookSessionSimulator::compute_variables(
    const std::string& csv_path, const std::vector<std::string>& variables, const RowsUser& use_rows,
    PageReserve* reserve) {
    EventLog events = load_events(csv_path);
    const MetricFlags flags = variables_to_flags(variables);
    OrderBookMetrics table(variables);
    // Address space only: the pages of rows that never come are never touched.
    table.entries.reserve(events.size());

    const std::int64_t start = steady_nanoseconds();
    BothSides sides = replay_sides(events, (flags & VOLUME_IMBALANCE) != 0);
    // The rows are collected, the timing printed and the CSV written on one
    // thread, in that order, while the rows user takes the rows on the
    // calling thread as they come. Failures are raised in the order they
    // would come one after the other: collecting, the CSV, the user.
    RowFeed feed(table.entries);
    std::exception_ptr collect_failure;
    std::exception_ptr csv_failure;
    std::exception_ptr user_failure;
    run_both(
        [&] {
            try {
                collect_rows(events, flags, sides.bids, sides.asks, table.entries, &feed);
            } catch (...) {
                collect_failure = std::current_exception();
                feed.fail();
                return;
            }
            const std::int64_t finish = steady_nanoseconds();
            feed.finish(table.entries.size());
            // The events and the views have served. Their memory, backed
            // already, goes to the rows user's reserve, or back to the system
            // before the rows user needs memory of its own.
            if (reserve != nullptr) {
                events.hand_over(*reserve);
                sides.bids.views.hand_over(*reserve);
                sides.asks.views.hand_over(*reserve);
            }
            sides = BothSides();
            events = EventLog();
            try {
                print_timing(start, finish);
                to_csv_creating_parent(table, diagnostic_csv_path());
            } catch (...) {
                csv_failure = std::current_exception();
            }
            if (reserve != nullptr) reserve->back_ahead_until_closed();
        },
        [&] {
            try {
                use_rows(feed);
            } catch (...) {
                user_failure = std::current_exception();
            }
            if (reserve != nullptr) reserve->close();
        });
    if (collect_failure) std::rethrow_exception(collect_failure);
    if (csv_failure) std::rethrow_exception(csv_failure);
    if (user_failure) std::rethrow_exception(user_failure);
    return std::move(table.entries);
}

void OrderBookSessionSimulator::compute_backtest(const std::string& csv_path, const std::vector<std::string>&) {
    const EventLog events = load_events(csv_path);
    const std::int64_t start = steady_nanoseconds();
    replay_book(events);
    const std::int64_t finish = steady_nanoseconds();
    print_timing(start, finish);
}

FinalOrderBookSnapshot OrderBookSessionSimulator::compute_final_depth_snapshot(const std::string& csv_path) {
    try {
        return replay_final_depth(csv_path);
    } catch (const std::exception& failure) {
        report_line(std::string("Exception: ") + failure.what());
        return {};
    }
}

}  // namespace tessaline
