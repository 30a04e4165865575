// Continuing a replay across files: the book state, a file's effect on it,
// and book_effect. Levels go to Python as (n, 2) float64 arrays of price and
// quantity, best first; states and effects pickle as their byte form.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/work_control.hpp"
#include "ingest/row_failure_sink.hpp"
#include "module/registration.hpp"
#include "replay/book_effect.hpp"
#include "replay/book_state.hpp"

namespace py = pybind11;

namespace tessaline::bindings {

namespace {

py::array_t<double> levels_array(const std::vector<BookLevel>& levels) {
    py::array_t<double> array({static_cast<py::ssize_t>(levels.size()), py::ssize_t{2}});
    double* values = array.mutable_data();
    for (const BookLevel& level : levels) {
        *values++ = level.price;
        *values++ = level.quantity;
    }
    array.attr("flags").attr("writeable") = false;
    return array;
}

// Any (n, 2) array-like of numbers, best first.
std::vector<BookLevel> levels_from(const py::handle& source, const char* name) {
    auto array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(source);
    if (!array) throw py::type_error(std::string(name) + " must be an array of (price, quantity) rows");
    if (array.size() == 0) return {};
    if (array.ndim() != 2 || array.shape(1) != 2) {
        throw py::value_error(std::string(name) + " must have shape (n, 2): one (price, quantity) row a level");
    }
    std::vector<BookLevel> levels(static_cast<std::size_t>(array.shape(0)));
    const double* values = array.data();
    for (BookLevel& level : levels) {
        level.price = *values++;
        level.quantity = *values++;
    }
    return levels;
}

std::string trade_repr(const LastTrade& trade) {
    return "LastTrade(trade_id=" + std::to_string(trade.trade_id) +
           ", transaction_time=" + std::to_string(trade.transaction_time) +
           ", is_buyer_market_maker=" + (trade.is_buyer_market_maker ? "True" : "False") + ")";
}

std::string state_repr(const BookState& state) {
    return "<BookState bids=" + std::to_string(state.bids.size()) + " asks=" + std::to_string(state.asks.size()) +
           " last_trade=" + (state.last_trade ? std::to_string(state.last_trade->trade_id) : "None") + ">";
}

std::string effect_repr(const BookEffect& effect) {
    return "<BookEffect resets=" + std::string(effect.resets ? "True" : "False") +
           " bids=" + std::to_string(effect.bids.size()) + " asks=" + std::to_string(effect.asks.size()) +
           " last_trade=" + (effect.last_trade ? std::to_string(effect.last_trade->trade_id) : "None") + ">";
}

// Lets a long read be stopped with Ctrl-C while the interpreter lock is
// released: every check takes the lock for a moment and runs the pending
// signal handlers (the main thread's; elsewhere this finds nothing).
class SignalCheck final : public WorkControl {
public:
    bool checkpoint(std::uint64_t, std::uint64_t) override {
        py::gil_scoped_acquire hold;
        if (PyErr_CheckSignals() == 0) return true;
        failure_ = std::make_unique<py::error_already_set>();
        return false;
    }

