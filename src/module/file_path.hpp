#pragma once
// A file path as Python passes one: a str (encoded with the file-system
// encoding and its error handler, as open() does, so names that are not
// valid UTF-8 come back to the bytes they were read from), bytes, or any
// os.PathLike giving either. The native side sees the path's bytes.

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace tessaline::bindings {

struct FilePath {
    std::string bytes;
};

inline std::vector<std::string> path_bytes(const std::vector<FilePath>& files) {
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const FilePath& file : files) paths.push_back(file.bytes);
    return paths;
}

}  // namespace tessaline::bindings

namespace pybind11::detail {

template <>
struct type_caster<tessaline::bindings::FilePath> {
    PYBIND11_TYPE_CASTER(tessaline::bindings::FilePath,
                         const_name("str | bytes | os.PathLike[str] | os.PathLike[bytes]"));

    bool load(handle source, bool /*convert*/) {
        object path = reinterpret_borrow<object>(source);
        if (!PyUnicode_Check(path.ptr()) && !PyBytes_Check(path.ptr())) {
            PyObject* converted = PyOS_FSPath(path.ptr());
            if (converted == nullptr) {
                // Not a path at all: the call's usual incompatible-arguments error.
                if (PyErr_ExceptionMatches(PyExc_TypeError)) {
                    PyErr_Clear();
                    return false;
                }
                throw error_already_set();  // the object's own __fspath__ failed
            }
            path = reinterpret_steal<object>(converted);
        }
        if (PyUnicode_Check(path.ptr())) {
            PyObject* encoded = PyUnicode_EncodeFSDefault(path.ptr());
            if (encoded == nullptr) throw error_already_set();
            path = reinterpret_steal<object>(encoded);
        }
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(path.ptr(), &data, &size) != 0) throw error_already_set();
        value.bytes.assign(data, static_cast<std::size_t>(size));
        return true;
    }
};

}  // namespace pybind11::detail
