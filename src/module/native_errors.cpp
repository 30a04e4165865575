/*
 * Raises C++ exceptions whose messages are not UTF-8 as Python errors of the matching type. The
 * translator rethrows the pending exception to learn its kind, then test-decodes the message: if
 * that works the exception is thrown on to pybind11, otherwise the error is set here. So it either
 * throws or returns with a Python error set.
 */
#include "module/native_errors.hpp"

#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

namespace py = pybind11;

namespace tessaline::bindings {

namespace {

// The Python exception type pybind11 gives each standard exception kind.
PyObject* python_type_of(const std::exception& error) noexcept {
    // Derived classes match their base too. range_error is itself a runtime_error, so it has to be
    // named below to become ValueError and not fall through to RuntimeError.
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return PyExc_MemoryError;
    if (dynamic_cast<const std::out_of_range*>(&error) != nullptr) return PyExc_IndexError;
    if (dynamic_cast<const std::overflow_error*>(&error) != nullptr) return PyExc_OverflowError;
    if (dynamic_cast<const std::invalid_argument*>(&error) != nullptr ||
        dynamic_cast<const std::length_error*>(&error) != nullptr ||
        dynamic_cast<const std::domain_error*>(&error) != nullptr ||
        dynamic_cast<const std::range_error*>(&error) != nullptr) {
        return PyExc_ValueError;
    }
    return PyExc_RuntimeError;
}

void translate(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const py::error_already_set&) {
        throw;  // a Python error already: pybind11 restores it
    } catch (const py::builtin_exception&) {
        throw;  // the binding's own messages
    } catch (const std::exception& error) {
        const char* message = error.what();
        const auto size = static_cast<Py_ssize_t>(std::strlen(message));
        PyObject* text = PyUnicode_DecodeUTF8(message, size, nullptr);
        if (text != nullptr) {
            Py_DECREF(text);
            throw;  // valid UTF-8: pybind11's own translation
        }
        // The failed test left a UnicodeDecodeError pending, which must go before the next
        // decoding call.
        PyErr_Clear();
        text = PyUnicode_DecodeFSDefaultAndSize(message, size);
        if (text == nullptr) return;  // the decoding's own error stands
        PyErr_SetObject(python_type_of(error), text);
        Py_DECREF(text);
    }
}

}  // namespace

void register_native_error_translator() { py::register_local_exception_translator(&translate); }

}  // namespace tessaline::bindings
