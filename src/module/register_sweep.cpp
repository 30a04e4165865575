// The sweeps behind tessaline.sweep and tessaline.sweep_steps
// (python/tessaline/_sweep.py): _open_sweep opens one instrument's
// recordings (the one place a sweep opens them), steps() finds the steps in
// a first walk where they must be known before, and _run_sweep steps the
// strategies through the rows once, a day in memory at a time. Arguments arrive checked by the
// package; this file only converts. Ctrl-C stops an opening or a run.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "backtest/cursor_event_source.hpp"
#include "backtest/event_source.hpp"
#include "backtest/sweep.hpp"
#include "ingest/instrument.hpp"
#include "ingest/market.hpp"
#include "module/adopt_column.hpp"
#include "module/file_path.hpp"
#include "module/interpreter_work.hpp"
#include "module/registration.hpp"
#include "replay/file_replays.hpp"

namespace py = pybind11;

namespace tessaline::bindings {

namespace {

using namespace tessaline::backtest;

// One instrument's recordings, opened (the first day loaded) and not yet
// swept, with what the package tells of them. The rows are walked a day at a
// time: a sweep walks them once; its steps, where they must be known before
// (a reference array, sweep_steps), come from a first walk that keeps
// nothing, of the opened source or, once that was walked, of a new one.
struct SweepRecording {
    std::vector<std::string> paths;
    RecordingChoice choice;
    std::unique_ptr<CursorEventSource> source;  // none once walked
    bool swept = false;
    std::string market;
    std::string symbol;
    std::vector<std::int64_t> clock_offsets;  // the days loaded so far
    BadRowSummary bad_rows;                   // over the days loaded so far
    std::size_t rows = 0;                     // the rows that decoded, over the days loaded so far
    std::optional<LocalTimeSpan> span;        // once a first walk found it
    std::vector<DayReport> days;              // the days loaded so far

