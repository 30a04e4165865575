// OrderBookEntry: the Python face of DifferenceDepthEntry. Thirteen read-write
// properties in field order, then the printed form and the flat listings.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "common/number_format.hpp"
#include "ingest/records.hpp"
#include "module/registration.hpp"

namespace py = pybind11;

namespace tessaline::bindings {

namespace {

// Field names in declaration order; to_list follows the same order.
constexpr const char* kFieldNames[13] = {
    "timestamp_of_receive",
    "stream",
    "event_type",
    "event_time",
    "transaction_time",
    "symbol",
    "first_update_id",
    "final_update_id",
    "final_update_id_in_last_stream",
    "is_ask",
    "price",
    "quantity",
    "ps_unknown_field",
};

// Text crosses into Python as strict UTF-8; bad bytes raise UnicodeDecodeError.
py::str decode_text(const std::string& text) {
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

std::string entry_repr(const DifferenceDepthEntry& entry) {
    std::string text = "<OrderBookEntry price=";
    append_number(text, entry.price);
    text += " qty=";
    append_number(text, entry.quantity);
    text += " is_ask=";
    text += entry.is_ask ? '1' : '0';
    text += '>';
    return text;
}

py::list entry_to_list(const DifferenceDepthEntry& entry) {
    py::list values(13);
    values[0] = py::int_(entry.timestamp_of_receive);
    values[1] = decode_text(entry.stream);
    values[2] = decode_text(entry.event_type);
    values[3] = py::int_(entry.event_time);
    values[4] = py::int_(entry.transaction_time);
    values[5] = decode_text(entry.symbol);
    values[6] = py::int_(entry.first_update_id);
    values[7] = py::int_(entry.final_update_id);
    values[8] = py::int_(entry.final_update_id_in_last_stream);
    values[9] = py::int_(entry.is_ask ? 1 : 0);
    values[10] = py::float_(entry.price);
    values[11] = py::float_(entry.quantity);
    values[12] = decode_text(entry.ps_unknown_field);
    return values;
}

py::list field_name_list(const DifferenceDepthEntry&) {
    py::list names(13);
    for (std::size_t i = 0; i < 13; ++i) names[i] = py::str(kFieldNames[i]);
    return names;
}

}  // namespace

void register_order_book_entry(py::module_& module) {
    using Entry = DifferenceDepthEntry;
    py::class_<Entry>(module, "OrderBookEntry")
        .def(py::init<>())
        .def_readwrite("timestamp_of_receive", &Entry::timestamp_of_receive)
        .def_readwrite("stream", &Entry::stream)
        .def_readwrite("event_type", &Entry::event_type)
        .def_readwrite("event_time", &Entry::event_time)
        .def_readwrite("transaction_time", &Entry::transaction_time)
        .def_readwrite("symbol", &Entry::symbol)
        .def_readwrite("first_update_id", &Entry::first_update_id)
        .def_readwrite("final_update_id", &Entry::final_update_id)
        .def_readwrite("final_update_id_in_last_stream", &Entry::final_update_id_in_last_stream)
        .def_readwrite("is_ask", &Entry::is_ask)
        .def_readwrite("price", &Entry::price)
        .def_readwrite("quantity", &Entry::quantity)
        .def_readwrite("ps_unknown_field", &Entry::ps_unknown_field)
        .def("__repr__", &entry_repr)
        .def("to_list", &entry_to_list)
        .def_property_readonly("field_names", &field_name_list);
}

}  // namespace tessaline::bindings
