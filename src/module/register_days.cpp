// Continuing a replay across files: the book state, a file's effect on it,
// and book_effect. Levels go to Python as (n, 2) float64 arrays of price and
// quantity, best first; states and effects pickle as their byte form. Their
// printed forms are the package's (tessaline._days).

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/work_control.hpp"
#include "ingest/instrument.hpp"
#include "module/bound_record.hpp"
#include "module/file_path.hpp"
#include "module/interpreter_work.hpp"
#include "module/registration.hpp"
#include "replay/file_replays.hpp"
#include "replay/state/book_state.hpp"

namespace py = pybind11;

namespace tessaline::bindings {

namespace {

// Copies the levels into a new array, one row a level, so the result stays valid after its state
// or effect is gone. An empty side gives shape (0, 2), not a flat empty array.
py::array_t<double> levels_array(const std::vector<BookLevel>& levels) {
    py::array_t<double> array({static_cast<py::ssize_t>(levels.size()), py::ssize_t{2}});
    // Fetched before the array is made read-only, since mutable_data throws on an array that is
    // not writeable. The new array is contiguous by rows, so one pointer can walk price, quantity,
    // price and so on.
    double* values = array.mutable_data();
    for (const BookLevel& level : levels) {
        *values++ = level.price;
        *values++ = level.quantity;
    }
    // Writing to the array would change this copy and not the book, so NumPy is told to refuse it.
    array.attr("flags").attr("writeable") = false;
    return array;
}

// Any (n, 2) array-like of numbers, best first.
std::vector<BookLevel> levels_from(const py::handle& source, const char* name) {
    // Integers, nested lists and strided views all become contiguous rows of doubles here, which
    // the pointer walk below relies on. On failure ensure clears the Python error and returns a
    // null array, hence the test that follows.
    auto array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(source);
    if (!array) throw py::type_error(std::string(name) + " must be an array of (price, quantity) rows");
    // Tested before the shape, because an empty list converts to shape (0,), which has one
    // dimension and would be refused below.
    if (array.size() == 0) return {};
    // A flat [100.0, 2.0] is refused too: a single level must be written [[100.0, 2.0]].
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

// Equal by value to another object of the class; never to anything else.
template <class T, bool (*Same)(const T&, const T&) noexcept>
bool equals(const T& self, const py::object& other) {
    // The type test comes first because the cast throws for an object of another class. Comparing
    // with None or a number thus gives False instead of an error.
    return py::isinstance<T>(other) && Same(self, other.cast<const T&>());
}

// What pickle stores: the function that rebuilds the value, and its bytes.
// The function is the package's (tessaline._days), which pickle names in a
// few bytes; it calls the _from_bytes functions below.
using Reduced = std::tuple<py::object, std::tuple<py::bytes>>;

// Imported when a value is pickled, not when the module is registered, so the extension can load
// before that package module does. Python keeps imported modules, so later calls just look it up.
py::object rebuilder(const char* name) { return py::module_::import("tessaline._days").attr(name); }

// Wraps both trades because same_trade compares optional ones; this gives equals a function of the
// signature its template parameter asks for.
bool same_last_trade(const LastTrade& a, const LastTrade& b) noexcept {
    return same_trade(std::optional<LastTrade>(a), std::optional<LastTrade>(b));
}

// Hashes agree with ==: equal values have equal bytes.
template <class T, std::string (*Serialize)(const T&)>
std::size_t hash_of(const T& value) {
    // Hashing costs a full serialization on each call, in proportion to the number of levels for a
    // state or an effect.
    return std::hash<std::string>{}(Serialize(value));
}

// Borrows the state's byte form: the holder's sides stay empty, so two results can differ only
// through the trade.
std::string trade_bytes(const LastTrade& trade) {
    BookState holder;
    holder.last_trade = trade;
    return serialize_state(holder);
}

// A state the core accepts; a crossed book is only a warning (a damaged
// day can end so, and its state must still carry on).
BookState checked_state(BookState state) {
    // Both the constructor and unpickling come through here, so a state from either source meets
    // the same checks. The flag is true for the ask side.
    check_side(state.bids, false, "bids");
    check_side(state.asks, true, "asks");
    // PyErr_WarnEx returns nonzero when the caller's warning filters turn the warning into an
    // exception. That exception is then pending and must be thrown on; otherwise the state is
    // returned as given. The call needs the interpreter lock.
    if (crossed(state) &&
        PyErr_WarnEx(PyExc_UserWarning, "a crossed book state: the best bid is at or above the best ask", 1) != 0) {
        throw py::error_already_set();
    }
    return state;
}

// None leaves that side empty, so BookState() passes through the same path as a state with levels.
// No trade is set here.
BookState state_of_levels(const py::object& bids, const py::object& asks) {
    BookState state;
    if (!bids.is_none()) state.bids = levels_from(bids, "bids");
    if (!asks.is_none()) state.asks = levels_from(asks, "asks");
    return checked_state(std::move(state));
}

}  // namespace

void register_days(py::module_& module) {
    // Bound without a constructor: Python code gets a LastTrade from the last_trade of a state or
    // an effect, and its fields are read-only.
    py::class_<LastTrade>(module, "LastTrade",
                          "The latest trade of a book state (its numbers; text cells are not kept).")
        .def_readonly("timestamp_of_receive", &LastTrade::timestamp_of_receive)
        .def_readonly("event_time", &LastTrade::event_time)
        .def_readonly("transaction_time", &LastTrade::transaction_time)
        .def_readonly("trade_id", &LastTrade::trade_id)
        .def_readonly("price", &LastTrade::price)
        .def_readonly("quantity", &LastTrade::quantity)
        .def_readonly("is_buyer_market_maker", &LastTrade::is_buyer_market_maker)
        .def("__eq__", &equals<LastTrade, same_last_trade>, py::arg("other"))
        .def("__hash__", &hash_of<LastTrade, trade_bytes>);

    // Both classes exist before their methods, which name each other.
    py::class_<BookState> state_class(module, "BookState",
                                      "What a replay needs to continue: the book's levels and the latest trade.\n\n"
                                      "BookState() is the empty book; BookState(bids, asks) one of these levels\n"
                                      "((n, 2) price and quantity rows, best first) and no trade. Compares equal\n"
                                      "by value, pickles to 16 bytes a level, and belongs to no file.");
    py::class_<BookEffect> effect_class(module, "BookEffect",
                                        "What one file does to any book: its last write to every price it touches\n"
                                        "(quantity 0 removes), its last trade, and whether it opens with a snapshot\n"
                                        "(resets: the state before it is dropped).");

    // The bids and asks properties build a new array at each access, so code that reads them in a
    // loop should keep the array.
    state_class.def(py::init(&state_of_levels), py::arg("bids") = py::none(), py::arg("asks") = py::none())
        .def_property_readonly("bids", [](const BookState& s) { return levels_array(s.bids); })
        .def_property_readonly("asks", [](const BookState& s) { return levels_array(s.asks); })
        .def_readonly("last_trade", &BookState::last_trade)
        .def("then", py::overload_cast<const BookState&, const BookEffect&>(&then), py::arg("next"),
             "The state after a file with effect `next` is replayed from this state.")
        .def("__eq__", &equals<BookState, same_state>, py::arg("other"))
        .def("__hash__", &hash_of<BookState, serialize_state>)
        .def("__reduce__", [](const BookState& s) {
            // Unpickling calls state_from_bytes with these bytes; the same bytes feed __hash__.
            return Reduced(rebuilder("state_from_bytes"), std::make_tuple(py::bytes(serialize_state(s))));
        });

    // Python can construct an effect only from a state; effects of files come from _book_effect,
    // and then joins either kind.
    effect_class
        .def(py::init([](const BookState& state) { return as_effect(state); }), py::arg("state"),
             "The effect that replaces any state with `state`.")
        .def_readonly("resets", &BookEffect::resets)
        .def_property_readonly("bids", [](const BookEffect& e) { return levels_array(e.bids); })
        .def_property_readonly("asks", [](const BookEffect& e) { return levels_array(e.asks); })
        .def_readonly("last_trade", &BookEffect::last_trade)
        .def("then", py::overload_cast<const BookEffect&, const BookEffect&>(&then), py::arg("next"),
             "This effect followed by `next`, as one effect.")
        .def("state", &as_state, "The state this effect leaves on an empty book.")
        .def("__eq__", &equals<BookEffect, same_effect>, py::arg("other"))
        .def("__hash__", &hash_of<BookEffect, serialize_effect>)
        .def("__reduce__", [](const BookEffect& e) {
            return Reduced(rebuilder("effect_from_bytes"), std::make_tuple(py::bytes(serialize_effect(e))));
        });

    // Goes through checked_state again, so loading a pickled crossed state repeats the warning, or
    // raises if warnings are errors.
    module.def("_book_state_from_bytes",
               [](const py::bytes& bytes) { return checked_state(deserialize_state(std::string(bytes))); });
    // No checked_state here: an effect lists writes to prices, removals with quantity 0 among
    // them, and is not itself a book.
    module.def("_book_effect_from_bytes",
               [](const py::bytes& bytes) { return deserialize_effect(std::string(bytes)); });
    // Bound after BookEffect and before _book_effect, the function that returns it.
    bind_record<BookEffectRead>(module);
    module.def(
        "_book_effect",
        [](const FilePath& file, const std::optional<std::string>& market, const std::optional<std::string>& symbol) {
            // Worked out while the lock is held; the read below then runs without it and, unlike
            // the columnar replays, takes no progress callback.
            const InstrumentChoice instrument = instrument_choice(market, symbol);
            return without_lock([&](WorkControl& work) { return read_book_effect(file.bytes, &work, instrument); });
        },
        py::arg("path"), py::arg("market") = py::none(), py::arg("symbol") = py::none());
}

}  // namespace tessaline::bindings