    // Takes in what a walk of `walked` learnt of the days.
    void note(const CursorEventSource& walked) {
        clock_offsets = walked.clock_offsets();
        days = walked.days();
        bad_rows = bad_row_summary(walked);
        rows = 0;
        for (const DayReport& day : walked.days()) rows += day.events;
    }
};

std::unique_ptr<CursorEventSource> open_source(SweepRecording& recording, const py::object& progress) {
    if (recording.source) return std::move(recording.source);
    return InterpreterWork(InterpreterWork::Lock::Released, progress).run([&](WorkControl& control) {
        return open_recordings(recording.paths, recording.choice, &control);
    });
}

// Where recordings are opened for a sweep: the first day loaded (its
// instrument and bad rows known), the others when the walk reaches them.
std::unique_ptr<SweepRecording> open_sweep(const std::vector<FilePath>& files, const std::optional<std::string>& market,
                                           const std::optional<std::string>& symbol,
                                           std::optional<std::int64_t> feed_latency, const py::object& progress) {
    auto out = std::make_unique<SweepRecording>();
    out->paths.reserve(files.size());
    for (const FilePath& file : files) out->paths.push_back(file.bytes);
    out->choice.instrument = instrument_choice(market, symbol);
    out->choice.feed_latency = feed_latency;
    out->source = open_source(*out, progress);
    if (const std::optional<Instrument>& instrument = out->source->instrument()) {
        out->market = std::string(market_text(instrument->market));
        out->symbol = instrument->symbol;
    }
    out->note(*out->source);
    return out;
}

// The local times of the steps: the first walk (one day in memory at a
// time, the rows dropped) finds the first and last local time.
py::array_t<std::int64_t> steps_of(SweepRecording& recording, std::int64_t every, const py::object& progress) {
    if (!recording.span) {
        std::unique_ptr<CursorEventSource> source = open_source(recording, progress);
        recording.span = InterpreterWork(InterpreterWork::Lock::Released, progress).run([&](WorkControl& control) {
            return walk_local_times(*source, &control);
        });
        recording.note(*source);
    }
    const std::vector<std::int64_t> times = step_times(recording.span->first_local, recording.span->last_local, every);
    return py::array_t<std::int64_t>(static_cast<py::ssize_t>(times.size()), times.data());
}

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

std::vector<double> values_of(const py::handle& object) {
    const auto values = object.cast<DoubleArray>();
    return {values.data(), values.data() + values.size()};
}

using QueueArguments = std::tuple<std::string, double, int>;  // kind, exponent, norm

QueueModel queue_of(const QueueArguments& arguments) {
    const auto& [kind, exponent, norm] = arguments;
    QueueModel model;
    model.kind = kind == "power" ? QueueModel::Kind::Power
                 : kind == "log" ? QueueModel::Kind::Log
                                 : QueueModel::Kind::RiskAverse;
    model.exponent = exponent;
    model.norm = norm;
    return model;
}

// The statistics as columns, in BacktestStats' order.
struct StatColumn {
    const char* name;
    double BacktestStats::*member;
};
constexpr StatColumn kStatColumns[] = {
    {"net_pnl", &BacktestStats::net_pnl},
    {"gross_pnl", &BacktestStats::gross_pnl},
    {"fees", &BacktestStats::fees},
    {"funding", &BacktestStats::funding},
    {"maker_share", &BacktestStats::maker_share},
    {"traded_quantity", &BacktestStats::traded_quantity},
    {"traded_value", &BacktestStats::traded_value},
    {"largest_position", &BacktestStats::largest_position},
    {"max_drawdown", &BacktestStats::max_drawdown},
    {"sharpe", &BacktestStats::sharpe},
};

template <class Row, class Value>
py::array column_of(const std::vector<Row>& rows, std::size_t count, Value value) {
    using T = decltype(value(rows.front()));
    ColumnBuffer<T> values;
    values.reserve(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = value(rows[i]);
    return adopt_column(values, count);
}

// The fills of every row, as Backtest's fills table with the row first.
py::dict fill_columns(const SweepResult& result) {
    const std::vector<FillRow>& fills = result.fills;
    const std::size_t count = fills.size();
    py::dict out;
    ColumnBuffer<std::int64_t> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) rows[i] = result.fill_rows[i];
    out["row"] = adopt_column(rows, count);
    out["order_id"] = column_of(fills, count, [](const FillRow& f) { return f.order_id; });
    out["side"] =
        column_of(fills, count, [](const FillRow& f) { return static_cast<std::int8_t>(f.side == Side::Buy ? 0 : 1); });
    out["price"] = column_of(fills, count, [](const FillRow& f) { return f.price; });
    out["quantity"] = column_of(fills, count, [](const FillRow& f) { return f.quantity; });
    out["maker"] = column_of(fills, count, [](const FillRow& f) { return f.maker; });
    out["fee"] = column_of(fills, count, [](const FillRow& f) { return f.fee; });
    out["exchange_time"] = column_of(fills, count, [](const FillRow& f) { return f.exchange_time; });
    out["local_time"] = column_of(fills, count, [](const FillRow& f) { return f.local_time; });
    out["position"] = column_of(fills, count, [](const FillRow& f) { return f.position; });
    out["balance"] = column_of(fills, count, [](const FillRow& f) { return f.balance; });
    return out;
}

py::dict run_sweep(SweepRecording& recording, const py::dict& terms, const std::vector<QueueArguments>& queues,
                   std::int64_t every, const py::dict& parameters, const std::string& reference,
                   const py::object& reference_values, std::size_t steps, bool records, bool fills,
                   const std::vector<std::pair<std::int64_t, double>>& funding, const py::object& progress) {
    if (recording.swept) throw std::invalid_argument("these rows were swept already: open them again");
    SweepSettings settings;
    settings.terms.tick_size = terms["tick_size"].cast<double>();
    settings.terms.lot_size = terms["lot_size"].cast<double>();
    settings.terms.account = AccountTerms{terms["inverse"].cast<bool>() ? Contract::Inverse : Contract::Linear,
                                          terms["contract_size"].cast<double>(), terms["maker_fee"].cast<double>(),
                                          terms["taker_fee"].cast<double>(), terms["initial_balance"].cast<double>()};
    settings.terms.partial_fills = terms["partial_fills"].cast<bool>();
    settings.terms.entry_latency = terms["entry_latency"].cast<std::int64_t>();
    settings.terms.response_latency = terms["response_latency"].cast<std::int64_t>();
    for (const auto& [time, rate] : funding) settings.funding.push_back(FundingRate{time, rate});
    for (const QueueArguments& queue : queues) settings.queues.push_back(queue_of(queue));
    settings.every = every;
    const std::vector<double> bid = values_of(parameters["bid_offset"]);
    const std::vector<double> ask = values_of(parameters["ask_offset"]);
    const std::vector<double> qty = values_of(parameters["qty"]);
    const std::vector<double> skew = values_of(parameters["skew"]);
    const std::vector<double> limit = values_of(parameters["max_position"]);
    for (std::size_t s = 0; s < bid.size(); ++s) {
        settings.strategies.push_back(QuoteParameters{bid[s], ask[s], qty.at(s), skew.at(s), limit.at(s)});
    }
    settings.reference = reference == "mid"        ? SweepSettings::Reference::Mid
                         : reference == "per_step" ? SweepSettings::Reference::PerStep
                                                   : SweepSettings::Reference::PerStrategy;
    settings.reference_values = values_of(reference_values);
    settings.steps = steps;
    settings.keep_records = records;
    settings.keep_fills = fills;

    std::unique_ptr<CursorEventSource> source = open_source(recording, progress);
    recording.swept = true;
    SweepResult result = InterpreterWork(InterpreterWork::Lock::Released, progress).run([&](WorkControl& control) {
        Sweep sweep(*source, std::move(settings));
        return sweep.run(&control);
    });
    recording.note(*source);

    const std::size_t rows = result.stats.size();
    const py::dtype float64 = py::dtype::of<double>();
    py::dict stats;
    for (const StatColumn& column : kStatColumns) {
        const auto member = column.member;
        stats[column.name] =
            column_of(result.stats, rows, [member](const BacktestStats& stat) { return stat.*member; });
    }
    stats["fills"] = column_of(result.stats, rows, [](const BacktestStats& stat) { return stat.fills; });

    py::dict out;
    out["stats"] = stats;
    out["steps"] = result.steps;
    const std::size_t times = result.record_times.size();
    out["record_times"] = py::array_t<std::int64_t>(static_cast<py::ssize_t>(times), result.record_times.data());
    if (records) {
        const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(times), static_cast<py::ssize_t>(rows)};
        const std::vector<py::ssize_t> strides{static_cast<py::ssize_t>(rows * sizeof(double)),
                                               static_cast<py::ssize_t>(sizeof(double))};
        out["equity"] = adopt(result.equity, float64, shape, strides);
        out["position"] = adopt(result.position, float64, shape, strides);
    }
    if (fills) out["fills"] = fill_columns(result);
    return out;
}

}  // namespace

