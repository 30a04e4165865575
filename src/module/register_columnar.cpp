// The columnar replay for research (tessaline.replay, tessaline.final_book):
// private functions of the extension that the Python package wraps. The
// replay runs without the interpreter lock (InterpreterWork) and returns the
// core's result structs (replay/file_replays.hpp), bound by their field
// tables; their columns are handed over once (take_columns) as NumPy arrays
// that own the native columns, without a copy.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/work_control.hpp"
#include "ingest/instrument.hpp"
#include "metrics/metric_variables.hpp"
#include "module/adopt_column.hpp"
#include "module/bound_record.hpp"
#include "module/file_path.hpp"
#include "module/interpreter_work.hpp"
#include "module/registration.hpp"
#include "replay/file_replays.hpp"

namespace py = pybind11;

namespace tessaline::bindings {

namespace {

// Does everything that needs Python objects or the caller's arguments first, then hands one native
// call to without_lock. The result goes back with its columns still inside; take_columns below
// turns them into arrays in a separate call.
ColumnarFileReplay replay_columns_for_python(const FilePath& file, const std::vector<std::string>& variables,
                                             std::size_t levels, std::int64_t every, bool stop_at_first_bad_line,
                                             py::object progress, const std::optional<BookState>& start,
                                             const std::optional<std::string>& market,
                                             const std::optional<std::string>& symbol) {
    // Resolved before the lock is released, so the callback below works on native values alone.
    const InstrumentChoice instrument = instrument_choice(market, symbol);
    // Packs the metric names into one bit each; take_columns derives the same bits again to know
    // which columns to hand over.
    const ColumnarRequest request{variables_to_flags(variables), levels, every};
    return without_lock(
        [&](WorkControl& work) {
            // A null start means the replay has no state to continue from. The pointer and the
            // captured references stay valid because this function's frame outlives the call.
            return replay_file_columns(file.bytes, request, start ? &*start : nullptr, stop_at_first_bad_line, &work,
                                       instrument);
        },
        std::move(progress));
}

// The key columns, then the requested metrics, then (with levels) "levels":
// an (n, 4, levels) block of ask prices, ask quantities, bid prices and bid
// quantities.
py::dict take_columns(ColumnarFileReplay& replay, const std::vector<std::string>& variables, std::size_t levels) {
    // A reference, not a copy: the columns are taken out of the bound replay object itself, which
    // is why a second call cannot hand them over again.
    ColumnarTable& table = replay.table;
    const std::size_t rows = table.rows;
    py::dict out;
    out["event"] = adopt_column(table.event, rows);
    out["timestamp_of_receive"] = adopt_column(table.timestamp_of_receive, rows);
    out["event_time"] = adopt_column(table.event_time, rows);
    out["transaction_time"] = adopt_column(table.transaction_time, rows);
    out["kind"] = adopt_column(table.kind, rows, py::dtype("int8"));
    // Callers pass the same variables and levels as to the replay: the keys and the block's shape
    // are worked out from these arguments.
    const unsigned requested = variables_to_flags(variables);
    // Bit i, metrics[i] and kMetricVariables[i] belong to the same metric. Flags of 0b101
    // therefore give columns 0 and 2, in table order whatever the order of the names, and a
    // repeated name still gives one column.
    for (std::size_t bit = 0; bit < table.metrics.size(); ++bit) {
        if (requested & (1u << bit)) {
            out[py::str(std::string(kMetricVariables[bit].name))] = adopt_column(table.metrics[bit], rows);
        }
    }
    // The flag has a column of its own outside metrics, so the loop above cannot supply it.
    if (requested & IS_AGGRESSOR_ASK)
        out["isAggressorAsk"] = adopt_column(table.is_aggressor_ask, rows, py::dtype("bool"));
    if (levels != 0) {
        const auto count = static_cast<py::ssize_t>(levels);
        constexpr auto kValue = static_cast<py::ssize_t>(sizeof(double));
        // Strides are in bytes, for rows laid end to end. With 5 levels they are 160, 40 and 8, so
        // row 2, side 1, level 3 starts at 320 + 40 + 24 = byte 384, the 48th double counting from
        // 0.
        out["levels"] = adopt(table.levels.buffer(), py::dtype::of<double>(),
                              {static_cast<py::ssize_t>(rows), 4, count}, {4 * count * kValue, count * kValue, kValue});
    }
    return out;
}

// Follows the same steps as replay_columns_for_python, but needs no column request: the result
// holds just the final levels.
FinalBookReplay final_book_for_python(const FilePath& file, bool stop_at_first_bad_line, py::object progress,
                                      const std::optional<BookState>& start, const std::optional<std::string>& market,
                                      const std::optional<std::string>& symbol) {
    const InstrumentChoice instrument = instrument_choice(market, symbol);
    return without_lock(
        [&](WorkControl& work) {
            return replay_file_final_book(file.bytes, start ? &*start : nullptr, stop_at_first_bad_line, &work,
                                          instrument);
        },
        std::move(progress));
}

}  // namespace

void register_columnar(py::module_& module) {
    // The records are bound before the functions that return them, so pybind11 can show their
    // Python names in the signatures.
    bind_record<BadLine>(module);
    bind_record<LoadReport>(module);
    bind_record<ColumnarFileReplay>(module).def("take_columns", &take_columns, py::arg("variables"), py::arg("levels"),
                                                "Hands the columns over (once): name → array.");
    bind_record<FinalBookReplay>(module).def(
        "take_columns", [](FinalBookReplay& replay) { return adopt_columns(replay.levels); },
        "Hands the columns over (once): side, price, quantity.");
    // None for start, market or symbol arrives as an empty optional. A start value converts only
    // once BookState is bound, which register_days does.
    module.def("_replay_columns", &replay_columns_for_python, py::arg("path"), py::arg("variables"), py::arg("levels"),
               py::arg("every"), py::arg("stop_at_first_bad_line"), py::arg("progress"), py::arg("start") = py::none(),
               py::arg("market") = py::none(), py::arg("symbol") = py::none());
    module.def("_final_book", &final_book_for_python, py::arg("path"), py::arg("stop_at_first_bad_line"),
               py::arg("progress"), py::arg("start") = py::none(), py::arg("market") = py::none(),
               py::arg("symbol") = py::none());
}

}  // namespace tessaline::bindings