    // Raises the exception the signal handler raised.
    [[noreturn]] void raise() {
        failure_->restore();
        throw py::error_already_set();
    }

private:
    std::unique_ptr<py::error_already_set> failure_;
};

// Counts the rows that do not decode and keeps the first one's message.
class CountingSink final : public RowFailureSink {
public:
    void row_failed(std::uint64_t, std::string_view, const char* message) override {
        if (count_++ == 0) first_ = message;
    }
    std::uint64_t count() const noexcept { return count_; }
    const std::string& first() const noexcept { return first_; }

private:
    std::uint64_t count_ = 0;
    std::string first_;
};

// (effect, rows that did not decode, the first one's message), read without
// the interpreter lock.
py::tuple read_effect(const std::string& path) {
    SignalCheck control;
    CountingSink failures;
    BookEffect effect;
    try {
        py::gil_scoped_release release;
        effect = book_effect(path, &control, &failures);
    } catch (const WorkInterrupted&) {
        control.raise();
    }
    return py::make_tuple(std::move(effect), failures.count(), py::bytes(failures.first()));
}

BookState state_then(const BookState& state, const py::object& next) {
    if (py::isinstance<BookEffect>(next)) return then(state, next.cast<const BookEffect&>());
    if (py::isinstance<BookState>(next)) return next.cast<BookState>();  // a state stands for itself
    throw py::type_error("then() takes a BookEffect or a BookState");
}

py::object effect_then(const BookEffect& effect, const py::object& next) {
    if (py::isinstance<BookEffect>(next)) return py::cast(then(effect, next.cast<const BookEffect&>()));
    if (py::isinstance<BookState>(next)) return py::cast(next.cast<BookState>());
    throw py::type_error("then() takes a BookEffect or a BookState");
}

}  // namespace

void register_days(py::module_& module) {
    py::class_<LastTrade>(module, "LastTrade", "The latest trade of a book state (its numbers; text cells are not kept).")
        .def_readonly("timestamp_of_receive", &LastTrade::timestamp_of_receive)
        .def_readonly("event_time", &LastTrade::event_time)
        .def_readonly("transaction_time", &LastTrade::transaction_time)
        .def_readonly("trade_id", &LastTrade::trade_id)
        .def_readonly("price", &LastTrade::price)
        .def_readonly("quantity", &LastTrade::quantity)
        .def_readonly("is_buyer_market_maker", &LastTrade::is_buyer_market_maker)
        .def("__eq__", [](const LastTrade& a, const LastTrade& b) { return same_trade(a, b); }, py::is_operator())
        .def("__repr__", &trade_repr);

    py::class_<BookState>(module, "BookState",
                          "What a replay needs to continue: the book's levels and the latest trade.\n\n"
                          "BookState() is the empty book. Compares equal by value, pickles to about\n"
                          "16 bytes a level, and belongs to no file.")
        .def(py::init<>())
        .def_property_readonly("bids", [](const BookState& s) { return levels_array(s.bids); },
                               "Bid levels as an (n, 2) array of price and quantity, best (highest) first.")
        .def_property_readonly("asks", [](const BookState& s) { return levels_array(s.asks); },
                               "Ask levels as an (n, 2) array of price and quantity, best (lowest) first.")
        .def_readonly("last_trade", &BookState::last_trade, "The latest trade, or None before any.")
        .def("then", &state_then, py::arg("next"),
             "The state after a file with effect `next` is replayed from this state.")
        .def_static(
            "from_levels",
            [](const py::handle& bids, const py::handle& asks) {
                BookState state;
                state.bids = levels_from(bids, "bids");
                state.asks = levels_from(asks, "asks");
                check_side(state.bids, false, "bids");
                check_side(state.asks, true, "asks");
                return state;
            },
            py::arg("bids"), py::arg("asks"),
            "A state of these levels ((n, 2) price and quantity rows, best first) and no trade.")
        .def("__eq__", [](const BookState& a, const BookState& b) { return same_state(a, b); }, py::is_operator())
        .def("__repr__", &state_repr)
        .def(py::pickle([](const BookState& s) { return py::bytes(serialize_state(s)); },
                        [](const py::bytes& bytes) { return deserialize_state(std::string(bytes)); }));

    py::class_<BookEffect>(module, "BookEffect",
                           "What one file does to any book: its last write to every price it touches\n"
                           "(quantity 0 removes), its last trade, and whether it opens with a snapshot\n"
                           "(resets: the state before it is dropped).")
        .def(py::init([](const BookState& state) { return as_effect(state); }), py::arg("state"),
             "The effect that replaces any state with `state`.")
        .def_readonly("resets", &BookEffect::resets)
        .def_property_readonly("bids", [](const BookEffect& e) { return levels_array(e.bids); },
                               "Last writes to bid prices, (n, 2) price and quantity, best first.")
        .def_property_readonly("asks", [](const BookEffect& e) { return levels_array(e.asks); },
                               "Last writes to ask prices, (n, 2) price and quantity, best first.")
        .def_readonly("last_trade", &BookEffect::last_trade)
        .def("then", &effect_then, py::arg("next"), "This effect followed by `next`, as one effect.")
        .def("state", &as_state, "The state this effect leaves on an empty book.")
        .def("__eq__", [](const BookEffect& a, const BookEffect& b) { return same_effect(a, b); }, py::is_operator())
        .def("__repr__", &effect_repr)
        .def(py::pickle([](const BookEffect& e) { return py::bytes(serialize_effect(e)); },
                        [](const py::bytes& bytes) { return deserialize_effect(std::string(bytes)); }));

    module.def("_book_effect", &read_effect, py::arg("path"));
}

}  // namespace tessaline::bindings