void register_sweep(py::module_& module) {
    py::class_<SweepRecording> recording(module, "_SweepRecording");
    recording.def_readonly("market", &SweepRecording::market)
        .def_readonly("symbol", &SweepRecording::symbol)
        .def_readonly("clock_offsets", &SweepRecording::clock_offsets)
        .def_property_readonly("bad_rows", [](const SweepRecording& r) { return r.bad_rows.count; })
        .def_property_readonly("first_bad_row", [](const SweepRecording& r) { return py::bytes(r.bad_rows.first); })
        .def_readonly("rows", &SweepRecording::rows)
        .def_property_readonly("days_read", [](const SweepRecording& r) { return r.days.size(); })
        .def(  // a day's path and load report, as _RecordingSource.day_report
            "day_report",
            [](const SweepRecording& r, std::size_t day) {
                return py::make_tuple(r.days.at(day).path,
                                      load_report_of(r.days.at(day).bad_rows, r.days.at(day).events));
            },
            py::arg("day"))
        .def("steps", &steps_of, py::arg("every"), py::arg("progress"));
    module.def("_open_sweep", &open_sweep, py::arg("paths"), py::arg("market"), py::arg("symbol"),
               py::arg("feed_latency"), py::arg("progress"));
    module.def("_run_sweep", &run_sweep, py::arg("recording"), py::arg("terms"), py::arg("queues"), py::arg("every"),
               py::arg("parameters"), py::arg("reference"), py::arg("reference_values"), py::arg("steps"),
               py::arg("records"), py::arg("fills"), py::arg("funding"), py::arg("progress"));
}

}  // namespace tessaline::bindings
