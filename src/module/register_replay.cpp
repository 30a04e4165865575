// Replay classes: the final snapshot, the metric row and table, and the
// simulator. Thin wrappers over the replay core; the one body of its own is
// the conversion of compute_variables' rows into lists of Python numbers,
// done while the core writes the diagnostic CSV on a helper thread.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/work_pacer.hpp"
#include "metrics/metric_variables.hpp"
#include "metrics/order_book_metrics.hpp"
#include "metrics/order_book_metrics_entry.hpp"
#include "module/collector_pause.hpp"
#include "module/file_path.hpp"
#include "module/interpreter_work.hpp"
#include "module/registration.hpp"
#include "replay/order_book_session_simulator.hpp"
#include "replay/state/final_order_book_snapshot.hpp"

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

// A new reference, or the pending Python error as an exception.
PyObject* checked(PyObject* object) {
    if (object == nullptr) throw py::error_already_set();
    return object;
}

// The Python values of one metric variable, row after row. A variable takes
// few distinct values in a row of events (a best price moves between a
// handful of levels; a value often repeats the previous row's), and a float
// is immutable: a value whose bits equal one of the variable's recent values
// is that float object again, which saves allocating (and later freeing)
// millions of equal floats. Recent values are kept by their bits, one per
// slot of a small table. There is one table per variable, however many
// columns name it, so a column costs a pointer.
class VariableValues {
public:
    explicit VariableValues(const MetricVariable& variable) : number_(variable.number) {}
    VariableValues(const VariableValues&) = delete;
    VariableValues& operator=(const VariableValues&) = delete;
    ~VariableValues() {
        for (const Recent& recent : recent_) Py_XDECREF(recent.object);
    }

    // A new reference to the value of `row`.
    PyObject* next(const OrderBookMetricsEntry& row) {
        if (number_ == nullptr) return checked(PyLong_FromLong(row.is_aggressor_ask ? 1 : 0));
        const double number = row.*number_;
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

    double OrderBookMetricsEntry::*number_;  // null for the flag
    std::array<Recent, std::size_t{1} << kRecentBits> recent_{};
};

// One list of values per row, in the order of `variables`. A name that is no
// metric variable fails the conversion at the first row, so a replay without
// rows returns an empty list whatever the names are.
py::list rows_to_lists(const std::vector<OrderBookMetricsEntry>& rows, const std::vector<std::string>& variables,
                       WorkControl& control) {
    WorkPacer pacer(&control, WorkPacer::Thread::Caller);
    std::array<std::unique_ptr<VariableValues>, std::size(kMetricVariables)> tables;
    std::vector<VariableValues*> columns;
    if (!rows.empty()) {
        columns.reserve(variables.size());
        for (const std::string& name : variables) {
            const MetricVariable* variable = metric_variable_of(name);
            if (variable == nullptr) throw std::runtime_error("Unknown variable: " + name);
            std::unique_ptr<VariableValues>& table = tables[static_cast<std::size_t>(variable - kMetricVariables)];
            if (!table) table = std::make_unique<VariableValues>(*variable);
            columns.push_back(table.get());
        }
    }
    // Millions of new lists would otherwise set off collection after
    // collection of the young generation, each walking the growing result.
    const CollectorPause pause;
    const auto value_count = static_cast<Py_ssize_t>(columns.size());
    auto outer = py::reinterpret_steal<py::list>(checked(PyList_New(static_cast<Py_ssize_t>(rows.size()))));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        pacer.step();
        PyObject* inner = checked(PyList_New(value_count));
        PyList_SET_ITEM(outer.ptr(), static_cast<Py_ssize_t>(r), inner);
        // A new row holds numbers only, so it is in no reference cycle: the
        // collector need not walk it. Untracked, the rows cost the
        // collections after this call nothing (tracked, every full collection
        // walks them all, tens of millions of references per file). The
        // collector never tracks a list again, so a row the caller later puts
        // into a reference cycle is not collected (documented).
        PyObject_GC_UnTrack(inner);
        for (Py_ssize_t v = 0; v < value_count; ++v) {
            PyList_SET_ITEM(inner, v, columns[static_cast<std::size_t>(v)]->next(rows[r]));
        }
    }
    return outer;
}

py::list compute_variables(OrderBookSessionSimulator& simulator, const FilePath& csv_path,
                           const VariableNames& variables) {
    return with_lock([&](WorkControl& control) {
        const OrderBookMetrics table = simulator.replay_variables(csv_path.bytes, variables.names, &control);
        py::list rows;
        OrderBookSessionSimulator::write_diagnostic_csv_while(
            table, control, [&] { rows = rows_to_lists(table.entries, variables.names, control); });
        return rows;
    });
}

// The callback is part of the Python signature only; the replay never calls it.
void compute_backtest(OrderBookSessionSimulator& simulator, const FilePath& csv_path, const VariableNames& variables,
                      const py::object& /*python_callback*/) {
    with_lock([&](WorkControl& control) { simulator.compute_backtest(csv_path.bytes, variables.names, &control); });
}

FinalOrderBookSnapshot compute_final_depth_snapshot(OrderBookSessionSimulator& simulator, const FilePath& csv_path) {
    return with_lock(
        [&](WorkControl& control) { return simulator.compute_final_depth_snapshot(csv_path.bytes, &control); });
}

void to_csv(const OrderBookMetrics& table, const FilePath& path) { table.to_csv(path.bytes); }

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
        .def("to_csv", &to_csv, "Zapisuje metryki do pliku CSV", py::arg("path"))
        .def_readonly("entries", &OrderBookMetrics::entries, "Lista wpisów OrderBookMetricsEntry",
                      py::return_value_policy::reference_internal);

    py::class_<OrderBookSessionSimulator>(module, "OrderBookSessionSimulator")
        .def(py::init<>())
        .def("compute_backtest", &compute_backtest, "Uruchamia backtest; zwraca void", py::arg("csv_path"),
             py::arg("variables"), py::arg("python_callback") = py::none())
        .def("compute_final_depth_snapshot", &compute_final_depth_snapshot, "Zwraca FinalOrderBookSnapshot",
             py::arg("csv_path"))
        .def("compute_variables", &compute_variables, "Oblicza metryki z pliku CSV i zwraca listę list wartości",
             py::arg("csv_path"), py::arg("variables"));
}

}  // namespace tessaline::bindings
