// OrderBookEntry: the Python face of DifferenceDepthEntry. Thirteen read-write
// properties in the order of its field table (ingest/record_fields.hpp), then
// the printed form and the flat listings in that order.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <tuple>
#include <type_traits>

#include "common/number_format.hpp"
#include "ingest/record_fields.hpp"
#include "module/registration.hpp"

namespace py = pybind11;

namespace tessaline::bindings {

namespace {

using Entry = DifferenceDepthEntry;
constexpr std::type_identity<Entry> kEntry{};

std::string entry_repr(const Entry& entry) {
    std::string text = "<OrderBookEntry price=";
    append_number(text, entry.price);
    text += " qty=";
    append_number(text, entry.quantity);
    text += " is_ask=";
    text += entry.is_ask ? '1' : '0';
    text += '>';
    return text;
}

// The values in field order: the flag as 0 or 1, text as strict UTF-8 (bad
// bytes raise UnicodeDecodeError, as the properties do).
py::list entry_to_list(const Entry& entry) {
    py::list values;
    std::apply(
        [&](const auto&... field) {
            (values.append([&](const auto& value) -> py::object {
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, bool>)
                    return py::int_(value ? 1 : 0);
                return py::cast(value);
            }(entry.*field.get)),
             ...);
        },
        fields_of(kEntry).fields);
    return values;
}

py::list field_name_list(const Entry&) {
    py::list names;
    std::apply([&](const auto&... field) { (names.append(field.name), ...); }, fields_of(kEntry).fields);
    return names;
}

}  // namespace

void register_order_book_entry(py::module_& module) {
    py::class_<Entry> type(module, "OrderBookEntry");
    type.def(py::init<>());
    std::apply([&](const auto&... field) { (type.def_readwrite(field.name, field.get), ...); },
               fields_of(kEntry).fields);
    type.def("__repr__", &entry_repr)
        .def("to_list", &entry_to_list)
        .def_property_readonly("field_names", &field_name_list);
}

}  // namespace tessaline::bindings
