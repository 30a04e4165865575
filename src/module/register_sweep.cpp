// The sweeps behind tessaline.sweep and tessaline.sweep_steps
// (python/tessaline/_sweep.py): _open_sweep opens one instrument's
// recordings as a SweepRecording (backtest/sweep_recording.hpp), its steps()
// finds the steps where they must be known before, and _run_sweep runs the
// SweepSettings the package built over it. This file only converts; Ctrl-C
// stops an opening, a first walk or a run, none of which holds the lock.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backtest/result_columns.hpp"
#include "backtest/settings_fields.hpp"
#include "backtest/sweep_recording.hpp"
#include "ingest/instrument.hpp"
#include "module/adopt_column.hpp"
#include "module/bound_record.hpp"
#include "module/file_path.hpp"
#include "module/interpreter_work.hpp"
#include "module/registration.hpp"
#include "replay/file_replays.hpp"

namespace py = pybind11;

namespace tessaline::bindings {

namespace {

using namespace tessaline::backtest;

std::unique_ptr<SweepRecording> open_sweep(const std::vector<FilePath>& files, const std::optional<std::string>& market,
                                           const std::optional<std::string>& symbol,
                                           std::optional<std::int64_t> feed_latency, py::object progress) {
    RecordingChoice choice;
    choice.instrument = instrument_choice(market, symbol);
    choice.feed_latency = feed_latency;
    return without_lock(
        [&](WorkControl& control) {
            return std::make_unique<SweepRecording>(path_bytes(files), std::move(choice), &control);
        },
        std::move(progress));
}

py::array_t<std::int64_t> steps_of(SweepRecording& recording, std::int64_t every, py::object progress) {
    const std::vector<std::int64_t> times =
        without_lock([&](WorkControl& control) { return recording.steps(every, &control); }, std::move(progress));
    return py::array_t<std::int64_t>(static_cast<py::ssize_t>(times.size()), times.data());
}

// The statistics as columns; with the settings' keep_records, the equity
// and position as record_times × rows arrays; with keep_fills, the fills
// with the row of each first.
py::dict run_sweep(SweepRecording& recording, SweepSettings settings, py::object progress) {
    const bool records = settings.keep_records;
    const bool fills = settings.keep_fills;
    SweepResult result = without_lock(
        [&](WorkControl& control) { return recording.sweep(std::move(settings), &control); }, std::move(progress));
    StatColumns stats = stat_columns(result.stats);
    py::dict out;
    out["stats"] = adopt_columns(stats);
    out["steps"] = result.steps;
    const std::size_t times = result.record_times.size();
    out["record_times"] = py::array_t<std::int64_t>(static_cast<py::ssize_t>(times), result.record_times.data());
    if (records) {
        const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(times), static_cast<py::ssize_t>(stats.rows)};
        const std::vector<py::ssize_t> strides{static_cast<py::ssize_t>(stats.rows * sizeof(double)),
                                               static_cast<py::ssize_t>(sizeof(double))};
        out["equity"] = adopt(result.equity, py::dtype::of<double>(), shape, strides);
        out["position"] = adopt(result.position, py::dtype::of<double>(), shape, strides);
    }
    if (fills) {
        SweepFillColumns rows = sweep_fill_rows(result.fill_rows);
        FillColumns columns = fill_columns(result.fills);
        py::dict table = adopt_columns(rows);
        for (const auto& [name, column] : adopt_columns(columns)) table[name] = column;
        out["fills"] = table;
    }
    return out;
}

}  // namespace

void register_sweep(py::module_& module) {
    bind_settings<QuoteParameters>(module);
    bind_settings<SweepSettings>(module);
    py::class_<SweepRecording>(module, "_SweepRecording")
        .def_property_readonly("market", &SweepRecording::market)
        .def_property_readonly("symbol", &SweepRecording::symbol)
        .def_property_readonly("clock_offsets", &SweepRecording::clock_offsets)
        .def_property_readonly("days_read", [](const SweepRecording& r) { return r.days().size(); })
        .def(  // a day's path and load report, as _RecordingSource.day_report
            "day_report",
            [](const SweepRecording& r, std::size_t day) {
                const DayReport& report = r.days().at(day);
                return py::make_tuple(report.path, load_report_of(report.bad_rows, report.events));
            },
            py::arg("day"))
        .def("steps", &steps_of, py::arg("every"), py::arg("progress"));
    module.def("_open_sweep", &open_sweep, py::arg("paths"), py::arg("market"), py::arg("symbol"),
               py::arg("feed_latency"), py::arg("progress"));
    module.def("_run_sweep", &run_sweep, py::arg("recording"), py::arg("settings"), py::arg("progress"));
}

}  // namespace tessaline::bindings
