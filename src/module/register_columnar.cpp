// The columnar replay for research (tessaline.replay, tessaline.final_book):
// private functions of the extension that the Python package wraps. The
// replay runs without the interpreter lock; a WorkControl takes it back now
// and then to look for Ctrl-C and to report progress. Results become NumPy
// arrays that own the native columns, without a copy.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/work_control.hpp"
#include "ingest/line_reader.hpp"
#include "ingest/row_failure_sink.hpp"
#include "metrics/metric_variables.hpp"
#include "module/arrow_stream.hpp"
#include "module/registration.hpp"
#include "replay/engine/keyed_events.hpp"
#include "replay/sinks/book_effect.hpp"
#include "replay/sinks/columnar_replay.hpp"
#include "replay/state/book_state.hpp"

namespace py = pybind11;

namespace tessaline::bindings {

namespace {

using Clock = std::chrono::steady_clock;

// Looks for Ctrl-C every 50 ms of work and calls the progress callable at
// most ten times a second, each time with the interpreter lock taken back
// for the moment. A Python error (KeyboardInterrupt, or one the callable
// raised) stops the work and is kept to be raised once it has unwound.
class PythonWorkControl final : public WorkControl {
public:
    explicit PythonWorkControl(py::object progress) : progress_(std::move(progress)) {}

    bool checkpoint(std::uint64_t bytes_done, std::uint64_t bytes_total) override {
        const Clock::time_point now = Clock::now();
        if (now < next_look_) return true;
        next_look_ = now + std::chrono::milliseconds(50);
        py::gil_scoped_acquire lock;
        if (PyErr_CheckSignals() != 0) {
            error_.emplace();
            return false;
        }
        // A loop past the reading knows no byte counts (total 0): the bar
        // stays where the reading left it.
        if (!progress_.is_none() && bytes_total != 0 && now >= next_progress_) {
            next_progress_ = now + std::chrono::milliseconds(100);
            try {
                progress_(bytes_done, bytes_total);
            } catch (py::error_already_set& failure) {
                error_.emplace(std::move(failure));
                return false;
            }
        }
        return true;
    }

    // Raises the kept Python error; the caller holds the lock.
    [[noreturn]] void raise() {
        error_->restore();
        throw py::error_already_set();
    }

private:
    py::object progress_;
    Clock::time_point next_look_{};
    Clock::time_point next_progress_{};
    std::optional<py::error_already_set> error_;
};

// A row that did not decode: where its line starts, the line, the message.
struct BadRow {
    std::uint64_t offset;
    std::string line;
    std::string message;
};

// Counts the rows that do not decode and keeps the first few; in the
// stopping mode the first one ends the reading.
class CollectingSink final : public RowFailureSink {
public:
    static constexpr std::size_t kKept = 5;

    struct Stop {};  // thrown to end the reading at the first bad row

    explicit CollectingSink(bool stop_at_first) noexcept : stop_at_first_(stop_at_first) {}

    void row_failed(std::uint64_t offset, std::string_view line, const char* message) override {
        ++count_;
        if (kept_.size() < kKept) kept_.push_back(BadRow{offset, std::string(line), message});
        if (stop_at_first_) throw Stop{};
    }

    void stream_damaged(StreamDamage damage, std::string_view csv_path) override {
        damage_ = stream_damage_message(damage, csv_path);
    }

