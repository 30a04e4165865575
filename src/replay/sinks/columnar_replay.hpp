#pragma once
// The replay for research results: the rows compute_variables gives, as
// columns, each row keyed by its event (index, times, row kind), optionally
// with the top levels of both sides, optionally thinned to the last row at
// or before each multiple of a time step.

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/work_control.hpp"
#include "metrics/metric_variables.hpp"
#include "replay/engine/column_buffer.hpp"
#include "replay/engine/event_stream.hpp"
#include "replay/engine/keyed_events.hpp"

namespace tessaline {

struct ColumnarRequest {
    MetricFlags flags = 0;   // the metric columns to fill
    std::size_t levels = 0;  // top levels a side to show, 0 for none
    // When positive: keeps, for each multiple of `every` on the
    // TimestampOfReceive axis, the last row at or before it: the last row
    // of each run of rows (in file order, whatever events without a row
    // come between) whose time rounds up to the same multiple. Only a kept
    // row's metrics are computed, so only a kept row can end the replay
    // with an error (a zero total volume).
    std::int64_t every = 0;
};

// The levels as one block of values laid out (rows, 4, levels), a row's
// values side by side where its writer puts them: per row, block 0 ask
// prices, 1 ask quantities, 2 bid prices, 3 bid quantities, level 1 first.
// NaN stands where a side has fewer levels.
class LevelColumns {
public:
    enum Block : std::size_t { AskPrice = 0, AskQuantity = 1, BidPrice = 2, BidQuantity = 3 };

    void reset(std::size_t levels) noexcept { levels_ = levels; }
    std::size_t levels() const noexcept { return levels_; }

    // Room for `count` rows; the rows written so far are kept.
    void reserve(std::size_t count);

    // The `levels` values of one block of row `row`.
    double* values(std::size_t row, std::size_t block) noexcept { return values_.data() + (row * 4 + block) * levels_; }

    ColumnBuffer<double>& buffer() noexcept { return values_; }

private:
    ColumnBuffer<double> values_;
    std::size_t levels_ = 0;
};

// The result: `rows` values in every column that was asked for.
struct ColumnarTable {
    std::size_t rows = 0;
    ColumnBuffer<std::int64_t> event;
    ColumnBuffer<std::int64_t> timestamp_of_receive;
    ColumnBuffer<std::int64_t> event_time;
    ColumnBuffer<std::int64_t> transaction_time;
    ColumnBuffer<std::uint8_t> kind;  // RowKind
    // By metric bit, 0 to 6 (kMetricVariables' order): filled only for the
    // requested metrics.
    std::array<ColumnBuffer<double>, kNumberMetricCount> metrics;
    ColumnBuffer<std::uint8_t> is_aggressor_ask;  // 0 or 1, when requested
    LevelColumns levels;

    // Gives back the room reserved beyond `rows`.
    void shrink_to_rows() noexcept;
};

// Replays the events and collects the table. The rows, their values and the
// error that ends a replay are those of compute_variables on the same rows,
// bit for bit (with a time step: on the rows kept). The table takes over the events' key columns (the events are
// left without keys). `control`, when given, is looked at every few tens of
// thousands of events and can stop the replay.
ColumnarTable replay_columns(KeyedEvents& events, const ColumnarRequest& request, WorkControl* control);

// As above, over the events of a stream as they are decoded (the table's
// key columns are its own).
ColumnarTable replay_columns(EventStream& stream, const ColumnarRequest& request, WorkControl* control);

// The book and the latest trade after every event: each side's levels best
// first, the state a later replay can start from. The events are drained
// (their memory goes back as they are read).
ReplayStart final_state(KeyedEvents& events, WorkControl* control);
ReplayStart final_state(EventStream& stream, WorkControl* control);

// Whether a file's replay streams its events rather than loading them
// whole: a time grid keeps few rows, and its memory then follows them and
// the book; every row (a row an event) costs about what the events do, and
// the whole load reads a plain file in two halves at once.
inline bool streams_events(const ColumnarRequest& request) noexcept { return request.every > 0; }

}  // namespace tessaline
