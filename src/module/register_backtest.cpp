// The order simulation for tessaline.Backtest (python/tessaline/_backtest.py):
// _open_recordings opens one instrument's recordings as a source of rows
// (loading the first day), and _Backtest steps a strategy through them.
// Arguments arrive checked by the package; this file only converts. Ctrl-C
// stops a long elapse or load; neither holds the interpreter lock.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backtest/backtest.hpp"
#include "backtest/cursor_event_source.hpp"
#include "backtest/result_columns.hpp"
#include "ingest/market.hpp"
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

std::shared_ptr<CursorEventSource> open_for_python(const std::vector<FilePath>& files,
                                                   const std::optional<std::string>& market,
                                                   const std::optional<std::string>& symbol,
                                                   std::optional<std::int64_t> feed_latency,
                                                   const std::optional<BookState>& start) {
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const FilePath& file : files) paths.push_back(file.bytes);
    RecordingChoice choice;
    if (market) choice.instrument.market = market_from_text(*market);
    choice.instrument.symbol = symbol;
    choice.feed_latency = feed_latency;
    choice.start = start;
    return InterpreterWork(InterpreterWork::Lock::Released).run([&](WorkControl& control) {
        return std::shared_ptr<CursorEventSource>(open_recordings(paths, choice, &control));
    });
}

// A day's path and its load report, as replay reports a load (see _replay._reported).
py::tuple day_report(const DayReport& day) {
    return py::make_tuple(day.path, load_report_of(day.bad_rows, day.events));
}

TimeInForce tif_of(const std::string& text) {
    if (text == "GTX") return TimeInForce::GTX;
    if (text == "IOC") return TimeInForce::IOC;
    if (text == "FOK") return TimeInForce::FOK;
    return TimeInForce::GTC;
}

// The source and the simulation over it, which points into it.
class PythonBacktest {
public:
    PythonBacktest(std::shared_ptr<CursorEventSource> source, const BacktestSettings& settings)
        : source_(std::move(source)), backtest_(*source_, settings) {}

    bool elapse(std::int64_t duration) {
        return InterpreterWork(InterpreterWork::Lock::Released).run([&](WorkControl& control) {
            return backtest_.elapse(duration, &control);
        });
    }
    bool wait(std::optional<std::int64_t> timeout) {
        return InterpreterWork(InterpreterWork::Lock::Released).run([&](WorkControl& control) {
            return backtest_.wait(timeout, &control);
        });
    }

    Backtest& backtest() { return backtest_; }

    py::array_t<double> depth(std::size_t levels) const {
        ColumnBuffer<double> block = depth_block(backtest_, levels);
        constexpr auto kValue = static_cast<py::ssize_t>(sizeof(double));
        const auto count = static_cast<py::ssize_t>(levels);
        return py::array_t<double>(adopt(block, py::dtype::of<double>(), {4, count}, {count * kValue, kValue}));
    }

    py::dict trades() {
        TradeColumns columns = trade_columns(backtest_.take_trades());
        return adopt_columns(columns);
    }

    py::list orders() const {
        py::list out;
        for (const OrderRow& row : order_rows(backtest_)) out.append(plain_record(row));
        return out;
    }

    py::dict result() {
        const BacktestResult result = InterpreterWork(InterpreterWork::Lock::Released).run([&](WorkControl& control) {
            return backtest_.result(&control);
        });
        FillColumns fills = fill_columns(result.fills);
        RecordColumns records = record_columns(result.records);
        py::dict out;
        out["fills"] = adopt_columns(fills);
        out["records"] = adopt_columns(records);
        out["stats"] = plain_record(result.stats);
        return out;
    }

private:
    std::shared_ptr<CursorEventSource> source_;
    Backtest backtest_;
};

std::unique_ptr<PythonBacktest> make_backtest(std::shared_ptr<CursorEventSource> source, double tick_size,
                                              double lot_size, bool inverse, double contract_size, double maker_fee,
                                              double taker_fee, double initial_balance, std::int64_t entry_latency,
                                              std::int64_t response_latency, const std::string& queue, double exponent,
                                              int norm, bool partial_fills,
                                              const std::vector<std::pair<std::int64_t, double>>& funding) {
    BacktestSettings settings;
    settings.terms.tick_size = tick_size;
    settings.terms.lot_size = lot_size;
    settings.terms.account = AccountTerms{inverse ? Contract::Inverse : Contract::Linear, contract_size, maker_fee,
                                          taker_fee, initial_balance};
    settings.terms.partial_fills = partial_fills;
    settings.terms.entry_latency = entry_latency;
    settings.terms.response_latency = response_latency;
    settings.queue.kind = queue == "power" ? QueueModel::Kind::Power
                          : queue == "log" ? QueueModel::Kind::Log
                                           : QueueModel::Kind::RiskAverse;
    settings.queue.exponent = exponent;
    settings.queue.norm = norm;
    for (const auto& [time, rate] : funding) settings.funding.push_back(FundingRate{time, rate});
    return std::make_unique<PythonBacktest>(std::move(source), settings);
}

