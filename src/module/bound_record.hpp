#pragma once
// A core struct with a field table (common/field_table.hpp) as a read-only
// Python class: each field under its one name, a to_dict() of plain values
// and a repr of the fields. Every result struct the package reads goes
// through here, so no binding keeps a field list of its own.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/field_table.hpp"

namespace tessaline::bindings {

// Text the core keeps as bytes, as Python text: bytes that are not UTF-8
// (from a damaged file) become U+FFFD instead of failing.
inline pybind11::str text_of(std::string_view bytes) {
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
    if (text == nullptr) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::str>(text);
}

template <class V>
struct IsVector : std::false_type {};
template <class V>
struct IsVector<std::vector<V>> : std::true_type {};
template <class V>
struct IsOptional : std::false_type {};
template <class V>
struct IsOptional<std::optional<V>> : std::true_type {};

// A field's value as an attribute gives it: text as str, a path as the str
// it came from, anything else a copy for Python to own (a view into the
// struct would cost a keep-alive record per attribute read, many times the
// copy of these small values).
template <class V>
auto shown(const V& value) {
    if constexpr (std::is_convertible_v<const V&, std::string_view>) {
        return text_of(value);
    } else if constexpr (std::is_same_v<V, PathBytes>) {
        return pybind11::str(
            pybind11::module_::import("os").attr("fsdecode")(pybind11::bytes(value.bytes.data(), value.bytes.size())));
    } else if constexpr (IsOptional<V>::value) {
        using Shown = decltype(shown(*value));
        return value ? std::optional<Shown>(shown(*value)) : std::nullopt;
    } else if constexpr (IsVector<V>::value) {
        std::vector<decltype(shown(value.front()))> out;
        out.reserve(value.size());
        for (const auto& item : value) out.push_back(shown(item));
        return out;
    } else {
        return V(value);
    }
}

template <class T>
pybind11::dict plain_record(const T& record);

// Dicts for structs with a table, lists, None for an empty optional,
// numbers, text.
template <class V>
pybind11::object plain(const V& value) {
    if constexpr (HasFieldTable<V>) {
        return plain_record(value);
    } else if constexpr (IsOptional<V>::value) {
        return value ? plain(*value) : pybind11::object(pybind11::none());
    } else if constexpr (IsVector<V>::value) {
        pybind11::list out;
        for (const auto& item : value) out.append(plain(item));
        return out;
    } else if constexpr (std::is_base_of_v<pybind11::handle, decltype(shown(value))>) {
        return shown(value);
    } else {
        return pybind11::cast(shown(value));
    }
}

template <class T>
pybind11::dict plain_record(const T& record) {
    pybind11::dict out;
    std::apply([&](const auto&... field) { ((out[field.name] = plain(std::invoke(field.get, record))), ...); },
               fields_of(std::type_identity<T>{}).fields);
    return out;
}

template <class T>
std::string record_repr(const pybind11::object& self) {
    std::string text = pybind11::str(pybind11::type::handle_of(self).attr("__name__"));
    const char* separator = "(";
    std::apply(
        [&](const auto&... field) {
            ((text.append(separator).append(field.name).append("=").append(pybind11::repr(self.attr(field.name))),
              separator = ", "),
             ...);
        },
        fields_of(std::type_identity<T>{}).fields);
    return text + ")";
}

template <class T>
pybind11::class_<T> bind_record(pybind11::handle scope) {
    const auto table = fields_of(std::type_identity<T>{});
    pybind11::class_<T> type(scope, table.name, table.doc);
    std::apply(
        [&](const auto&... field) {
            (type.def_property_readonly(field.name,
                                        [get = field.get](const T& record) { return shown(std::invoke(get, record)); }),
             ...);
        },
        table.fields);
    type.def("to_dict", &plain_record<T>, "Plain dicts, lists, numbers and strings (json.dumps takes it as is).");
    type.def("__repr__", &record_repr<T>);
    return type;
}

}  // namespace tessaline::bindings
