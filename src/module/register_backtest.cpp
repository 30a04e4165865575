// The order simulation for tessaline.Backtest (python/tessaline/_backtest.py):
// _open_recordings opens one instrument's recordings as a source of rows
// (loading the first day), and _Backtest steps a strategy through them
// under the settings the package built (backtest/settings_fields.hpp, bound
// once here). Arguments arrive checked; this file only converts. Ctrl-C
// stops a long elapse or load; neither holds the interpreter lock.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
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

// Opens the recordings and returns them in the shared_ptr that _RecordingSource is bound with. The
// arguments are already C++ values when this starts, so the part that runs without the interpreter
// lock touches no Python object.
std::shared_ptr<CursorEventSource> open_for_python(const std::vector<FilePath>& files,
                                                   const std::optional<std::string>& market,
                                                   const std::optional<std::string>& symbol,
                                                   std::optional<std::int64_t> feed_latency,
                                                   const std::optional<BookState>& start) {
    // Built while the lock is still held; the lambda below only borrows it, which works because
    // without_lock returns after the load has ended.
    RecordingChoice choice{instrument_choice(market, symbol), feed_latency, start};
    return without_lock([&](WorkControl& control) {
        // path_bytes copies plain strings, so it needs no lock. Passing the control on is what
        // lets Ctrl-C stop the load.
        return std::shared_ptr<CursorEventSource>(open_recordings(path_bytes(files), choice, &control));
    });
}

// A day's path and its load report, as replay reports a load (see _replay._reported).
py::tuple day_report(const DayReport& day) {
    return py::make_tuple(day.path, load_report_of(day.bad_rows, day.events));
}

// Returns a 4 by levels array of doubles. A negative levels never gets here: pybind11 refuses it
// for an unsigned parameter with TypeError.
py::array_t<double> depth(const Backtest& backtest, std::size_t levels) {
    ColumnBuffer<double> block = depth_block(backtest, levels);
    // Signed on purpose: the strides are braced ssize_t values, and a product with the unsigned
    // sizeof would be a narrowing conversion there.
    constexpr auto kValue = static_cast<py::ssize_t>(sizeof(double));
    const auto count = static_cast<py::ssize_t>(levels);
    // Strides are in bytes, row by row: for 5 levels the shape is (4, 5) and the strides are (40,
    // 8), so a row's values lie side by side and the next row starts 5 * 8 bytes on. The block has
    // to be laid out the same way.
    return py::array_t<double>(adopt(block, py::dtype::of<double>(), {4, count}, {count * kValue, kValue}));
}

py::dict result(Backtest& backtest) {
    // The columns are built without the lock; only their hand-over needs it.
    // Orders still on their way are walked to the end first (Ctrl-C stops that walk; a later call goes on).
    auto [fills, records, stats] = without_lock([&](WorkControl& control) {
        // This result lives only inside the lambda, so the tuple carries values out, never
        // references to it. If Ctrl-C stops the walk, without_lock throws and no partly filled
        // dict is returned.
        const BacktestResult result = backtest.result(&control);
        return std::make_tuple(fill_columns(result.fills), record_columns(result.records), result.stats);
    });
    py::dict out;
    out["fills"] = adopt_columns(fills);
    out["records"] = adopt_columns(records);
    // The stats become a plain dict through their field table, so a field added to that table
    // shows up here without a change.
    out["stats"] = plain_record(stats);
    return out;
}

Side side_of(bool buy) { return buy ? Side::Buy : Side::Sell; }

}  // namespace