Side side_of(bool buy) { return buy ? Side::Buy : Side::Sell; }

}  // namespace

void register_backtest(py::module_& module) {
    py::class_<CursorEventSource, std::shared_ptr<CursorEventSource>> source(module, "_RecordingSource");
    source
        .def_property_readonly("market",
                               [](const CursorEventSource& s) -> std::optional<std::string> {
                                   if (!s.instrument()) return std::nullopt;
                                   return std::string(market_text(s.instrument()->market));
                               })
        .def_property_readonly("symbol",
                               [](const CursorEventSource& s) -> std::optional<std::string> {
                                   if (!s.instrument()) return std::nullopt;
                                   return s.instrument()->symbol;
                               })
        .def_property_readonly("clock_offsets", &CursorEventSource::clock_offsets)
        .def_property_readonly("days_read", [](const CursorEventSource& s) { return s.days().size(); })
        .def_property_readonly("start_ignored", &CursorEventSource::start_ignored)
        .def(
            "day_report", [](const CursorEventSource& s, std::size_t day) { return day_report(s.days().at(day)); },
            py::arg("day"));
    module.def("_open_recordings", &open_for_python, py::arg("paths"), py::arg("market"), py::arg("symbol"),
               py::arg("feed_latency"), py::arg("start"));

    py::class_<PythonBacktest> backtest(module, "_Backtest");
    backtest
        .def(py::init(&make_backtest), py::arg("source"), py::arg("tick_size"), py::arg("lot_size"), py::arg("inverse"),
             py::arg("contract_size"), py::arg("maker_fee"), py::arg("taker_fee"), py::arg("initial_balance"),
             py::arg("entry_latency"), py::arg("response_latency"), py::arg("queue"), py::arg("exponent"),
             py::arg("norm"), py::arg("partial_fills"), py::arg("funding"))
        .def("elapse", &PythonBacktest::elapse, py::arg("duration"))
        .def("wait", &PythonBacktest::wait, py::arg("timeout"))
        .def_property_readonly("now", [](PythonBacktest& b) { return b.backtest().now(); })
        .def_property_readonly("best_bid", [](PythonBacktest& b) { return b.backtest().best_price(Side::Buy); })
        .def_property_readonly("best_ask", [](PythonBacktest& b) { return b.backtest().best_price(Side::Sell); })
        .def_property_readonly("best_bid_qty", [](PythonBacktest& b) { return b.backtest().best_quantity(Side::Buy); })
        .def_property_readonly("best_ask_qty", [](PythonBacktest& b) { return b.backtest().best_quantity(Side::Sell); })
        .def("depth", &PythonBacktest::depth, py::arg("levels"))
        .def(
            "qty_at",
            [](PythonBacktest& b, double price, bool buy) { return b.backtest().quantity_at(price, side_of(buy)); },
            py::arg("price"), py::arg("buy"))
        .def("trades", &PythonBacktest::trades)
        .def(
            "send",
            [](PythonBacktest& b, std::int64_t id, bool buy, double price, double quantity, const std::string& tif,
               bool market) {
                b.backtest().send(id, side_of(buy), price, quantity, tif_of(tif),
                                  market ? OrderKind::Market : OrderKind::Limit);
            },
            py::arg("order_id"), py::arg("buy"), py::arg("price"), py::arg("quantity"), py::arg("tif"),
            py::arg("market"))
        .def(
            "cancel", [](PythonBacktest& b, std::int64_t id) { b.backtest().cancel(id); }, py::arg("order_id"))
        .def("orders", &PythonBacktest::orders)
        .def_property_readonly("position", [](PythonBacktest& b) { return b.backtest().strategy().account().position; })
        .def_property_readonly("balance", [](PythonBacktest& b) { return b.backtest().strategy().account().balance; })
        .def_property_readonly("fees", [](PythonBacktest& b) { return b.backtest().strategy().account().fees; })
        .def_property_readonly("equity", [](PythonBacktest& b) { return b.backtest().equity(); })
        .def("result", &PythonBacktest::result);
}

}  // namespace tessaline::bindings
