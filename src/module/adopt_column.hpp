#pragma once
// The one result conversion: a column the core filled (ColumnBuffer) becomes
// a NumPy array that owns its memory, without a copy.

#include <pybind11/numpy.h>

#include <cstdlib>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/field_table.hpp"
#include "replay/engine/column_buffer.hpp"

namespace tessaline::bindings {

// An array over the released buffer: the array frees it.
template <class T>
pybind11::array adopt(ColumnBuffer<T>& buffer, const pybind11::dtype& dtype, std::vector<pybind11::ssize_t> shape,
                      std::vector<pybind11::ssize_t> strides) {
    T* data = buffer.release();
    if (data == nullptr) return pybind11::array(dtype, shape, strides);
    pybind11::capsule owner(data, [](void* values) { std::free(values); });
    return pybind11::array(dtype, std::move(shape), std::move(strides), data, owner);
}

template <class T>
pybind11::array adopt_column(ColumnBuffer<T>& buffer, std::size_t rows,
                             const pybind11::dtype& dtype = pybind11::dtype::of<T>()) {
    return adopt(buffer, dtype, {static_cast<pybind11::ssize_t>(rows)}, {static_cast<pybind11::ssize_t>(sizeof(T))});
}

// Every column of a struct of `rows` and ColumnBuffers with a field table:
// name → array, in the table's order.
template <class Columns>
pybind11::dict adopt_columns(Columns& columns) {
    pybind11::dict out;
    std::apply(
        [&](const auto&... column) {
            ((out[column.name] = adopt_column(std::invoke(column.get, columns), columns.rows)), ...);
        },
        fields_of(std::type_identity<Columns>{}).fields);
    return out;
}

}  // namespace tessaline::bindings
