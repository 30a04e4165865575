// The extension's entry point. Single-phase initialisation: check the
// interpreter version, create the module object (no docstring, no state) and
// register the six classes in order, then the classes that continue a replay
// across files, then the private functions behind the package's Python API
// (tessaline.replay, final_book, check). Nothing else lives at module level.

#include <pybind11/pybind11.h>

#include "module/interpreter_work.hpp"
#include "module/native_errors.hpp"
#include "module/registration.hpp"

namespace py = pybind11;

extern "C" PYBIND11_EXPORT PyObject* PyInit__core() {
    // Refuses any interpreter but 3.11.x before touching pybind11's internals.
    PYBIND11_CHECK_PYTHON_VERSION
    try {
        py::detail::ensure_internals();
        static PyModuleDef definition;
        // Imported as tessaline._core, but named "tessaline": the classes'
        // __module__ and the signatures pybind11 writes say tessaline.X, the
        // name users import them by (the package re-exports them).
        py::module_ module = py::module_::create_extension_module("tessaline", nullptr, &definition);
        tessaline::bindings::register_native_error_translator();
        tessaline::bindings::register_interpreter_exit_hook();
        tessaline::bindings::register_order_book_entry(module);
        tessaline::bindings::register_order_book(module);
        tessaline::bindings::register_replay(module);
        tessaline::bindings::register_days(module);
        tessaline::bindings::register_columnar(module);
        tessaline::bindings::register_arrow(module);
        tessaline::bindings::register_check(module);
        tessaline::bindings::register_facts(module);
        tessaline::bindings::register_backtest(module);
        tessaline::bindings::register_sweep(module);
        return module.release().ptr();
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
    return nullptr;
}