    std::uint64_t count() const noexcept { return count_; }
    const std::vector<BadRow>& kept() const noexcept { return kept_; }
    const std::string& damage() const noexcept { return damage_; }

private:
    bool stop_at_first_;
    std::uint64_t count_ = 0;
    std::vector<BadRow> kept_;
    std::string damage_;  // a damaged compressed stream's message, else empty
};

// The 1-based line number of each row start in `offsets` (ascending), read
// off the file again: only for the few rows that are reported.
std::vector<std::uint64_t> line_numbers(const std::string& path, const std::vector<BadRow>& rows) {
    std::vector<std::uint64_t> numbers;
    if (rows.empty()) return numbers;
    LineReader lines(path);
    std::string_view line;
    std::uint64_t number = 0;
    std::size_t next = 0;
    while (next < rows.size() && lines.next(line)) {
        ++number;
        while (next < rows.size() && rows[next].offset == lines.line_start()) {
            numbers.push_back(number);
            ++next;
        }
    }
    numbers.resize(rows.size(), 0);  // a file changed since: unknown
    return numbers;
}

py::list bad_rows_to_python(const std::string& path, const std::vector<BadRow>& rows) {
    const std::vector<std::uint64_t> numbers = line_numbers(path, rows);
    py::list out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out.append(py::make_tuple(numbers[i], py::bytes(rows[i].line), py::bytes(rows[i].message)));
    }
    return out;
}

// A NumPy array over a released column: the array frees it.
template <class T>
py::array adopt(ColumnBuffer<T>& buffer, const py::dtype& dtype, std::vector<py::ssize_t> shape,
                std::vector<py::ssize_t> strides) {
    T* data = buffer.release();
    if (data == nullptr) return py::array(dtype, shape, strides);
    py::capsule owner(data, [](void* values) { std::free(values); });
    return py::array(dtype, std::move(shape), std::move(strides), data, owner);
}

template <class T>
py::array adopt_column(ColumnBuffer<T>& buffer, const py::dtype& dtype, std::size_t rows) {
    return adopt(buffer, dtype, {static_cast<py::ssize_t>(rows)}, {static_cast<py::ssize_t>(sizeof(T))});
}

// Loads a file with the interpreter lock released; returns the events, or
// sets `stopped` when the first bad row ended the reading.
struct Loaded {
    std::optional<KeyedEvents> events;
    bool interrupted = false;
    bool stopped = false;
};

template <class Work>
Loaded run_released(Work&& work) {
    Loaded loaded;
    py::gil_scoped_release unlocked;
    try {
        work(loaded);
    } catch (const WorkInterrupted&) {
        loaded.interrupted = true;
    } catch (const CollectingSink::Stop&) {
        loaded.stopped = true;
    }
    return loaded;
}

// What every load tells the package: the rows that did not decode, whether
// the first one stopped the reading, the file's events, and whether a given
// start was ignored.
py::dict load_report(const std::string& path, const CollectingSink& sink, const Loaded& loaded, std::size_t file_events,
                     bool start_ignored) {
    py::dict out;
    out["bad_line_count"] = sink.count();
    out["bad_lines"] = bad_rows_to_python(path, sink.kept());
    out["stopped"] = loaded.stopped;
    out["events"] = file_events;
    out["start_ignored"] = start_ignored;
    out["stream_damage"] = sink.damage().empty()
                               ? py::object(py::none())
                               : py::object(py::bytes(sink.damage()).attr("decode")("utf-8", "replace"));
    return out;
}

// The start a replay of `path` takes from `state` (none given: the empty
// book); a file that opens with a snapshot takes none, and says so.
struct ChosenStart {
    ReplayStart start;
    bool ignored = false;
};

ChosenStart choose_start(const std::string& path, const BookState* state) {
    ChosenStart chosen;
    if (state == nullptr) return chosen;
    if (opens_with_snapshot(path)) {
        chosen.ignored = true;
    } else {
        chosen.start = replay_start_of(*state);
    }
    return chosen;
}

py::dict replay_columns_for_python(const std::string& path, const std::vector<std::string>& variables,
                                   std::size_t levels, std::int64_t every, bool stop_at_first_bad_line,
                                   py::object progress, const BookState* start) {
    ColumnarRequest request;
    for (const std::string& name : variables)
        request.flags = static_cast<MetricFlags>(request.flags | metric_bit_of(name));
    request.levels = levels;
    request.every = every;
    CollectingSink sink(stop_at_first_bad_line);
    PythonWorkControl control(std::move(progress));
    ColumnarTable table;
    std::size_t file_events = 0;
    bool start_ignored = false;
    const Loaded loaded = run_released([&](Loaded&) {
        const ChosenStart chosen = choose_start(path, start);
        start_ignored = chosen.ignored;
        KeyedEvents events = load_keyed_events(path, chosen.start, sink, &control);
        file_events = events.file_events();
        if (file_events != 0) table = replay_columns(events, request, &control);
    });
    if (loaded.interrupted) control.raise();
    py::dict out = load_report(path, sink, loaded, file_events, start_ignored);
    if (loaded.stopped) return out;

    const std::size_t rows = table.rows;
    py::list columns;
    const py::dtype int64 = py::dtype::of<std::int64_t>();
    const py::dtype float64 = py::dtype::of<double>();
    columns.append(py::make_tuple("event", adopt_column(table.event, int64, rows)));
    columns.append(py::make_tuple("timestamp_of_receive", adopt_column(table.timestamp_of_receive, int64, rows)));
    columns.append(py::make_tuple("event_time", adopt_column(table.event_time, int64, rows)));
    columns.append(py::make_tuple("transaction_time", adopt_column(table.transaction_time, int64, rows)));
    columns.append(py::make_tuple("kind", adopt_column(table.kind, py::dtype("int8"), rows)));
    py::dict metrics;
    for (std::size_t bit = 0; bit < table.metrics.size(); ++bit) {
        if (request.flags & (1u << bit)) {
            metrics[py::str(std::string(kMetricVariables[bit].name))] = adopt_column(table.metrics[bit], float64, rows);
        }
    }
    if (request.flags & IS_AGGRESSOR_ASK) {
        metrics["isAggressorAsk"] = adopt_column(table.is_aggressor_ask, py::dtype("bool"), rows);
    }
    out["keys"] = columns;
    out["metrics"] = metrics;
    if (levels != 0) {
        const auto count = static_cast<py::ssize_t>(levels);
        constexpr auto kValue = static_cast<py::ssize_t>(sizeof(double));
        out["levels"] = adopt(table.levels.buffer(), float64, {static_cast<py::ssize_t>(rows), 4, count},
                              {4 * count * kValue, count * kValue, kValue});
    } else {
        out["levels"] = py::none();
    }
    return out;
}

// The state a replay ends in, to continue from: its levels, and its last
// trade (the file's own, else the start's). None when a level has a NaN
// price, which no state can hold (see BookState).
py::object continuing_state(const ReplayStart& book, const std::optional<LastTrade>& last_trade) {
    BookState state;
    state.bids = book.bids;
    state.asks = book.asks;
    state.last_trade = last_trade;
    for (const auto* side : {&state.bids, &state.asks}) {
        for (const BookLevel& level : *side) {
            if (std::isnan(level.price)) return py::none();
        }
    }
    return py::cast(std::move(state));
}

py::dict final_book_for_python(const std::string& path, bool stop_at_first_bad_line, py::object progress,
                               const BookState* start) {
    CollectingSink sink(stop_at_first_bad_line);
    PythonWorkControl control(std::move(progress));
    ReplayStart state;
    std::optional<LastTrade> last_trade;
    std::size_t file_events = 0;
    bool start_ignored = false;
    const Loaded loaded = run_released([&](Loaded&) {
        const ChosenStart chosen = choose_start(path, start);
        start_ignored = chosen.ignored;
        KeyedEvents events = load_keyed_events(path, chosen.start, sink, &control, KeyColumns::Skipped);
        file_events = events.file_events();
        state = final_state(events, &control);
        last_trade = events.last_trade;
        if (!last_trade && start != nullptr && !start_ignored) last_trade = start->last_trade;
    });
    if (loaded.interrupted) control.raise();
    py::dict out = load_report(path, sink, loaded, file_events, start_ignored);
    if (loaded.stopped) return out;

    const std::size_t rows = state.bids.size() + state.asks.size();
    ColumnBuffer<std::uint8_t> side;
    ColumnBuffer<double> price;
    ColumnBuffer<double> quantity;
    side.reserve(rows);
    price.reserve(rows);
    quantity.reserve(rows);
    std::size_t row = 0;
    for (const auto* levels : {&state.bids, &state.asks}) {
        const std::uint8_t side_code = levels == &state.asks ? 1 : 0;
        for (const BookLevel& level : *levels) {
            side[row] = side_code;
            price[row] = level.price;
            quantity[row] = level.quantity;
            ++row;
        }
    }
    py::list columns;
    columns.append(py::make_tuple("side", adopt_column(side, py::dtype("int8"), rows)));
    columns.append(py::make_tuple("price", adopt_column(price, py::dtype::of<double>(), rows)));
    columns.append(py::make_tuple("quantity", adopt_column(quantity, py::dtype::of<double>(), rows)));
    out["keys"] = columns;
    out["state"] = continuing_state(state, last_trade);
    out["has_last_trade"] = state.has_last_trade;
    out["last_trade_buyer_is_maker"] = state.last_trade_buyer_is_maker;
    return out;
}

}  // namespace

void register_columnar(py::module_& module) {
    module.def("_replay_columns", &replay_columns_for_python, py::arg("path"), py::arg("variables"), py::arg("levels"),
               py::arg("every"), py::arg("stop_at_first_bad_line"), py::arg("progress"),
               py::arg("start").none(true) = nullptr);
    module.def("_final_book", &final_book_for_python, py::arg("path"), py::arg("stop_at_first_bad_line"),
               py::arg("progress"), py::arg("start").none(true) = nullptr);
    module.def("_arrow_stream", &export_arrow_stream, py::arg("names"), py::arg("arrays"));
}

}  // namespace tessaline::bindings
