// The columnar replay for research (tessaline.replay, tessaline.final_book):
// private functions of the extension that the Python package wraps. The
// replay runs without the interpreter lock (InterpreterWork); results become
// NumPy arrays that own the native columns, without a copy.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/work_control.hpp"
#include "metrics/metric_variables.hpp"
#include "module/arrow_stream.hpp"
#include "module/file_path.hpp"
#include "module/interpreter_work.hpp"
#include "module/registration.hpp"
#include "replay/engine/keyed_events.hpp"
#include "replay/sinks/book_effect.hpp"
#include "replay/sinks/columnar_replay.hpp"
#include "replay/state/bad_rows.hpp"
#include "replay/state/book_state.hpp"
#include "replay/state/continuation.hpp"

namespace py = pybind11;

namespace tessaline::bindings {

namespace {

py::list bad_rows_to_python(const BadRows& bad) {
    py::list out;
    for (const BadLine& row : bad.kept()) {
        out.append(py::make_tuple(row.line_number, py::bytes(row.line), py::bytes(row.message)));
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

// What every load tells the package: the rows that did not decode, whether
// the first one stopped the reading, the file's events, and whether a given
// start was ignored.
struct Load {
    BadRows bad;
    bool stopped = false;
    std::size_t file_events = 0;
    bool start_ignored = false;

    explicit Load(bool stop_at_first) : bad(stop_at_first) {}

    // Runs read() (without the lock, under `control`); a stop at the first
    // bad row ends it early.
    template <class Read>
    void run(InterpreterWork& control, const std::string& path, Read&& read) {
        control.run([&](WorkControl& work) {
            try {
                read(work);
            } catch (const BadRows::Stop&) {
                stopped = true;
            }
            bad.number_lines(path);
        });
    }

    py::dict report() const {
        py::dict out;
        out["bad_line_count"] = bad.count();
        out["bad_lines"] = bad_rows_to_python(bad);
        out["stopped"] = stopped;
        out["events"] = file_events;
        out["start_ignored"] = start_ignored;
        out["stream_damage"] = bad.damage().empty()
                                   ? py::object(py::none())
                                   : py::object(py::bytes(bad.damage()).attr("decode")("utf-8", "replace"));
        return out;
    }
};

py::dict replay_columns_for_python(const FilePath& file, const std::vector<std::string>& variables, std::size_t levels,
                                   std::int64_t every, bool stop_at_first_bad_line, py::object progress,
                                   const std::optional<BookState>& given) {
    const std::string& path = file.bytes;
    const BookState* start = given ? &*given : nullptr;
    ColumnarRequest request;
    for (const std::string& name : variables)
        request.flags = static_cast<MetricFlags>(request.flags | metric_bit_of(name));
    request.levels = levels;
    request.every = every;
    Load load(stop_at_first_bad_line);
    InterpreterWork control(InterpreterWork::Lock::Released, std::move(progress));
    ColumnarTable table;
    load.run(control, path, [&](WorkControl& work) {
        const ChosenStart chosen = choose_start(path, start);
        load.start_ignored = chosen.ignored;
        FileColumns replayed = replay_file_columns(path, chosen.start, load.bad, request, &work);
        load.file_events = replayed.file_events;
        table = std::move(replayed.table);
    });
    py::dict out = load.report();
    if (load.stopped) return out;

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

py::dict final_book_for_python(const FilePath& file, bool stop_at_first_bad_line, py::object progress,
                               const std::optional<BookState>& given) {
    const std::string& path = file.bytes;
    const BookState* start = given ? &*given : nullptr;
    Load load(stop_at_first_bad_line);
    InterpreterWork control(InterpreterWork::Lock::Released, std::move(progress));
    ReplayStart state;
    std::optional<BookState> continuing;
    load.run(control, path, [&](WorkControl& work) {
        const ChosenStart chosen = choose_start(path, start);
        load.start_ignored = chosen.ignored;
        FileState final = final_state_of_file(path, chosen.start, load.bad, &work);
        load.file_events = final.file_events;
        state = std::move(final.state);
        continuing = continuing_state(state, final.last_trade, start, chosen.ignored);
    });
    py::dict out = load.report();
    if (load.stopped) return out;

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
    out["state"] = continuing ? py::cast(std::move(*continuing)) : py::object(py::none());
    out["has_last_trade"] = state.has_last_trade;
    out["last_trade_buyer_is_maker"] = state.last_trade_buyer_is_maker;
    return out;
}

}  // namespace

void register_columnar(py::module_& module) {
    module.def("_replay_columns", &replay_columns_for_python, py::arg("path"), py::arg("variables"), py::arg("levels"),
               py::arg("every"), py::arg("stop_at_first_bad_line"), py::arg("progress"), py::arg("start") = py::none());
    module.def("_final_book", &final_book_for_python, py::arg("path"), py::arg("stop_at_first_bad_line"),
               py::arg("progress"), py::arg("start") = py::none());
    module.def("_arrow_stream", &export_arrow_stream, py::arg("names"), py::arg("arrays"), py::arg("categories"));
}

}  // namespace tessaline::bindings
