#pragma once
// A core struct with a field table (common/field_table.hpp) as a read-only
// Python class: each field under its one name, a to_dict() of plain values
// and a repr of the fields. Every result struct the package reads goes
// through here, so no binding keeps a field list of its own.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/enum_names.hpp"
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

// A field's value as the package gives it: the usual conversions, and any
// array-like of numbers for a list of doubles (NumPy arrays without a
// Python float per value).
template <class V>
V loaded(const pybind11::handle& given) {
    if constexpr (std::is_same_v<V, std::vector<double>>) {
        const auto values =
            given.cast<pybind11::array_t<double, pybind11::array::c_style | pybind11::array::forcecast>>();
        return {values.data(), values.data() + values.size()};
    } else {
        return given.cast<V>();
    }
}

// A core settings struct with a field table as a Python class the package
// fills: T(field=value, ...) (the fields not given keep the core's
// defaults), each field readable under its name, and a repr of the fields.
template <class T>
pybind11::class_<T> bind_settings(pybind11::handle scope) {
    const auto table = fields_of(std::type_identity<T>{});
    pybind11::class_<T> type(scope, table.name, table.doc);
    type.def(pybind11::init([table](const pybind11::kwargs& given) {
        for (const auto& item : given) {
            const auto name = item.first.cast<std::string>();
            const bool known =
                std::apply([&](const auto&... field) { return ((name == field.name) || ...); }, table.fields);
            if (!known) throw pybind11::type_error(std::string(table.name) + "() has no field '" + name + "'");
        }
        T value;
        std::apply(
            [&](const auto&... field) {
                (([&] {
                     if (!given.contains(field.name)) return;
                     auto& member = std::invoke(field.get, value);
                     member = loaded<std::remove_cvref_t<decltype(member)>>(given[field.name]);
                 }()),
                 ...);
            },
            table.fields);
        return value;
    }));
    std::apply(
        [&](const auto&... field) {
            (type.def_property_readonly(field.name,
                                        [get = field.get](const T& record) { return std::invoke(get, record); }),
             ...);
        },
        table.fields);
    type.def("__repr__", &record_repr<T>);
    return type;
}

}  // namespace tessaline::bindings

namespace pybind11::detail {

// An enumerator with a names table (common/enum_names.hpp) crosses as its text.
template <class E>
struct type_caster_enum_type_enabled<E, enable_if_t<tessaline::HasEnumNames<E>>> : std::false_type {};

template <class E>
class type_caster<E, enable_if_t<tessaline::HasEnumNames<E>>> {
public:
    PYBIND11_TYPE_CASTER(E, const_name("str"));

    bool load(handle source, bool /*convert*/) {
        if (!PyUnicode_Check(source.ptr())) return false;
        const std::string text = reinterpret_borrow<str>(source);
        const std::optional<E> found = tessaline::enum_of<E>(text);
        if (!found) {
            std::string names;
            for (const auto& named : enum_names(std::type_identity<E>{}))
                names.append(names.empty() ? "" : ", ").append(named.name);
            throw value_error("'" + text + "' is not one of " + names);
        }
        value = *found;
        return true;
    }

    static handle cast(E source, return_value_policy /*policy*/, handle /*parent*/) {
        return str(std::string(tessaline::name_of(source))).release();
    }
};

}  // namespace pybind11::detail
