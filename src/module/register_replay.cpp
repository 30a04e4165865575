// Replay classes: the final snapshot, the metric row and table, and the
// simulator. Thin wrappers over the replay core; the one body of its own is
// the conversion of compute_variables' rows into lists of Python numbers.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "metrics/metric_variables.hpp"
#include "metrics/order_book_metrics.hpp"
#include "metrics/order_book_metrics_entry.hpp"
#include "module/reserved_arenas.hpp"
#include "module/registration.hpp"
#include "replay/final_order_book_snapshot.hpp"
#include "replay/order_book_session_simulator.hpp"

namespace py = pybind11;

namespace tessaline::bindings {

// Variable names as a Python argument: any sequence of str that is not itself
// a string (the standard vector conversion), shown as list[str] in signatures.
struct VariableNames {
    std::vector<std::string> names;
};

}  // namespace tessaline::bindings

namespace pybind11::detail {

template <>
struct type_caster<tessaline::bindings::VariableNames> {
    PYBIND11_TYPE_CASTER(tessaline::bindings::VariableNames, const_name("list[str]"));

    bool load(handle source, bool convert) {
        make_caster<std::vector<std::string>> names;
        if (!names.load(source, convert)) return false;
        value.names = cast_op<std::vector<std::string>&&>(std::move(names));
        return true;
    }
};

}  // namespace pybind11::detail

namespace tessaline::bindings {

namespace {

std::string snapshot_repr(const FinalOrderBookSnapshot& snapshot) {
    return "<FinalOrderBookSnapshot bids=" + std::to_string(snapshot.bids.size()) +
           " asks=" + std::to_string(snapshot.asks.size()) + ">";
}

// The value a variable name picks from a row, resolved once per call.
enum class Value : unsigned char {
    BestAsk, BestBid, MidPrice, Gap, BestVolumeImbalance, QueueImbalance, VolumeImbalance, IsAggressorAsk,
};

bool value_of(std::string_view name, Value& value) noexcept {
    switch (metric_bit_of(name)) {
        case BEST_ASK: value = Value::BestAsk; return true;
        case BEST_BID: value = Value::BestBid; return true;
        case MID_PRICE: value = Value::MidPrice; return true;
        case GAP: value = Value::Gap; return true;
        case BEST_VOLUME_IMBALANCE: value = Value::BestVolumeImbalance; return true;
        case QUEUE_IMBALANCE: value = Value::QueueImbalance; return true;
        case VOLUME_IMBALANCE: value = Value::VolumeImbalance; return true;
        case IS_AGGRESSOR_ASK: value = Value::IsAggressorAsk; return true;
        default: return false;
    }
}

// A new reference, or the pending Python error as an exception.
PyObject* checked(PyObject* object) {
    if (object == nullptr) throw py::error_already_set();
    return object;
}

double number_of(const OrderBookMetricsEntry& row, Value value) noexcept {
    switch (value) {
        case Value::BestAsk: return row.best_ask;
        case Value::BestBid: return row.best_bid;
        case Value::MidPrice: return row.mid_price;
        case Value::Gap: return row.gap;
        case Value::BestVolumeImbalance: return row.best_volume_imbalance;
        case Value::QueueImbalance: return row.queue_imbalance;
        case Value::VolumeImbalance: return row.volume_imbalance;
        case Value::IsAggressorAsk: break;
    }
    return 0.0;
}

// The Python values of one column, row after row. A column takes few
// distinct values in a row of events (a best price moves between a handful
// of levels; a value often repeats the previous row's), and a float is
// immutable: a value whose bits equal one of the column's recent values is
// that float object again, which saves allocating (and later freeing)
// millions of equal floats. Recent values are kept by their bits, one per
// slot of a small table.
class ColumnValues {
public:
    explicit ColumnValues(Value value) : value_(value) {}
    ColumnValues(const ColumnValues&) = delete;
    ColumnValues& operator=(const ColumnValues&) = delete;
    ColumnValues(ColumnValues&& other) noexcept
        : value_(other.value_), recent_(std::exchange(other.recent_, {})) {}
    ~ColumnValues() {
        for (const Recent& recent : recent_) Py_XDECREF(recent.object);
    }

