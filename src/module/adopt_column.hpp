#pragma once
// The one result conversion: a NumPy array over a released ColumnBuffer,
// which the array then owns and frees (no copy).

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdlib>
#include <utility>
#include <vector>

#include "replay/engine/column_buffer.hpp"

namespace tessaline::bindings {

template <class T>
pybind11::array adopt(ColumnBuffer<T>& buffer, const pybind11::dtype& dtype, std::vector<pybind11::ssize_t> shape,
                      std::vector<pybind11::ssize_t> strides) {
    T* data = buffer.release();
    if (data == nullptr) return pybind11::array(dtype, shape, strides);
    pybind11::capsule owner(data, [](void* values) { std::free(values); });
    return pybind11::array(dtype, std::move(shape), std::move(strides), data, owner);
}

template <class T>
pybind11::array adopt_column(ColumnBuffer<T>& buffer, const pybind11::dtype& dtype, std::size_t rows) {
    return adopt(buffer, dtype, {static_cast<pybind11::ssize_t>(rows)}, {static_cast<pybind11::ssize_t>(sizeof(T))});
}

}  // namespace tessaline::bindings
