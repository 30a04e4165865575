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
#include "backtest/settings_fields.hpp"
#include "ingest/instrument.hpp"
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
    RecordingChoice choice{instrument_choice(market, symbol), feed_latency, start};
    return without_lock([&](WorkControl& control) {
        return std::shared_ptr<CursorEventSource>(open_recordings(path_bytes(files), choice, &control));
    });
}

// A day's path and its load report, as replay reports a load (see _replay._reported).
py::tuple day_report(const DayReport& day) {
    return py::make_tuple(day.path, load_report_of(day.bad_rows, day.events));
}

// The source and the simulation over it, which points into it.
class PythonBacktest {
public:
    PythonBacktest(std::shared_ptr<CursorEventSource> source, const BacktestSettings& settings)
        : source_(std::move(source)), backtest_(*source_, settings) {}

    bool elapse(std::int64_t duration) {
        return without_lock([&](WorkControl& control) { return backtest_.elapse(duration, &control); });
    }
    bool wait(std::optional<std::int64_t> timeout) {
        return without_lock([&](WorkControl& control) { return backtest_.wait(timeout, &control); });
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
        // The columns are built without the lock; only their hand-over needs it.
        auto [fills, records, stats] = without_lock([&](WorkControl&) {
            const BacktestResult result = backtest_.result();
            return std::make_tuple(fill_columns(result.fills), record_columns(result.records), result.stats);
        });
        py::dict out;
        out["fills"] = adopt_columns(fills);
        out["records"] = adopt_columns(records);
        out["stats"] = plain_record(stats);
        return out;
    }

private:
    std::shared_ptr<CursorEventSource> source_;
    Backtest backtest_;
};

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

    bind_settings<AccountTerms>(module);
    bind_settings<MatchingTerms>(module);
    bind_settings<QueueModel>(module);
    bind_settings<FundingRate>(module);
    bind_settings<BacktestSettings>(module);
    py::class_<PythonBacktest> backtest(module, "_Backtest");
    backtest
        .def(py::init<std::shared_ptr<CursorEventSource>, const BacktestSettings&>(), py::arg("source"),
             py::arg("settings"))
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
            [](PythonBacktest& b, std::int64_t id, bool buy, double price, double quantity, TimeInForce tif,
               bool market) {
                b.backtest().send(id, side_of(buy), price, quantity, tif,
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