// PyInit__core calls this once per import; pybind11 refuses to register the same class a second
// time.
void register_backtest(py::module_& module) {
    // The holder must stay shared_ptr, since open_for_python returns one. The class is registered
    // before _Backtest so that the constructor's signature can show its Python name.
    py::class_<CursorEventSource, std::shared_ptr<CursorEventSource>> source(module, "_RecordingSource");
    source
        .def_property_readonly("market",
                               [](const CursorEventSource& s) -> std::optional<std::string> {
                                   // A source without an instrument gives None for both market and
                                   // symbol.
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
    // No argument has a default, so the caller passes all five; None for market, symbol,
    // feed_latency or start arrives as an empty optional.
    module.def("_open_recordings", &open_for_python, py::arg("paths"), py::arg("market"), py::arg("symbol"),
               py::arg("feed_latency"), py::arg("start"));

    // Attributes of these classes are read-only and hand out copies, so changing a list read from
    // one leaves the settings as they were; a different setting needs a new object.
    bind_settings<AccountTerms>(module);
    bind_settings<MatchingTerms>(module);
    bind_settings<QueueModel>(module);
    bind_settings<FundingRate>(module);
    bind_settings<BacktestSettings>(module);
    // The simulation points into its source, which it keeps alive.
    py::class_<Backtest> backtest(module, "_Backtest");
    // In keep_alive, 1 is the new _Backtest and 2 the source, because pybind11 counts self first
    // in a constructor. Adding a parameter before source would shift that index.
    backtest
        .def(py::init<CursorEventSource&, const BacktestSettings&>(), py::arg("source"), py::arg("settings"),
             py::keep_alive<1, 2>())
        .def(
            "elapse",
            [](Backtest& b, std::int64_t duration) {
                // Other Python threads can run during the step. No progress callable is given, so
                // a checkpoint looks only for signals, at most once every 50 ms.
                return without_lock([&](WorkControl& control) { return b.elapse(duration, &control); });
            },
            py::arg("duration"))
        .def(
            "wait",
            [](Backtest& b, std::optional<std::int64_t> timeout) {
                // None becomes an empty optional, which stays distinct from a timeout of 0.
                return without_lock([&](WorkControl& control) { return b.wait(timeout, &control); });
            },
            py::arg("timeout"))
        .def_property_readonly("now", &Backtest::now)
        .def_property_readonly("best_bid", [](const Backtest& b) { return b.best_price(Side::Buy); })
        .def_property_readonly("best_ask", [](const Backtest& b) { return b.best_price(Side::Sell); })
        .def_property_readonly("best_bid_qty", [](const Backtest& b) { return b.best_quantity(Side::Buy); })
        .def_property_readonly("best_ask_qty", [](const Backtest& b) { return b.best_quantity(Side::Sell); })
        .def("depth", &depth, py::arg("levels"))
        .def(
            "qty_at", [](const Backtest& b, double price, bool buy) { return b.quantity_at(price, side_of(buy)); },
            py::arg("price"), py::arg("buy"))
        .def("trades",
             [](Backtest& b) {
                 // Runs with the lock held and without checkpoints, as do the methods below except
                 // result, so a Ctrl-C is handled only after the call returns.
                 TradeColumns columns = trade_columns(b.take_trades());
                 return adopt_columns(columns);
             })
        .def(
            "send",
            [](Backtest& b, std::int64_t id, bool buy, double price, double quantity, TimeInForce tif, bool market) {
                // The two flags become enums here: buy=False with market=True sends Side::Sell and
                // OrderKind::Market. The price is passed on for a market order as well.
                b.send(id, side_of(buy), price, quantity, tif, market ? OrderKind::Market : OrderKind::Limit);
            },
            py::arg("order_id"), py::arg("buy"), py::arg("price"), py::arg("quantity"), py::arg("tif"),
            py::arg("market"))
        .def("cancel", &Backtest::cancel, py::arg("order_id"))
        .def("orders",
             [](const Backtest& b) {
                 // Each row is copied into a dict of its own, so a list already handed out does
                 // not change when the simulation moves on. With no rows the list is empty.
                 py::list out;
                 for (const OrderRow& row : order_rows(b)) out.append(plain_record(row));
                 return out;
             })
        .def_property_readonly("position", [](const Backtest& b) { return b.strategy().account().position; })
        .def_property_readonly("balance", [](const Backtest& b) { return b.strategy().account().balance; })
        .def_property_readonly("fees", [](const Backtest& b) { return b.strategy().account().fees; })
        .def_property_readonly("equity", &Backtest::equity)
        .def("result", &result);
}

}  // namespace tessaline::bindings
