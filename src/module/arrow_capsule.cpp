// ReplayResult.__arrow_c_stream__'s native half: NumPy columns to the core's
// Arrow stream exporter (columns/arrow_stream.hpp), in a PyCapsule named
// "arrow_array_stream". The arrays are shown without copying and stay alive
// as long as any reader holds them.

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

#include "columns/arrow_stream.hpp"
#include "module/registration.hpp"

namespace py = pybind11;

namespace tessaline::bindings {

namespace {

const char* arrow_format_of(const py::array& array) {
    const py::dtype dtype = array.dtype();
    if (dtype.byteorder() == '>') throw py::type_error("columns must be in the machine's byte order");
    const char kind = dtype.kind();
    const auto size = dtype.itemsize();
    if (kind == 'f' && size == 8) return "g";
    if (kind == 'i' && size == 8) return "l";
    if (kind == 'i' && size == 1) return "c";
    if (kind == 'b' && size == 1) return "b";
    throw py::type_error("columns must be int64, float64, int8 or bool arrays");
}

// A share in the array: the reader may drop it from any thread, so the
// reference goes back under the interpreter lock (if there still is one).
std::shared_ptr<const void> owner_of(const py::array& array) {
    PyObject* reference = array.inc_ref().ptr();
    return {array.data(), [reference](const void*) {
                if (!Py_IsInitialized()) return;
                const PyGILState_STATE state = PyGILState_Ensure();
                Py_DECREF(reference);
                PyGILState_Release(state);
            }};
}

// `names`, `arrays` and `categories` pair up: one-dimensional, C-contiguous
// arrays of equal length; None or, for int8 codes, the text of each code.
py::capsule arrow_stream(const py::list& names, const py::list& arrays, const py::list& categories) {
    if (names.size() != arrays.size() || names.size() != categories.size()) {
        throw py::value_error("one name and one list of categories (or None) per array");
    }
    std::vector<columns::ArrowColumn> columns;
    std::int64_t rows = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!py::isinstance<py::array>(arrays[i])) throw py::type_error("columns must be NumPy arrays");
        auto array = py::reinterpret_borrow<py::array>(arrays[i]);
        if (array.ndim() != 1 || !(array.flags() & py::array::c_style)) {
            throw py::value_error("columns must be one-dimensional and contiguous");
        }
        const auto length = static_cast<std::int64_t>(array.shape(0));
        if (rows >= 0 && length != rows) throw py::value_error("columns must have the same length");
        rows = length;
        columns::ArrowColumn column{names[i].cast<std::string>(), arrow_format_of(array), array.data(), {}, {}};
        if (!categories[i].is_none()) {
            if (column.format[0] != 'c') throw py::type_error("a dictionary-encoded column must be int8 codes");
            column.categories = categories[i].cast<std::vector<std::string>>();
            if (column.categories.empty()) throw py::value_error("a dictionary-encoded column needs its categories");
        }
        column.owner = owner_of(array);
        columns.push_back(std::move(column));
    }
    ArrowArrayStream* stream = columns::export_arrow_stream(std::move(columns), rows < 0 ? 0 : rows);
    return py::capsule(stream, "arrow_array_stream", [](PyObject* capsule) {
        auto* owned = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, "arrow_array_stream"));
        if (owned == nullptr) {
            PyErr_Clear();
            return;
        }
        if (owned->release != nullptr) owned->release(owned);
        delete owned;
    });
}

}  // namespace

void register_arrow(py::module_& module) {
    module.def("_arrow_stream", &arrow_stream, py::arg("names"), py::arg("arrays"), py::arg("categories"));
}

}  // namespace tessaline::bindings