    // A new reference to the value of `row`.
    PyObject* next(const OrderBookMetricsEntry& row) {
        if (value_ == Value::IsAggressorAsk) return checked(PyLong_FromLong(row.is_aggressor_ask ? 1 : 0));
        const double number = number_of(row, value_);
        const auto bits = std::bit_cast<std::uint64_t>(number);
        Recent& recent = recent_[(bits * 0x9E3779B97F4A7C15u) >> (64 - kRecentBits)];  // a multiplicative hash
        if (recent.object == nullptr || recent.bits != bits) {
            PyObject* fresh = checked(PyFloat_FromDouble(number));
            Py_XDECREF(recent.object);
            recent = {fresh, bits};
        }
        Py_INCREF(recent.object);
        return recent.object;
    }

private:
    static constexpr int kRecentBits = 8;
    struct Recent {
        PyObject* object = nullptr;  // owned
        std::uint64_t bits = 0;
    };

    Value value_;
    std::array<Recent, std::size_t{1} << kRecentBits> recent_{};
};

// Keeps the cyclic garbage collector off for its lifetime, as it found it.
class GcPause {
public:
    GcPause() : was_enabled_(PyGC_Disable() != 0) {}
    ~GcPause() {
        if (was_enabled_) PyGC_Enable();
    }
    GcPause(const GcPause&) = delete;
    GcPause& operator=(const GcPause&) = delete;

private:
    bool was_enabled_;
};

// Python memory for the rows: a list (its object and its items) a row, and
// new floats for about a quarter of the values (the rest repeat recent ones).
// Rows that need more take arenas beyond the reserve.
std::size_t reserve_pieces_for(std::size_t rows, std::size_t values) {
    constexpr std::size_t kListObject = 64;  // object and collector header, as the allocator rounds them
    constexpr std::size_t kFloatShare = 8;   // a 32-byte float for one value in four
    const std::size_t items = (values * sizeof(PyObject*) + 15) / 16 * 16;
    const std::size_t bytes = rows * (kListObject + items + values * kFloatShare);
    return bytes / PageReserve::piece_bytes() + 1;
}

// Waits for rows beyond `seen`, meanwhile backing pieces of the reserve
// ahead of the arenas that the rows will need.
RowFeed::Progress wait_for_rows(const RowFeed& feed, std::size_t seen, PageReserve& reserve) {
    RowFeed::Progress now{};
    while (!feed.poll_beyond(seen, now)) {
        if (!reserve.back_one_ahead()) return feed.wait_beyond(seen);
    }
    return now;
}

// One list of values per row, in the order of `variables`, made as the rows
// come from the feed, in arenas taken from `reserve`. A name that is no
// metric variable fails the conversion at the first row, so a replay without
// rows returns an empty list whatever the names are. When collecting the
// rows fails, the lists made so far are dropped: the caller raises that
// failure.
py::list rows_to_lists(RowFeed& feed, const std::vector<std::string>& variables, PageReserve& reserve) {
    if (feed.room() != 0 && !variables.empty()) reserve.open(reserve_pieces_for(feed.room(), variables.size()));
    RowFeed::Progress progress = wait_for_rows(feed, 0, reserve);
    if (progress.failed) return py::list();
    std::vector<Value> values(variables.size());
    if (progress.complete > 0) {
        for (std::size_t i = 0; i < variables.size(); ++i) {
            if (!value_of(variables[i], values[i])) throw std::runtime_error("Unknown variable: " + variables[i]);
        }
    }
    // Millions of new lists would otherwise set off collection after
    // collection of the young generation, each walking the growing result.
    const GcPause pause;
    const ReservedArenas arenas(reserve);
    std::vector<ColumnValues> columns;
    columns.reserve(values.size());
    for (const Value value : values) columns.emplace_back(value);
    const auto value_count = static_cast<Py_ssize_t>(values.size());
    // The row lists are kept here (owned) until they have all come, then
    // handed to a list of exactly their number.
    struct RowLists {
        std::vector<PyObject*> lists;
        ~RowLists() {
            for (PyObject* list : lists) Py_DECREF(list);
        }
    } made;
    for (;;) {
        for (std::size_t r = made.lists.size(); r < progress.complete; ++r) {
            const OrderBookMetricsEntry& row = feed.rows()[r];
            if (made.lists.size() == made.lists.capacity()) {  // grown geometrically; the push cannot throw
                made.lists.reserve(std::max<std::size_t>(4096, 2 * made.lists.capacity()));
            }
            PyObject* inner = checked(PyList_New(value_count));
            made.lists.push_back(inner);
            // A new row holds numbers only, so it is in no reference cycle: the
            // collector need not walk it. Untracked, the rows cost the
            // collections after this call nothing (tracked, every full collection
            // walks them all, tens of millions of references per file). The
            // collector never tracks a list again, so a row the caller later puts
            // into a reference cycle is not collected (documented).
            PyObject_GC_UnTrack(inner);
            for (Py_ssize_t v = 0; v < value_count; ++v) {
                PyList_SET_ITEM(inner, v, columns[static_cast<std::size_t>(v)].next(row));
            }
        }
        if (progress.finished) break;
        progress = wait_for_rows(feed, made.lists.size(), reserve);
        if (progress.failed) return py::list();
    }
    auto outer = py::reinterpret_steal<py::list>(checked(PyList_New(static_cast<Py_ssize_t>(made.lists.size()))));
    for (std::size_t r = 0; r < made.lists.size(); ++r) {
        PyList_SET_ITEM(outer.ptr(), static_cast<Py_ssize_t>(r), made.lists[r]);
    }
    made.lists.clear();  // the outer list owns them now
    return outer;
}

py::list compute_variables(OrderBookSessionSimulator& simulator, const std::string& csv_path,
                           const VariableNames& variables) {
    py::list result;
    PageReserve reserve;
    std::vector<OrderBookMetricsEntry> rows = simulator.compute_variables(
        csv_path, variables.names, [&](RowFeed& feed) { result = rows_to_lists(feed, variables.names, reserve); },
        &reserve);
    std::vector<OrderBookMetricsEntry>().swap(rows);  // release the native rows before returning
    return result;
}

// The callback is part of the Python signature only; the replay never calls it.
void compute_backtest(OrderBookSessionSimulator& simulator, const std::string& csv_path,
                      const VariableNames& variables, const py::object& /*python_callback*/) {
    simulator.compute_backtest(csv_path, variables.names);
}

}  // namespace

void register_replay(py::module_& module) {
    py::class_<FinalOrderBookSnapshot>(module, "FinalOrderBookSnapshot")
        .def(py::init<>())
        .def_readonly("bids", &FinalOrderBookSnapshot::bids, py::return_value_policy::reference_internal)
        .def_readonly("asks", &FinalOrderBookSnapshot::asks, py::return_value_policy::reference_internal)
        .def("__repr__", &snapshot_repr);

    using Entry = OrderBookMetricsEntry;
    py::class_<Entry>(module, "OrderBookMetricsEntry")
        .def_readonly("best_ask", &Entry::best_ask)
        .def_readonly("best_bid", &Entry::best_bid)
        .def_readonly("mid_price", &Entry::mid_price)
        .def_readonly("best_volume_imbalance", &Entry::best_volume_imbalance)
        .def_readonly("queue_imbalance", &Entry::queue_imbalance)
        .def_readonly("volume_imbalance", &Entry::volume_imbalance)
        .def_readonly("gap", &Entry::gap)
        .def_readonly("is_aggressor_ask", &Entry::is_aggressor_ask);

    py::class_<OrderBookMetrics>(module, "OrderBookMetrics")
        .def(py::init([](VariableNames variables) { return OrderBookMetrics(std::move(variables.names)); }),
             py::arg("variables"))
        .def("to_csv", &OrderBookMetrics::to_csv, "Zapisuje metryki do pliku CSV", py::arg("path"))
        .def_readonly("entries", &OrderBookMetrics::entries, "Lista wpisów OrderBookMetricsEntry",
                      py::return_value_policy::reference_internal);

    py::class_<OrderBookSessionSimulator>(module, "OrderBookSessionSimulator")
        .def(py::init<>())
        .def("compute_backtest", &compute_backtest, "Uruchamia backtest; zwraca void", py::arg("csv_path"),
             py::arg("variables"), py::arg("python_callback") = py::none())
        .def("compute_final_depth_snapshot", &OrderBookSessionSimulator::compute_final_depth_snapshot,
             "Zwraca FinalOrderBookSnapshot", py::arg("csv_path"))
        .def("compute_variables", &compute_variables, "Oblicza metryki z pliku CSV i zwraca listę list wartości",
             py::arg("csv_path"), py::arg("variables"));
}

}  // namespace tessaline::bindings
