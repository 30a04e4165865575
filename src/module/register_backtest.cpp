// The order simulation for tessaline.Backtest (python/tessaline/_backtest.py):
// _open_recordings opens one instrument's recordings as a source of rows
// (loading the first day), and _Backtest steps a strategy through them.
// Arguments arrive checked by the package; this file only converts. Ctrl-C
// stops a long elapse or load; neither holds the interpreter lock.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backtest/backtest.hpp"
#include "backtest/cursor_event_source.hpp"
#include "ingest/market.hpp"
#include "module/bad_rows_to_python.hpp"
#include "module/interpreter_work.hpp"
#include "module/registration.hpp"

namespace py = pybind11;

namespace tessaline::bindings {

namespace {

using namespace tessaline::backtest;

std::shared_ptr<CursorEventSource> open_for_python(const std::vector<std::string>& paths,
                                                   const std::optional<std::string>& market,
                                                   const std::optional<std::string>& symbol,
                                                   std::optional<std::int64_t> feed_latency,
                                                   const std::optional<BookState>& start) {
    RecordingChoice choice;
    if (market) choice.instrument.market = market_from_text(*market);
    choice.instrument.symbol = symbol;
    choice.feed_latency = feed_latency;
    choice.start = start;
    return InterpreterWork(InterpreterWork::Lock::Released).run([&](WorkControl& control) {
        return std::shared_ptr<CursorEventSource>(open_recordings(paths, choice, &control));
    });
}

// A day's report as replay gives it (see _replay._run).
py::dict day_report(const DayReport& day) {
    py::dict out;
    out["path"] = day.path;
    out["bad_line_count"] = day.bad_rows.count();
    out["bad_lines"] = bad_rows_to_python(day.bad_rows);
    out["stopped"] = false;
    out["events"] = day.events;
    out["stream_damage"] = stream_damage_to_python(day.bad_rows);
    return out;
}

TimeInForce tif_of(const std::string& text) {
    if (text == "GTX") return TimeInForce::GTX;
    if (text == "IOC") return TimeInForce::IOC;
    if (text == "FOK") return TimeInForce::FOK;
    return TimeInForce::GTC;
}

const char* status_text(OrderStatus status) {
    switch (status) {
        case OrderStatus::Sent: return "sent";
        case OrderStatus::Open: return "open";
        case OrderStatus::PartiallyFilled: return "partially_filled";
        case OrderStatus::Filled: return "filled";
        case OrderStatus::Cancelled: return "cancelled";
        case OrderStatus::Expired: return "expired";
    }
    return "";
}

template <class T>
py::array_t<T> column(const std::vector<T>& values) {
    return py::array_t<T>(static_cast<py::ssize_t>(values.size()), values.data());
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

    // levels_array's layout for one state: [ask prices, ask quantities, bid
    // prices, bid quantities] × n levels, NaN beyond a side's depth.
    py::array_t<double> depth(std::size_t levels) const {
        py::array_t<double> out({std::size_t{4}, levels});
        auto view = out.mutable_unchecked<2>();
        const TickBook& book = backtest_.view();
        for (std::size_t i = 0; i < levels; ++i) {
            for (const Side side : {Side::Sell, Side::Buy}) {
                const py::ssize_t first = side == Side::Sell ? 0 : 2;
                const bool known = i < book.levels(side);
                view(first, static_cast<py::ssize_t>(i)) =
                    known ? book.price(side, i) * backtest_.tick_size() : std::nan("");
                view(first + 1, static_cast<py::ssize_t>(i)) =
                    known ? book.quantity(side, i) * backtest_.lot_size() : std::nan("");
            }
        }
        return out;
    }

    py::dict trades() {
        const std::vector<SeenTrade> seen = backtest_.take_trades();
        std::vector<std::int64_t> exchange_time;
        std::vector<std::int64_t> local_time;
        std::vector<double> price;
        std::vector<double> quantity;
        std::vector<std::int8_t> side;
        for (const SeenTrade& trade : seen) {
            exchange_time.push_back(trade.exchange_time);
            local_time.push_back(trade.local_time);
            price.push_back(trade.price);
            quantity.push_back(trade.quantity);
            side.push_back(trade.aggressor == Side::Buy ? 0 : 1);
        }
        py::dict out;
        out["exchange_time"] = column(exchange_time);
        out["local_time"] = column(local_time);
        out["price"] = column(price);
        out["quantity"] = column(quantity);
        out["side"] = column(side);
        return out;
    }

    py::list orders() const {
        py::list out;
        const StrategyState& strategy = backtest_.strategy();
        const double tick = backtest_.tick_size();
        const double lot = backtest_.lot_size();
        for (const std::uint32_t slot : strategy.listed()) {
            const Order& order = strategy.order(slot);
            py::dict row;
            row["order_id"] = order.id;
            row["status"] = status_text(order.status);
            row["side"] = order.side == Side::Buy ? "buy" : "sell";
            row["kind"] = order.kind == OrderKind::Limit ? "limit" : "market";
            row["price"] = order.kind == OrderKind::Limit ? order.price * tick : std::nan("");
            row["quantity"] = order.quantity * lot;
            row["leaves"] = order.reported_leaves * lot;
            row["executed_quantity"] = order.executed_quantity * lot;
            row["executed_price"] =
                order.executed_quantity > 0.0 ? order.executed_value / order.executed_quantity * tick : std::nan("");
            row["queue_ahead"] = order.stage == Order::Stage::Resting ? order.queue.ahead * lot : std::nan("");
            row["cancel_sent"] = order.cancel_sent;
            row["sent_time"] = order.sent_time;
            row["update_time"] = order.update_time;
            out.append(row);
        }
        return out;
    }

    py::dict result() {
        const BacktestResult result = backtest_.result();
        py::dict fills;
        {
            std::vector<std::int64_t> id, exchange_time, local_time;
            std::vector<std::int8_t> side;
            std::vector<double> price, quantity, fee, position, balance;
            std::vector<std::uint8_t> maker;
            for (const FillRow& fill : result.fills) {
                id.push_back(fill.order_id);
                side.push_back(fill.side == Side::Buy ? 0 : 1);
                price.push_back(fill.price);
                quantity.push_back(fill.quantity);
                maker.push_back(fill.maker ? 1 : 0);
                fee.push_back(fill.fee);
                exchange_time.push_back(fill.exchange_time);
                local_time.push_back(fill.local_time);
                position.push_back(fill.position);
                balance.push_back(fill.balance);
            }
            fills["order_id"] = column(id);
            fills["side"] = column(side);
            fills["price"] = column(price);
            fills["quantity"] = column(quantity);
            fills["maker"] = column(maker).attr("astype")("bool");
            fills["fee"] = column(fee);
            fills["exchange_time"] = column(exchange_time);
            fills["local_time"] = column(local_time);
            fills["position"] = column(position);
            fills["balance"] = column(balance);
        }
        py::dict records;
        {
            std::vector<std::int64_t> local_time, open_orders;
            std::vector<double> bid, ask, position, balance, fees, equity;
            for (const StepRecord& record : result.records) {
                local_time.push_back(record.local_time);
                bid.push_back(record.best_bid);
                ask.push_back(record.best_ask);
                position.push_back(record.position);
                balance.push_back(record.balance);
                fees.push_back(record.fees);
                equity.push_back(record.equity);
                open_orders.push_back(record.open_orders);
            }
            records["local_time"] = column(local_time);
            records["best_bid"] = column(bid);
            records["best_ask"] = column(ask);
            records["position"] = column(position);
            records["balance"] = column(balance);
            records["fees"] = column(fees);
            records["equity"] = column(equity);
            records["open_orders"] = column(open_orders);
        }
        const BacktestStats& s = result.stats;
        py::dict stats;
        stats["net_pnl"] = s.net_pnl;
        stats["gross_pnl"] = s.gross_pnl;
        stats["fees"] = s.fees;
        stats["funding"] = s.funding;
        stats["fills"] = s.fills;
        stats["maker_share"] = s.maker_share;
        stats["traded_quantity"] = s.traded_quantity;
        stats["traded_value"] = s.traded_value;
        stats["largest_position"] = s.largest_position;
        stats["max_drawdown"] = s.max_drawdown;
        stats["sharpe"] = s.sharpe;
        py::dict out;
        out["fills"] = fills;
        out["records"] = records;
        out["stats"] = stats;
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
    // Private classes: named where they live, so that their stub can be generated.
    py::class_<CursorEventSource, std::shared_ptr<CursorEventSource>> source(module, "_RecordingSource");
    source.attr("__module__") = "tessaline._core";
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
    backtest.attr("__module__") = "tessaline._core";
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
