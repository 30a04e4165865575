// The sweeps behind tessaline.sweep and tessaline.sweep_steps
// (python/tessaline/_sweep.py): _open_sweep opens one instrument's rows of
// the recordings (the one place a sweep opens them), and _run_sweep steps
// the strategies through them once. Arguments arrive checked by the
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

namespace py = pybind11;

namespace tessaline::bindings {

namespace {

using namespace tessaline::backtest;

// One instrument's rows, opened and not yet walked, with what the package
// tells of them. A sweep walks them once.
struct SweepRecording {
    std::unique_ptr<EventSource> source;
    std::string market;
    std::string symbol;
    std::vector<std::int64_t> clock_offsets;
    std::uint64_t bad_rows = 0;
    std::string first_bad_row;
    std::size_t rows = 0;
    std::int64_t first_local = 0;  // the first row's local time
    std::int64_t last_local = 0;   // the last, as the walk holds times (never back)
};

// Where recordings become a sweep's EventSource: the rows read whole, as
// the steps must be known before the sweep starts.
std::unique_ptr<SweepRecording> open_sweep(const std::vector<FilePath>& files,
                                           const std::optional<std::string>& market,
                                           const std::optional<std::string>& symbol,
                                           std::optional<std::int64_t> feed_latency) {
    std::vector<std::string> paths;
    for (const FilePath& file : files) paths.push_back(file.bytes);
    RecordingChoice choice;
    choice.instrument = instrument_choice(market, symbol);
    choice.feed_latency = feed_latency;
    RecordingRows read = InterpreterWork(InterpreterWork::Lock::Released).run([&](WorkControl& control) {
        return read_recording_rows(paths, choice, &control);
    });
    auto out = std::make_unique<SweepRecording>();
    if (read.instrument) {
        out->market = std::string(market_text(read.instrument->market));
        out->symbol = read.instrument->symbol;
    }
    out->clock_offsets = std::move(read.clock_offsets);
    out->bad_rows = read.bad_rows;
    out->first_bad_row = std::move(read.first_bad_row);
    out->rows = read.events.size();
    out->first_local = read.first_local;
    out->last_local = read.last_local;
    out->source = std::make_unique<VectorEventSource>(std::move(read.events));
    return out;
}

py::array_t<std::int64_t> steps_of(const SweepRecording& recording, std::int64_t every) {
    const std::vector<std::int64_t> times = step_times(recording.first_local, recording.last_local, every);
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
                   const std::vector<std::pair<std::int64_t, double>>& funding) {
    if (!recording.source) throw std::invalid_argument("these rows were swept already: open them again");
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

    std::unique_ptr<EventSource> source = std::move(recording.source);
    SweepResult result = InterpreterWork(InterpreterWork::Lock::Released).run([&](WorkControl& control) {
        Sweep sweep(*source, std::move(settings));
        return sweep.run(&control);
    });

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
        .def_readonly("bad_rows", &SweepRecording::bad_rows)
        .def_property_readonly("first_bad_row", [](const SweepRecording& r) { return py::bytes(r.first_bad_row); })
        .def_readonly("rows", &SweepRecording::rows)
        .def("steps", &steps_of, py::arg("every"));
    module.def("_open_sweep", &open_sweep, py::arg("paths"), py::arg("market"), py::arg("symbol"),
               py::arg("feed_latency"));
    module.def("_run_sweep", &run_sweep, py::arg("recording"), py::arg("terms"), py::arg("queues"), py::arg("every"),
               py::arg("parameters"), py::arg("reference"), py::arg("reference_values"), py::arg("steps"),
               py::arg("records"), py::arg("fills"), py::arg("funding"));
}

}  // namespace tessaline::bindings
